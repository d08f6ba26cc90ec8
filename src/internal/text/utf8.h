// UTF-8 decoding helpers shared by the JSON writer, quoting and table widths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the rune at s[i]; stores it in r and returns its byte length.
// An invalid or truncated sequence yields U+FFFD with length 1.
size_t Utf8Decode(std::string_view s, size_t i, char32_t& r);

// Appends the UTF-8 encoding of r.
void Utf8Append(std::string& out, char32_t r);

// Number of runes (invalid bytes count one each).
size_t Utf8RuneCount(std::string_view s);

// Printable in the usual quoting sense: a letter, mark, number, punctuation
// or symbol (general category L, M, N, P or S), or the ASCII blank. Other
// spaces (U+00A0, U+3000), format characters (U+200B), controls, private use,
// surrogates and unassigned code points are not.
bool IsPrint(char32_t r);

// The rune in upper case by the simple one-to-one Unicode mapping (ǎ→Ǎ,
// ǆ→Ǆ, ⓐ→Ⓐ; ß stays ß).
char32_t ToUpperRune(char32_t r);

// The text with each character upper-cased by ToUpperRune, so the number of
// characters never changes; an invalid byte becomes U+FFFD.
std::string ToUpper(std::string_view s);

// Unicode white space: ASCII blanks, NEL, no-break space, the typographic
// spaces, line/paragraph separators and the ideographic space U+3000.
bool IsSpace(char32_t r);

// The text without Unicode white space at either end.
std::string TrimSpace(std::string_view s);

// Which control characters EscapeControls leaves as they are.
enum class KeepControls {
  None,            // a line quoting outside text: nothing may break or rewrite it
  LineFeedAndTab,  // a message that may span lines (plain errors)
};

// The text with every control character written as an escape, so a terminal
// shows it instead of obeying it: "\r", "\n", "\t", "\x1b" for the other
// C0 controls and DEL, "\u009b" for C1 controls, "\xff" for each ill-formed
// byte. Everything else is kept byte for byte.
std::string EscapeControls(std::string_view s, KeepControls keep = KeepControls::None);

// The pieces with `sep` between them (Go's strings.Join).
std::string Join(const std::vector<std::string>& pieces, std::string_view sep);

}  // namespace base

/*
 * Decodes, encodes and classifies Unicode text held as UTF-8, and builds trimming, upper-casing
 * and escaping on top. Utf8Decode is the centre: the loops here advance by the length it returns,
 * which is at least 1 even for broken input, so they always end. Ill-formed bytes are reported one
 * at a time as kReplacementChar with length 1, and each caller decides what to do with them. Case
 * and category data for non-ASCII characters come from libunistring.
 */
#include "internal/text/utf8.h"

#include <unicase.h>
#include <unictype.h>

namespace base {

bool IsPrint(char32_t r) {
  if (r == U' ') return true;
  if (r < 0x7F) return r > 0x20;
  // Letters, marks, numbers, punctuation and symbols. Separators are left out, so U+00A0 is not
  // printable although the plain space is. The set is built once, on the first character that gets
  // this far.
  static const uc_general_category_t kPrintable = uc_general_category_or(
      uc_general_category_or(uc_general_category_or(uc_general_category_or(UC_CATEGORY_L, UC_CATEGORY_M), UC_CATEGORY_N),
                             UC_CATEGORY_P),
      UC_CATEGORY_S);
  return uc_is_general_category(static_cast<ucs4_t>(r), kPrintable);
}

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return (r >= U'a' && r <= U'z') ? r - 0x20 : r;
  // This mapping is one to one, so U+00DF stays as it is and does not become "SS".
  return static_cast<char32_t>(uc_toupper(static_cast<ucs4_t>(r)));
}

std::string ToUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
      ++i;
      continue;
    }
    char32_t r;
    i += Utf8Decode(s, i, r);
    // An ill-formed byte comes out as an encoded kReplacementChar, not as itself, so the result
    // can be longer than the input.
    Utf8Append(out, ToUpperRune(r));
  }
  return out;
}

namespace {

// `prefix` and `v` in `digits` lower-case hex digits.
std::string hexEscape(std::string_view prefix, char32_t v, int digits) {
  std::string out(prefix);
  // Starts at the highest digit: 0x85 in four digits uses shifts 12, 8, 4 and 0 and gives 0085.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += "0123456789abcdef"[(v >> shift) & 0xF];
  return out;
}

}  // namespace

// Makes control characters visible and leaves other well-formed text alone. Backslashes pass
// unchanged, so the result is for reading and cannot be turned back reliably.
std::string EscapeControls(std::string_view s, KeepControls keep) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // What remains below 0x80 is a control or 0x7F. A carriage return is escaped even when line
    // feeds and tabs are kept.
    if (c < 0x80) {
      ++i;
      if ((c == '\n' || c == '\t') && keep == KeepControls::LineFeedAndTab) out += static_cast<char>(c);
      else if (c == '\n') out += "\\n";
      else if (c == '\t') out += "\\t";
      else if (c == '\r') out += "\\r";
      else out += hexEscape("\\x", c, 2);
      continue;
    }
    char32_t r = 0;
    const size_t n = Utf8Decode(s, i, r);
    if (r == kReplacementChar && n == 1) {
      out += hexEscape("\\x", c, 2);
    } else if (r >= 0x80 && r <= 0x9F) {
      out += hexEscape("\\u", r, 4);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// `i` must be below s.size(), as the first byte is read unchecked. The bytes E2 82 AC give 0x20AC
// and length 3; if the text ends after E2 82, each of the two bytes is reported as ill-formed on
// its own.
size_t Utf8Decode(std::string_view s, size_t i, char32_t& r) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[i];
  if (c < 0x80) {
    r = c;
    return 1;
  }
  auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are excluded because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    if (cont(1)) {
      r = (char32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
      return 2;
    }
  } else if (c >= 0xE0 && c <= 0xEF) {
    if (cont(1) && cont(2)) {
      unsigned char c1 = p[i + 1];
      // Refuses overlong forms after 0xE0 and the surrogates U+D800 to U+DFFF after 0xED.
      bool ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F);
      if (ok) {
        r = (char32_t(c & 0x0F) << 12) | (char32_t(c1 & 0x3F) << 6) | (p[i + 2] & 0x3F);
        return 3;
      }
    }
  } else if (c >= 0xF0 && c <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      unsigned char c1 = p[i + 1];
      // Refuses overlong forms after 0xF0 and values above U+10FFFF after 0xF4.
      bool ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F);
      if (ok) {
        r = (char32_t(c & 0x07) << 18) | (char32_t(c1 & 0x3F) << 12) | (char32_t(p[i + 2] & 0x3F) << 6) |
            (p[i + 3] & 0x3F);
        return 4;
      }
    }
  }
  r = kReplacementChar;
  return 1;
}

// The value is not checked, so pass a valid code point, such as one from Utf8Decode. 0x20AC is
// written as E2 82 AC.
void Utf8Append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Each ill-formed byte counts as one. The result is code points, not columns on a screen.
size_t Utf8RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    i += Utf8Decode(s, i, r);
    ++count;
  }
  return count;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string TrimSpace(std::string_view s) {
  // Starting with begin at the end and end at 0 marks "nothing found", so blank or empty text
  // gives "". For "  a b " begin becomes 2 and end 5, keeping the inner space.
  size_t begin = s.size();
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = Utf8Decode(s, i, r);
    if (!IsSpace(r)) {
      if (begin == s.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  if (begin >= end) return "";
  return std::string(s.substr(begin, end - begin));
}

std::string Join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Empty pieces keep their separators: "a", "" and "b" with "," give "a,,b".
    if (i > 0) out += sep;
    out += pieces[i];
  }
  return out;
}

}  // namespace base

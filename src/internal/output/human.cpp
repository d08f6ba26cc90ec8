/*
 * Makes text fit for a terminal; HumanView scans with NeedsEscape first, so the caller's scratch
 * string is filled only when something must be escaped.
 */
#include "internal/output/human.h"

#include "internal/text/utf8.h"

namespace output {

bool NeedsEscape(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return true;
      ++i;
      continue;
    }
    char32_t r = 0;
    const size_t n = base::Utf8Decode(s, i, r);
    // A genuine U+FFFD takes three bytes, so a length of 1 marks an ill-formed byte.
    if ((r == base::kReplacementChar && n == 1) || (r >= 0x80 && r <= 0x9F)) return true;
    i += n;
  }
  return false;
}

std::string HumanText(std::string_view s) { return base::EscapeControls(s, base::KeepControls::None); }

std::string_view HumanView(std::string_view s, std::string& scratch) {
  if (!NeedsEscape(s)) return s;
  scratch = HumanText(s);
  return scratch;
}

std::string Abbreviate(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[cut] is the first byte dropped, and the cut moves back while that is a continuation byte:
  // "aé" with max 2 gives "a… (3 bytes)".
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out += "… (";
  out += std::to_string(text.size());
  out += " bytes)";
  return out;
}

base::Error WriteLine(base::Writer& w, std::string_view text) {
  std::string line = HumanText(text);
  line += '\n';
  return w.Write(line);
}

}  // namespace output

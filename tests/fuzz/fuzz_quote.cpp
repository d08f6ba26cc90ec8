// %q quoting: the quoted text is printable ASCII or valid UTF-8 between double
// quotes, holds no control character, and unquotes (by Go's escape rules,
// implemented here on their own) to exactly the input bytes.
#include "fuzz/fuzz_support.h"
#include "internal/text/format.h"

using fuzzsupport::AsText;

namespace {

// Yields 0 to 15, or -1 for a non-hex character, so the caller must test the sign before casting
// to unsigned.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Does no range check: the caller has already refused surrogates and values above 0x10FFFF. For
// example, U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Go's strconv.Unquote for a double-quoted text; nullopt when malformed.
std::optional<std::string> unquote(std::string_view q) {
  // The length test comes first because a lone quote is both front and back, and size minus 2
  // would then wrap around.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    switch (q[i]) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = q[i] == 'x' ? 2 : q[i] == 'u' ? 4 : 8;
        // Here i is on the letter and the last digit is at i + n. In the body \x41, i is 1 and n
        // is 2, so index 3 is still inside the size of 4.
        if (i + n >= q.size()) return std::nullopt;
        char32_t v = 0;
        for (size_t k = 1; k <= n; ++k) {
          int h = hexValue(q[i + k]);
          if (h < 0) return std::nullopt;
          v = v * 16 + static_cast<char32_t>(h);
        }
        if (q[i] == 'x') {
          out.push_back(static_cast<char>(v));
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          appendUtf8(out, v);
        }
        // Moves to the last digit; the loop's own increment then steps past it.
        i += n;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = AsText(data, size);
  std::string q = base::Quote(text);
  FUZZ_CHECK(fuzzsupport::ValidUtf8(q), q);
  // Read as unsigned char, so UTF-8 bytes from 0x80 up pass instead of comparing as negative where
  // char is signed.
  for (unsigned char c : q) FUZZ_CHECK(c >= 0x20 && c != 0x7f, q);
  auto back = unquote(q);
  FUZZ_CHECK(back.has_value(), q);
  FUZZ_CHECK(*back == text, q);
  // The verb gives the same text.
  FUZZ_CHECK(base::Format("%q", text) == q, q);
  return 0;
}

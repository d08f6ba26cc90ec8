/*
 * Finds ill-formed UTF-8 and rebuilds the text with U+FFFD for each bad byte, in plain text and in
 * JSON. Both paths rely on Utf8Decode reporting a bad byte as U+FFFD with length 1, so a genuine
 * U+FFFD, three bytes long, is kept. Stretches between replacements are copied in bulk, and the
 * JSON pass tracks whether it is inside a string, since surrogate escapes count only there.
 */
#include "internal/text/utf8_repair.h"

#include <cstdint>

#include "internal/text/utf8.h"

namespace base {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Offset of the first ill-formed byte at or after `from`, or npos.
size_t firstInvalid(std::string_view s, size_t from) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = from;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      // The copy avoids an unaligned read, and the mask tests the top bit of all eight bytes, so
      // byte order does not matter.
      __builtin_memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t r;
    size_t n = Utf8Decode(s, i, r);
    if (r == kReplacementChar && n == 1) return i;
    i += n;
  }
  return std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at s[i], or -1 when there is none.
long escapeUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

bool isHigh(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool IsValidUtf8(std::string_view s) { return firstInvalid(s, 0) == std::string_view::npos; }

std::string ValidUtf8(std::string_view s) {
  size_t bad = firstInvalid(s, 0);
  if (bad == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  size_t start = 0;
  while (bad != std::string_view::npos) {
    out.append(s.substr(start, bad - start));
    out.append(kReplacementUtf8);
    // Only one byte is passed over, so a truncated E2 82 at the end gives two replacement
    // characters.
    start = bad + 1;
    bad = firstInvalid(s, start);
  }
  out.append(s.substr(start));
  return out;
}

std::optional<std::string> RepairJsonText(std::string_view text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;  // text[copied, i) is still to be appended
  // Calls must come with rising positions, because each one first appends the untouched text since
  // the last.
  auto replace = [&](size_t at, size_t len, std::string_view with) {
    if (!changed) out.reserve(text.size() + 16);
    changed = true;
    out.append(text.substr(copied, at - copied));
    out.append(with);
    copied = at + len;
  };
  bool inString = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      char32_t r;
      size_t n = Utf8Decode(text, i, r);
      if (r == kReplacementChar && n == 1) replace(i, 1, kReplacementUtf8);
      i += n;
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    long unit = escapeUnit(text, i);
    if (unit < 0) {
      // A two-character escape (or a broken one the parser reports); a
      // non-ASCII byte after the backslash is left to the loop.
      i += (i + 1 < text.size() && p[i + 1] < 0x80) ? 2 : 1;
      continue;
    }
    if (isHigh(unit) && isLow(escapeUnit(text, i + 6))) {
      i += 12;
      continue;
    }
    if (isHigh(unit) || isLow(unit)) {
      replace(i, 6, "\\ufffd");
    }
    i += 6;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace base

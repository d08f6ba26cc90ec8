#include "internal/output/format.h"

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/output/envelope.h"
#include "internal/output/render.h"

namespace output {

namespace {

// Even code points upper, odd ones lower (most Latin/Cyrillic pair blocks).
char32_t evenPair(char32_t r) { return (r & 1) ? r - 1 : r; }
// Odd code points upper, even ones lower.
char32_t oddPair(char32_t r) { return (r & 1) ? r : r - 1; }

char32_t upperLatin(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 0x20 : r;
  if (r < 0x100) {
    if (r == 0xB5) return 0x39C;  // micro sign -> capital mu
    if (r == 0xFF) return 0x178;
    if (r >= 0xE0 && r <= 0xFE && r != 0xF7) return r - 0x20;
    return r;
  }
  // Latin Extended-A.
  if (r == 0x131) return 'I';
  if (r == 0x17F) return 'S';
  if ((r >= 0x100 && r <= 0x12F) || (r >= 0x132 && r <= 0x137) || (r >= 0x14A && r <= 0x177)) return evenPair(r);
  if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return oddPair(r);
  return r;
}

char32_t upperGreek(char32_t r) {
  switch (r) {
    case 0x371: case 0x373: case 0x377: return r - 1;
    case 0x3AC: return 0x386;
    case 0x3C2: return 0x3A3;
    case 0x3CC: return 0x38C;
    case 0x3D0: return 0x392;
    case 0x3D1: return 0x398;
    case 0x3D5: return 0x3A6;
    case 0x3D6: return 0x3A0;
    case 0x3D7: return 0x3CF;
    case 0x3F0: return 0x39A;
    case 0x3F1: return 0x3A1;
    case 0x3F2: return 0x3F9;
    case 0x3F3: return 0x37F;
    case 0x3F5: return 0x395;
    case 0x3F8: return 0x3F7;
    case 0x3FB: return 0x3FA;
    default: break;
  }
  if (r >= 0x37B && r <= 0x37D) return r + 0x82;
  if (r >= 0x3AD && r <= 0x3AF) return r - 0x25;
  if ((r >= 0x3B1 && r <= 0x3C1) || (r >= 0x3C3 && r <= 0x3CB)) return r - 0x20;
  if (r == 0x3CD || r == 0x3CE) return r - 0x3F;
  if (r >= 0x3D8 && r <= 0x3EF) return evenPair(r);
  return r;
}

char32_t upperCyrillicArmenian(char32_t r) {
  if (r >= 0x430 && r <= 0x44F) return r - 0x20;
  if (r >= 0x450 && r <= 0x45F) return r - 0x50;
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48A && r <= 0x4BF) || (r >= 0x4D0 && r <= 0x52F)) return evenPair(r);
  if (r >= 0x4C1 && r <= 0x4CE) return oddPair(r);
  if (r == 0x4CF) return 0x4C0;
  if (r >= 0x561 && r <= 0x586) return r - 0x30;
  return r;
}

char32_t upperRune(char32_t r) {
  if (r < 0x180) return upperLatin(r);
  if (r >= 0x370 && r < 0x400) return upperGreek(r);
  if (r >= 0x400 && r < 0x590) return upperCyrillicArmenian(r);
  if (r >= 0x1E00 && r <= 0x1EFF) {  // Latin Extended Additional (Vietnamese among others)
    if (r == 0x1E9B) return 0x1E60;
    if (r <= 0x1E95 || r >= 0x1EA0) return evenPair(r);
    return r;
  }
  if (r >= 0xFF41 && r <= 0xFF5A) return r - 0x20;  // full-width a-z
  return r;
}

bool isWide(char32_t r) {
  return (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0x9FFF) || (r >= 0xAC00 && r <= 0xD7AF) ||
         (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFE30 && r <= 0xFE4F) || (r >= 0xFF00 && r <= 0xFFEF) ||
         (r >= 0x20000 && r <= 0x2FA1F);
}

}  // namespace

base::Error FormatValue(base::Writer& w, const base::Json& v, std::string_view format) {
  if (format == "csv") return FormatAsCSV(w, v);
  if (format == "json" || format.empty()) return printEnvelope(w, &v, std::nullopt);
  if (format == "table") return FormatAsTable(w, v);
  return base::Errorf("unsupported format: %s", format);
}

base::Error FormatValue(base::Writer& w, const base::JsonRef& v, std::string_view format) {
  if (format == "csv") return FormatAsCSV(w, v);
  if (format == "json" || format.empty()) return PrintJSONDoc(w, &v, std::nullopt);
  if (format == "table") return FormatAsTable(w, v);
  return base::Errorf("unsupported format: %s", format);
}

bool isTabular(const base::Json& v) { return render::isTabular(base::NlohmannView<base::Json>(v)); }

std::string formatCell(const base::Json& v) {
  std::string out;
  render::appendCell(out, base::NlohmannView<base::Json>(v));
  return out;
}

std::size_t displayWidth(std::string_view s) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    char32_t r;
    i += base::Utf8Decode(s, i, r);
    width += isWide(r) ? 2 : 1;
  }
  return width;
}

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t w = displayWidth(s);
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
      ++i;
      continue;
    }
    char32_t r;
    i += base::Utf8Decode(s, i, r);
    base::Utf8Append(out, upperRune(r));
  }
  return out;
}

bool isUnicodeSpace(char32_t r) { return base::IsSpace(r); }

}  // namespace output

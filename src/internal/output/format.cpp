/*
 * Sends a result to the JSON, table or CSV writer by format name, and supplies the text helpers
 * for cells and column widths. Both FormatValue overloads follow the same order of tests and leave
 * unknown names to CheckFormat for the error. Widths are counted in terminal columns rather than
 * bytes, which keeps padded text aligned when it holds wide characters.
 */
#include "internal/output/format.h"

#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/output/envelope.h"
#include "internal/output/render.h"

namespace output {

namespace {

bool isWide(char32_t r) {
  return (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0x9FFF) || (r >= 0xAC00 && r <= 0xD7AF) ||
         (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFE30 && r <= 0xFE4F) || (r >= 0xFF00 && r <= 0xFFEF) ||
         (r >= 0x20000 && r <= 0x2FA1F);
}

}  // namespace

const std::vector<std::string>& FormatNames() {
  static const std::vector<std::string> kNames = {"json", "table", "csv"};
  return kNames;
}

base::Error CheckFormat(std::string_view format) {
  if (format.empty()) return {};
  for (const std::string& name : FormatNames()) {
    if (format == name) return {};
  }
  return base::Errorf("unsupported format: %s", format);
}

base::Error FormatValue(base::Writer& w, const base::Json& v, std::string_view format) {
  if (format == "csv") return FormatAsCSV(w, v);
  if (format == "json" || format.empty()) return printEnvelope(w, &v, std::nullopt);
  if (format == "table") return FormatAsTable(w, v);
  // Only names without a branch above get here. A name added to FormatNames() but not given a
  // branch would return success with nothing written.
  return CheckFormat(format);
}

base::Error FormatValue(base::Writer& w, const base::JsonRef& v, std::string_view format) {
  if (format == "csv") return FormatAsCSV(w, v);
  if (format == "json" || format.empty()) return PrintJSONDoc(w, &v, std::nullopt);
  if (format == "table") return FormatAsTable(w, v);
  return CheckFormat(format);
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
    // ASCII bytes skip the decoder and count one column each, control characters included.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    char32_t r;
    // Moves on by the number of bytes decoded. "a中" takes 1 byte and then 3, for a width of 1 + 2
    // = 3.
    i += base::Utf8Decode(s, i, r);
    width += isWide(r) ? 2 : 1;
  }
  return width;
}

std::string padRight(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t w = displayWidth(s);
  // The test also protects the unsigned subtraction, which would wrap to a huge count for text
  // wider than the column. "中文" padded to 6 is 4 columns wide and gets 2 blanks, although it
  // already has 6 bytes.
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::string toUpper(std::string_view s) { return base::ToUpper(s); }

bool isUnicodeSpace(char32_t r) { return base::IsSpace(r); }

}  // namespace output

// Table and CSV output of any decoded JSON value, and the cell helpers on raw
// bytes. CSV output reads back (RFC 4180) to as many records as the value has
// elements plus the header; a table has one line per record plus the header.
#include "fuzz/fuzz_support.h"
#include "internal/sys/io.h"
#include "internal/output/format.h"

using fuzzsupport::AsText;

namespace {

// Number of records of RFC 4180 text; -1 when it is not well-formed.
long csvRecords(std::string_view s) {
  long records = 0;
  size_t i = 0;
  while (i < s.size()) {
    // One record: fields separated by commas, ending in "\n" (or "\r\n").
    for (;;) {
      if (i < s.size() && s[i] == '"') {
        ++i;
        for (;;) {
          if (i >= s.size()) return -1;
          if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          ++i;
        }
      } else {
        while (i < s.size() && s[i] != ',' && s[i] != '\n' && s[i] != '"') ++i;
        if (i < s.size() && s[i] == '"') return -1;
      }
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    if (i < s.size() && s[i] == '\r') ++i;
    if (i >= s.size() || s[i] != '\n') return -1;
    ++i;
    ++records;
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = AsText(data, size);

  // Cell helpers on arbitrary bytes.
  size_t width = output::displayWidth(text);
  FUZZ_CHECK(width <= 2 * text.size(), text);
  std::string padded = output::padRight(text, width + 3);
  FUZZ_CHECK(padded.starts_with(text) && output::displayWidth(padded) == width + 3, padded);
  std::string upper = output::toUpper(text);
  if (fuzzsupport::ValidUtf8(text)) FUZZ_CHECK(fuzzsupport::ValidUtf8(upper), upper);

  auto v = base::ParseJson(text);
  if (!v) return 0;
  (void)output::formatCell(*v);
  bool tabular = output::isTabular(*v);
  // Values that are not tables print as indented JSON.
  if (!tabular && fuzzsupport::NestingDepth(text) > fuzzsupport::kMaxIndentedDepth) return 0;

  base::StringWriter csv;
  FUZZ_CHECK(!output::FormatAsCSV(csv, *v), text);
  if (tabular) {
    long n = csvRecords(csv.str());
    FUZZ_CHECK(n == static_cast<long>(v->size()) + 1, csv.str());
  }

  base::StringWriter table;
  FUZZ_CHECK(!output::FormatAsTable(table, *v), text);
  if (tabular) {
    // Cells may hold line breaks of their own, so only a lower bound holds.
    const std::string printed = table.str();
    size_t lines = std::count(printed.begin(), printed.end(), '\n');
    FUZZ_CHECK(lines >= v->size() + 1, printed);
  }

  if (fuzzsupport::NestingDepth(text) > fuzzsupport::kMaxIndentedDepth) return 0;
  for (const char* format : {"json", "csv", "table", "yaml"}) {
    base::StringWriter w;
    (void)output::FormatValue(w, *v, format);
  }
  return 0;
}

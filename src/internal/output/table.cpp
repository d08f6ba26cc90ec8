// Aligned text tables.
#include <string>
#include <vector>

#include "internal/output/envelope.h"
#include "internal/output/format.h"

namespace output {

namespace {
constexpr std::size_t kFlushAt = 64 * 1024;
}  // namespace

base::Error FormatAsTable(base::Writer& w, const base::Json& v) {
  if (!isTabular(v)) return PrintRawJSON(w, v);

  std::vector<std::string> keys;
  for (auto it = v.front().begin(); it != v.front().end(); ++it) keys.push_back(it.key());
  const std::size_t cols = keys.size();

  std::vector<std::size_t> widths(cols);
  for (std::size_t c = 0; c < cols; ++c) widths[c] = displayWidth(keys[c]);

  // Cell texts and their widths are computed once and kept for the write pass.
  std::vector<std::string> cells;
  std::vector<std::size_t> cellWidths;
  cells.reserve(v.size() * cols);
  cellWidths.reserve(v.size() * cols);
  for (const auto& rec : v) {
    for (std::size_t c = 0; c < cols; ++c) {
      auto it = rec.find(keys[c]);
      cells.push_back(it == rec.end() ? std::string("<nil>") : formatCell(*it));
      std::size_t cw = displayWidth(cells.back());
      cellWidths.push_back(cw);
      if (cw > widths[c]) widths[c] = cw;
    }
  }

  std::string buf;
  buf.reserve(kFlushAt + 1024);
  auto appendPadded = [&buf](const std::string& text, std::size_t width, std::size_t textWidth) {
    buf += text;
    if (textWidth < width) buf.append(width - textWidth, ' ');
  };
  for (std::size_t c = 0; c < cols; ++c) {
    if (c > 0) buf += "  ";
    std::string upper = toUpper(keys[c]);
    appendPadded(upper, widths[c], displayWidth(upper));
  }
  buf += '\n';
  for (std::size_t i = 0; i < cells.size(); i += cols) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (c > 0) buf += "  ";
      appendPadded(cells[i + c], widths[c], cellWidths[i + c]);
    }
    buf += '\n';
    if (buf.size() >= kFlushAt) {
      PLX_TRY(w.Write(buf));
      buf.clear();
    }
  }
  if (cols == 0) {
    // Records without keys still give one (empty) line each.
    for (std::size_t i = 0; i < v.size(); ++i) buf += '\n';
  }
  if (!buf.empty()) return w.Write(buf);
  return {};
}

}  // namespace output

// Aligned text tables.
#include <string>
#include <vector>

#include "internal/json/jsondoc.h"
#include "internal/output/envelope.h"
#include "internal/output/format.h"
#include "internal/output/human.h"
#include "internal/output/render.h"

namespace output {

namespace {
constexpr std::size_t kFlushAt = 64 * 1024;

// Two passes over the records: the first measures every cell (keeping only
// its width), the second renders the cells again and pads them, so no cell
// text is held for the whole table. Headers and cells are shown through
// HumanView (control characters escaped) and measured as shown.
template <class V>
base::Error formatTable(base::Writer& w, const V& v) {
  if (!render::isTabular(v)) return PrintRawJSON(w, v);

  const std::vector<std::string_view> keys = render::columns(v);
  const std::size_t cols = keys.size();

  std::vector<std::string> headers(cols);
  std::vector<std::size_t> widths(cols);
  for (std::size_t c = 0; c < cols; ++c) {
    headers[c] = HumanText(toUpper(keys[c]));
    widths[c] = displayWidth(headers[c]);
  }

  std::vector<std::uint32_t> cellWidths;
  cellWidths.reserve(v.size() * cols);
  std::string scratch;
  std::string escaped;
  v.forEachElement([&](const V& rec) {
    render::forEachCell(rec, keys, scratch, [&](std::size_t c, std::string_view cell) {
      std::size_t cw = displayWidth(HumanView(cell, escaped));
      cellWidths.push_back(static_cast<std::uint32_t>(cw));
      if (cw > widths[c]) widths[c] = cw;
    });
  });

  std::string buf;
  buf.reserve(kFlushAt + 1024);
  auto appendPadded = [&buf](std::string_view text, std::size_t width, std::size_t textWidth) {
    buf += text;
    if (textWidth < width) buf.append(width - textWidth, ' ');
  };
  for (std::size_t c = 0; c < cols; ++c) {
    if (c > 0) buf += "  ";
    appendPadded(headers[c], widths[c], displayWidth(headers[c]));
  }
  buf += '\n';
  base::Error err;
  std::size_t i = 0;
  v.forEachElement([&](const V& rec) {
    if (err) return;
    render::forEachCell(rec, keys, scratch, [&](std::size_t c, std::string_view cell) {
      if (c > 0) buf += "  ";
      appendPadded(HumanView(cell, escaped), widths[c], cellWidths[i++]);
    });
    buf += '\n';
    if (buf.size() >= kFlushAt) {
      err = w.Write(buf);
      buf.clear();
    }
  });
  if (err) return err;
  if (!buf.empty()) return w.Write(buf);
  return {};
}

}  // namespace

base::Error FormatAsTable(base::Writer& w, const base::Json& v) {
  return formatTable(w, base::NlohmannView<base::Json>(v));
}
base::Error FormatAsTable(base::Writer& w, const base::JsonRef& v) { return formatTable(w, v); }

}  // namespace output

#include "shortcuts/common/text.h"

#include "internal/text/utf8.h"

namespace shortcuts::common {

std::string TrimSpace(std::string_view s) { return base::TrimSpace(s); }

std::vector<std::string> SplitCommaList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string piece = TrimSpace(text.substr(start, end - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

}  // namespace shortcuts::common

// Small text helpers the service shortcuts share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shortcuts::common {

// The text without Unicode white space at either end: ASCII blanks, NEL,
// no-break space, the typographic spaces and the ideographic space U+3000
// that Chinese input methods type.
std::string TrimSpace(std::string_view s);

// The comma-separated pieces of `text`, each trimmed with TrimSpace, empty
// pieces dropped, in the order given.
std::vector<std::string> SplitCommaList(std::string_view text);

}  // namespace shortcuts::common

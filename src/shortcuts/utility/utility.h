// The utility shortcuts: write content into the download directory and
// compare two store lists for debugging, through the bridge.
#pragma once

#include <vector>

#include "shortcuts/common/shortcut.h"

namespace shortcuts::utility {

// "download" and "debug-compare", in this order.
std::vector<shortcuts::common::Shortcut> Shortcuts();

}  // namespace shortcuts::utility

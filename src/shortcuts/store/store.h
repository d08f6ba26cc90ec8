// The store shortcuts: list, resolve, open and close the desktop client's
// store browsers and prepare its agent resources, through the bridge.
#pragma once

#include <vector>

#include "shortcuts/common/shortcut.h"

namespace shortcuts::store {

// The five store shortcuts in their order.
std::vector<shortcuts::common::Shortcut> Shortcuts();

}  // namespace shortcuts::store

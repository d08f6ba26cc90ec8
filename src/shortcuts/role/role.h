// Shortcuts of the "role" group: roles with their permission sets, and
// which roles employees hold.
#pragma once

#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace shortcuts::role {

// The seven role shortcuts, in their listing order.
std::vector<common::Shortcut> Shortcuts();

}  // namespace shortcuts::role

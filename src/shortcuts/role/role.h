// Shortcuts of the "role" group: roles with their permission sets, and
// which roles employees hold.
#pragma once

#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace shortcuts::role {

// The seven role shortcuts, in their listing order.
std::vector<common::Shortcut> Shortcuts();

// Splits on commas, trims each piece, drops empty ones; order kept.
std::vector<std::string> parseCommaList(const std::string& text);

}  // namespace shortcuts::role

// The automation shortcut: hands a multi-step automation to the bridge.
#pragma once

#include <vector>

#include "shortcuts/common/shortcut.h"

namespace shortcuts::automation {

// The one automation shortcut, "run".
std::vector<shortcuts::common::Shortcut> Shortcuts();

}  // namespace shortcuts::automation

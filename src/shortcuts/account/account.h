// Shortcuts of the "account" group: store records, which employees may use
// them, and store tags.
#pragma once

#include <string>
#include <vector>

#include "internal/json/json.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/shortcut.h"
#include "shortcuts/common/text.h"

namespace shortcuts::account {

// The group's name.
inline constexpr const char* kService = "account";

// The nineteen account shortcuts, in their listing order.
std::vector<common::Shortcut> Shortcuts();

// A one-element array holding the value unsplit.
base::Json oneElement(const std::string& value);
// Groups of the package, in listing order.
std::vector<common::Shortcut> storeShortcuts();  // list .. delete
std::vector<common::Shortcut> authShortcuts();   // auth-add .. auth-users
std::vector<common::Shortcut> tagShortcuts();    // tag-list .. tag-of-store

}  // namespace shortcuts::account

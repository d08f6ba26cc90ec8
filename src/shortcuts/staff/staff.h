// The staff service: list, create, update, enable, disable, remove and move
// employees of the user's company through the open platform.
#pragma once

#include <string>
#include <vector>

#include "internal/json/json.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::staff {

// The seven staff shortcuts in their order: list, create, update, enable,
// disable, remove, transfer.
std::vector<common::Shortcut> Shortcuts();

// Adds "role_display" and "status_display" to every object item whose "level"
// / "delflag" is a known string code; anything else is left as it is.
void translateStaffFields(base::Json& items);

// The "authClient" object: the seven allowLogin* members as "1" or "0". Empty
// text or "all" allows every client; otherwise each comma-separated, trimmed
// client name sets its member (unknown names are ignored).
base::Json buildAuthClient(const std::string& allowClients);

}  // namespace shortcuts::staff

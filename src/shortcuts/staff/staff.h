// The staff service: list, create, update, enable, disable, remove and move
// employees of the user's company through the open platform.
#pragma once

#include <string>
#include <vector>

#include "internal/json/json.h"
#include "internal/json/jsondoc.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::staff {

// The seven staff shortcuts in their order: list, create, update, enable,
// disable, remove, transfer.
std::vector<common::Shortcut> Shortcuts();

// The members a listed staff record gains: "role_display" and
// "status_display" when its "level" / "delflag" is a known string code
// ("2" → "员工", "0" → "正常"); numbers and unknown codes add nothing.
const base::AddedMembers& staffDisplay();

// The "authClient" object: the seven allowLogin* members as "1" or "0". Empty
// text or "all" allows every client; otherwise each comma-separated, trimmed
// client name sets its member (unknown names are ignored).
base::Json buildAuthClient(const std::string& allowClients);

}  // namespace shortcuts::staff

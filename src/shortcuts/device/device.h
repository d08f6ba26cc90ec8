// Shortcuts of the "device" group: the company's proxy devices, the plans on
// sale, binding devices to stores, automatic renewal, purchases and renewals.
#pragma once

#include <string>
#include <vector>

#include "internal/json/json.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::device {

// The group's name.
inline constexpr const char* kService = "device";

// The nine device shortcuts, in their listing order.
std::vector<common::Shortcut> Shortcuts();

// The proxy type code of a type name: http 0, https 1, socks5 2, ssh 3, ssl 4;
// nullopt for an empty or unlisted name.
std::optional<int> proxyTypeCode(const std::string& name);

// The custom-device shortcuts (add-custom, update-custom) and their bodies.
common::Shortcut addCustomShortcut();
common::Shortcut updateCustomShortcut();
// The body of add-custom / update-custom from the run's flags.
base::Json addCustomBody(const common::RuntimeContext& rt);
base::Json updateCustomBody(const common::RuntimeContext& rt);

}  // namespace shortcuts::device

// Mounts every service group of shortcuts under the root command.
#pragma once

#include <string_view>

#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace shortcuts {

// Creates the service group commands in their fixed order (department, staff,
// account, role, device, store, page, automation, utility), mounts each
// service's shortcuts in its list order and attaches the groups to `root`.
// Groups have no run action of their own: they show their help.
void RegisterShortcuts(cmdutil::Command& root, cmdutil::Factory& f);

// Whether `name` is the name of a service group.
bool IsShortcutGroup(std::string_view name);
// Mounts only the service group called `name` (as RegisterShortcuts would);
// false, attaching nothing, when there is no such group.
bool RegisterShortcutGroup(cmdutil::Command& root, cmdutil::Factory& f, std::string_view name);

}  // namespace shortcuts

// Mounts every service group of shortcuts under the root command.
#pragma once

#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace shortcuts {

// Creates the service group commands in their fixed order (department, staff,
// account, role, device, store, page, automation, utility), mounts each
// service's shortcuts in its list order and attaches the groups to `root`.
// Groups have no run action of their own: they show their help.
void RegisterShortcuts(cmdutil::Command& root, cmdutil::Factory& f);

}  // namespace shortcuts

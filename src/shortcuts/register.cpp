/*
 * Builds the command tree for the service groups from one fixed table. A group's command is
 * created, given the terminal flag if its row asks for it, filled from its package's shortcut list
 * and then handed to the root. The whole table can be mounted, or a single group looked up by
 * name; both ways go through the same mounting function, so a group comes out the same either way.
 */
#include "shortcuts/register.h"

#include <memory>
#include <vector>

#include "internal/relay/terminal_flag.h"
#include "shortcuts/common/shortcut.h"
// One include per service package, in group order.
#include "shortcuts/department/department.h"
#include "shortcuts/staff/staff.h"
#include "shortcuts/account/account.h"
#include "shortcuts/role/role.h"
#include "shortcuts/device/device.h"
#include "shortcuts/store/store.h"
#include "shortcuts/page/page.h"
#include "shortcuts/automation/automation.h"
#include "shortcuts/utility/utility.h"

namespace shortcuts {
namespace {

using ShortcutList = std::vector<common::Shortcut> (*)();

// One table row. records is a function pointer, so a package's list is built when its group is
// mounted, not at program start.
struct Group {
  const char* use;
  const char* shortText;
  bool terminal;         // bridge groups: the persistent --terminal flag
  ShortcutList records;  // the service package's Shortcuts()
};

// The service groups, in the order they are mounted.
const Group kGroups[] = {
    {"department", "部门管理", false, &department::Shortcuts},
    {"staff", "员工管理", false, &staff::Shortcuts},
    {"account", "账号（店铺）管理", false, &account::Shortcuts},
    {"role", "角色管理", false, &role::Shortcuts},
    {"device", "设备管理", false, &device::Shortcuts},
    {"store", "店铺管理（本地 Kevra Bridge / --terminal 远程）", true, &store::Shortcuts},
    {"page", "页面操作（本地 Kevra Bridge / --terminal 远程）", true, &page::Shortcuts},
    {"automation", "自动化（本地 Kevra Bridge / --terminal 远程）", true, &automation::Shortcuts},
    {"utility", "实用工具（本地 Kevra Bridge / --terminal 远程）", true, &utility::Shortcuts},
};

void mountGroup(cmdutil::Command& root, cmdutil::Factory& f, const Group& g) {
  auto group = std::make_unique<cmdutil::Command>(g.use, g.shortText);
  // Before the shortcuts are mounted, so every command of the group inherits it.
  if (g.terminal) relay::AttachTerminalFlag(*group);
  // The returned list is a temporary that lives until this loop ends, so s must not be referred to
  // later.
  for (const common::Shortcut& s : g.records()) common::MountShortcut(*group, s, f);
  // Ownership passes to root here, so the group must be complete by now.
  root.AddCommand(std::move(group));
}

// Exact, case-sensitive match: "page" is found, "Page" gives null. The result points into the
// static table and stays valid.
const Group* findGroup(std::string_view name) {
  for (const Group& g : kGroups) {
    if (name == g.use) return &g;
  }
  return nullptr;
}

}  // namespace

void RegisterShortcuts(cmdutil::Command& root, cmdutil::Factory& f) {
  for (const Group& g : kGroups) mountGroup(root, f, g);
}

bool IsShortcutGroup(std::string_view name) { return findGroup(name) != nullptr; }

bool RegisterShortcutGroup(cmdutil::Command& root, cmdutil::Factory& f, std::string_view name) {
  const Group* g = findGroup(name);
  if (g == nullptr) return false;
  mountGroup(root, f, *g);
  return true;
}

}  // namespace shortcuts

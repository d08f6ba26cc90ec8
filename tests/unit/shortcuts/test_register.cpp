// The service groups under the root: order, short texts, and that each group
// holds its service's shortcuts in listing order with their descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shortcuts/account/account.h"
#include "shortcuts/department/department.h"
#include "shortcuts/device/device.h"
#include "shortcuts/register.h"
#include "shortcuts/role/role.h"
#include "shortcuts/staff/staff.h"

namespace {

TEST(RegisterShortcuts, GroupsInOrderWithTheirShortTexts) {
  cmdutil::Factory f;
  cmdutil::Command root("plovex-cli", "");
  shortcuts::RegisterShortcuts(root, f);

  const std::vector<std::pair<std::string, std::string>> want = {
      {"department", "部门管理"},
      {"staff", "员工管理"},
      {"account", "账号（店铺）管理"},
      {"role", "角色管理"},
      {"device", "设备管理"},
      {"store", "店铺管理（本地 Kevra Bridge / --terminal 远程）"},
      {"page", "页面操作（本地 Kevra Bridge / --terminal 远程）"},
      {"automation", "自动化（本地 Kevra Bridge / --terminal 远程）"},
      {"utility", "实用工具（本地 Kevra Bridge / --terminal 远程）"},
  };
  const auto& groups = root.Commands();
  ASSERT_EQ(groups.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(groups[i]->Use(), want[i].first);
    EXPECT_EQ(groups[i]->Short(), want[i].second);
  }

  // The open-platform groups: one command per record, in order, with the
  // record's description as the short text, and no --terminal.
  const std::vector<std::vector<shortcuts::common::Shortcut>> records = {
      shortcuts::department::Shortcuts(), shortcuts::staff::Shortcuts(), shortcuts::account::Shortcuts(),
      shortcuts::role::Shortcuts(), shortcuts::device::Shortcuts()};
  for (size_t g = 0; g < records.size(); ++g) {
    SCOPED_TRACE(want[g].first);
    const auto& cmds = groups[g]->Commands();
    ASSERT_EQ(cmds.size(), records[g].size());
    for (size_t i = 0; i < cmds.size(); ++i) {
      EXPECT_EQ(cmds[i]->Use(), records[g][i].Command);
      EXPECT_EQ(cmds[i]->Short(), records[g][i].Description);
      EXPECT_EQ(cmds[i]->LookupFlag("terminal"), nullptr);
    }
  }
}

}  // namespace

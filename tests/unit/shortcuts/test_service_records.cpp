// The records of the open-platform services: order, risk and the flags the
// framework derives from them.
#include <gtest/gtest.h>

#include "shortcuts/account/account.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/text.h"
#include "shortcuts/department/department.h"
#include "shortcuts/device/device.h"
#include "shortcuts/role/role.h"
#include "shortcuts/staff/staff.h"

namespace {

using shortcuts::common::Shortcut;

std::vector<std::string> commands(const std::vector<Shortcut>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.Command);
  return out;
}

const Shortcut& find(const std::vector<Shortcut>& list, const std::string& command) {
  for (const auto& s : list) {
    if (s.Command == command) return s;
  }
  static Shortcut none;
  ADD_FAILURE() << "no shortcut " << command;
  return none;
}

TEST(ServiceRecords, OrderAndHighRiskOperations) {
  struct Case {
    std::vector<Shortcut> list;
    std::vector<std::string> order;
    std::vector<std::string> highRisk;
  };
  const std::vector<Case> cases = {
      {shortcuts::account::Shortcuts(),
       {"list", "create", "update", "delete", "auth-add", "auth-remove", "auth-clean", "auth-list", "auth-users",
        "tag-list", "tag-create", "tag-rename", "tag-delete", "tag-bind", "tag-unbind", "tag-replace", "tag-clear",
        "tag-remove", "tag-of-store"},
       {"delete", "auth-clean", "tag-delete", "tag-clear", "tag-remove"}},
      {shortcuts::department::Shortcuts(), {"list", "create", "update", "delete", "reorder"}, {"delete"}},
      {shortcuts::role::Shortcuts(), {"list", "detail", "create", "update", "assign", "staff-roles", "permissions"}, {}},
      {shortcuts::device::Shortcuts(),
       {"list", "add-custom", "update-custom", "plan-list", "bind", "unbind", "auto-renew", "purchase", "renew"},
       {"purchase", "renew"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands(c.list), c.order);
    std::vector<std::string> risky;
    for (const auto& s : c.list) {
      if (s.Risk == "high-risk-write") risky.push_back(s.Command);
      EXPECT_TRUE(s.Risk == "read" || s.Risk == "write" || s.Risk == "high-risk-write") << s.Command;
      EXPECT_EQ(s.HasFormat, s.Risk == "read") << s.Command;
      EXPECT_TRUE(static_cast<bool>(s.Execute)) << s.Command;
    }
    EXPECT_EQ(risky, c.highRisk);
  }
}

TEST(ServiceRecords, ProxyPasswordIsMaskedInReportedArguments) {
  auto devices = shortcuts::device::Shortcuts();
  for (const char* command : {"add-custom", "update-custom"}) {
    const Shortcut& s = find(devices, command);
    auto cmd = shortcuts::common::bindShortcutCommand(s);
    ASSERT_FALSE(cmd->SetFlag("proxy-user", "u"));
    ASSERT_FALSE(cmd->SetFlag("proxy-pass", "s3cret"));
    std::string args = shortcuts::common::collectArgs(*cmd, s);
    EXPECT_NE(args.find("--proxy-user u --proxy-pass ***"), std::string::npos) << args;
    EXPECT_EQ(args.find("s3cret"), std::string::npos) << args;
  }
}

TEST(ServiceKit, CommaListsTrimAndDropEmptyPieces) {
  using shortcuts::common::CommaArray;
  using shortcuts::common::JoinComma;
  using shortcuts::common::SplitCommaList;
  const std::vector<std::string> want = {"a", "b c", "d"};
  EXPECT_EQ(SplitCommaList(" a ,\tb c,, d ,"), want);
  // Unicode white space around a piece is trimmed too: the ideographic space
  // a Chinese input method types, a no-break space, an em space.
  EXPECT_EQ(SplitCommaList("\u3000a\u3000,\u00a0b c\u2003,\u3000,d"), want);
  EXPECT_TRUE(SplitCommaList(" , ,").empty());
  EXPECT_EQ(CommaArray(""), base::Json::array());
  EXPECT_EQ(CommaArray(" x, y "), base::Json::array({"x", "y"}));
  EXPECT_EQ(JoinComma(want), "a,b c,d");
  EXPECT_EQ(JoinComma({}), "");
  EXPECT_EQ(shortcuts::account::oneElement("a,b"), base::Json::array({"a,b"}));
}

}  // namespace

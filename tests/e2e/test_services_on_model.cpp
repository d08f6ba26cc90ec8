// The open-platform shortcuts against the in-memory platform that the
// emulator serves: writes change the state that later reads show.
#include <gtest/gtest.h>

#include "e2e/service_fixture.h"
#include "fakes/platform_model.h"

namespace e2e {
namespace {

using base::Json;

class ServicesOnModel : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    model.Install(server);
    writeProfile(model.options().userId, model.options().apiKey);
  }
  Json ok(const std::vector<std::string>& args) {
    RunResult r = run(args);
    EXPECT_EQ(r.ExitCode, 0) << args[0] << " " << args[1] << ": " << r.Stderr;
    auto v = base::ParseJson(r.Stdout);
    return v ? *v : Json();
  }
  fakes::PlatformModel model;
};

TEST_F(ServicesOnModel, CreatedAccountShowsInTheList) {
  RunResult created = run({"account", "create", "--name", "端到端店铺", "--remark", "r"});
  ASSERT_EQ(created.ExitCode, 0) << created.Stderr;
  EXPECT_EQ(created.Stderr, "✓ 账号已创建\n");
  Json data = base::ParseJson(created.Stdout).value_or(Json())["data"];
  ASSERT_TRUE(data.is_array() && data.size() == 1) << created.Stdout;
  Json id = data[0]["id"];

  Json listed = ok({"account", "list", "--name", "端到端"});
  ASSERT_EQ(listed["data"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["data"][0]["id"], id);
  EXPECT_EQ(listed["data"][0]["storeName"], "端到端店铺");
  EXPECT_EQ(listed["data"][0]["remark"], "r");
  EXPECT_EQ(listed["meta"]["count"], 1);
}

TEST_F(ServicesOnModel, AuthorisationsAndTagsRoundTrip) {
  const std::string store = ok({"account", "create", "--name", "授权店"})["data"][0]["id"].dump();

  // An unknown employee is the platform's per-employee "failed" status.
  RunResult r = run({"account", "auth-add", "--store-id", store, "--staff-id", "30002, 1,30003"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr,
            "✓ 已授权 staffId=30002\n"
            "✗ 授权失败 staffId=1: 员工不存在: 1\n"
            "✓ 已授权 staffId=30003\n"
            "Error: 员工不存在: 1\n");
  Json users = ok({"account", "auth-users", "--store-id", store});
  std::vector<std::string> staff;
  for (const auto& u : users["data"]) staff.push_back(u["staffId"].dump());
  EXPECT_EQ(staff, (std::vector<std::string>{"30001", "30002", "30003"}));

  const std::string tag = ok({"account", "tag-create", "--name", "端到端"})["data"]["id"].dump();
  r = run({"account", "tag-bind", "--tag-id", tag, "--store-id", store});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  Json tags = ok({"account", "tag-of-store", "--store-id", store});
  ASSERT_EQ(tags["data"].size(), 1u);
  EXPECT_EQ(tags["data"][0]["tagName"], "端到端");
}

TEST_F(ServicesOnModel, DepartmentCreatedOneLevelBelowItsParent) {
  Json created = ok({"department", "create", "--name", "运营三组", "--parent-id", "1002"});
  EXPECT_EQ(created["data"]["hierarchy"], 2);
  RunResult tree = run({"department", "list", "--tree"});
  ASSERT_EQ(tree.ExitCode, 0) << tree.Stderr;
  EXPECT_NE(tree.Stdout.find("    │   └── 运营三组 (id: " + created["data"]["id"].dump() + ")\n"), std::string::npos)
      << tree.Stdout;
}

TEST_F(ServicesOnModel, RolesAndDevices) {
  Json role = ok({"role", "create", "--name", "端到端角色", "--identity-id", "2", "--permission-ids", "101,103"});
  const std::string roleId = role["data"]["roleId"].dump();
  RunResult r = run({"role", "update", "--id", roleId, "--name", "端到端角色", "--identity-id", "2", "--permission-ids",
                     "101", "--desc", "说明"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  Json detail = ok({"role", "detail", "--id", roleId});
  EXPECT_EQ(detail["data"]["permissionIds"], Json::array({"101"}));
  EXPECT_EQ(detail["data"]["desc"], "说明");

  Json dev = ok({"device", "add-custom", "--name", "自有", "--proxy-type", "socks5", "--addr", "10.0.0.1", "--port",
                 "1080", "--proxy-user", "u", "--proxy-pass", "p"});
  const std::string devId = dev["data"]["id"].dump();
  r = run({"device", "update-custom", "--id", devId, "--dynamic"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  Json all = ok({"device", "list", "--page-all", "--page-size", "200", "--page-delay", "0"});
  bool found = false;
  for (const auto& d : all["data"]) {
    if (d["id"].dump() != devId) continue;
    found = true;
    EXPECT_EQ(d["proxyType"], 2);
    EXPECT_EQ(d["isDynamic"], true);
    EXPECT_EQ(d["username"], "u");
    EXPECT_FALSE(d.contains("passwd"));
  }
  EXPECT_TRUE(found) << all.dump();
}

}  // namespace
}  // namespace e2e

// The role group run as a user would, against the fake platform.
#include <gtest/gtest.h>

#include "e2e/service_fixture.h"

namespace e2e {
namespace {

using base::Json;
using fakes::APIPath;

using RoleE2E = ServiceE2E;

TEST_F(RoleE2E, ListPageSizeDefaultsToFifty) {
  const std::string path = "/quendal/rest/v1/erp/per/role/list";
  server.ServeList(APIPath(path), {Json{{"roleId", 1}}});
  struct Case {
    std::vector<std::string> extra;
    Json body;
  };
  const std::vector<Case> cases = {
      {{}, {{"page", 1}, {"limit", 50}}},
      {{"--page-size", "0"}, {{"page", 1}, {"limit", 20}}},
      {{"--page-size", "200", "--keyword", "运营"}, {{"page", 1}, {"limit", 200}, {"filterKeyword", "运营"}}},
  };
  for (const auto& c : cases) {
    server.Clear();
    std::vector<std::string> args = {"role", "list"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(body(path), c.body);
    EXPECT_EQ(ParseOutput(r.Stdout)["meta"]["count"], 1);
  }
  server.Clear();
  RunResult r = run({"role", "list", "--page-size", "201"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(RoleE2E, CreateAndUpdateBodies) {
  const std::string add = "/quendal/rest/v1/erp/per/role/add";
  const std::string edit = "/quendal/rest/v1/erp/per/role/edit";
  server.Respond(APIPath(add), fakes::Success(Json{{"roleId", 40009}}));
  server.Respond(APIPath(edit), fakes::Success(nullptr));

  RunResult r = run({"role", "create", "--name", "运营", "--identity-id", "2", "--permission-ids", "p1, p2,"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "✓ 角色已创建\n");
  EXPECT_EQ(ParseOutput(r.Stdout)["data"], (Json{{"roleId", 40009}}));
  EXPECT_EQ(body(add), (Json{{"roleName", "运营"}, {"identityId", "2"}, {"permissionIds", {"p1", "p2"}}}));

  server.Clear();
  run({"role", "create", "--name", "运营", "--identity-id", "", "--permission-ids", ",,", "--desc", "d"});
  EXPECT_EQ(body(add), (Json{{"roleName", "运营"}, {"identityId", ""}, {"permissionIds", Json::array()}, {"desc", "d"}}));

  // The whole role is replaced; only the description depends on its flag.
  const Json whole = {{"roleId", "4"}, {"roleName", "n"}, {"identityId", "1"}, {"permissionIds", {"p1"}}};
  const std::vector<std::string> base = {"role", "update", "--id", "4", "--name", "n", "--identity-id", "1",
                                         "--permission-ids", "p1"};
  server.Clear();
  r = run(base);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, "✓ 角色已更新\n");
  EXPECT_EQ(body(edit), whole);
  server.Clear();
  auto withDesc = base;
  withDesc.insert(withDesc.end(), {"--desc", ""});
  run(withDesc);
  Json cleared = whole;
  cleared["desc"] = "";
  EXPECT_EQ(body(edit), cleared);
}

TEST_F(RoleE2E, AssignCountsTheStaffAfterOneRequest) {
  const std::string path = "/quendal/rest/v1/erp/staff/change/role";
  server.Respond(APIPath(path), fakes::Success(nullptr));
  RunResult r = run({"role", "assign", "--role-id", "4", "--staff-id", "1, 2,3"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "✓ 角色已分配 (3 人)\n");
  EXPECT_EQ(body(path), (Json{{"roleId", "4"}, {"staffIds", {"1", "2", "3"}}}));

  server.Respond(APIPath(path), fakes::BusinessRefusal(4001, "角色不存在"));
  r = run({"role", "assign", "--role-id", "4", "--staff-id", "1"});
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_EQ(r.Stderr.find("✓"), std::string::npos);
}

TEST_F(RoleE2E, ReadsPrintWhatThePlatformReports) {
  server.Respond(APIPath("/quendal/rest/v1/erp/staff/role/list"), fakes::Success(Json::array({{{"roleId", 1}}}), 42));
  RunResult r = run({"role", "staff-roles", "--staff-id", "30002"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(body("/quendal/rest/v1/erp/staff/role/list"), (Json{{"staffId", "30002"}}));
  EXPECT_EQ(ParseOutput(r.Stdout)["meta"]["count"], 42);

  server.Respond(APIPath("/quendal/rest/v1/erp/per/role/detail"), fakes::Success(Json{{"roleId", 1}, {"roleName", "x"}}));
  r = run({"role", "detail", "--id", "1", "--format", "table"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(body("/quendal/rest/v1/erp/per/role/detail"), (Json{{"roleId", "1"}}));

  server.Respond(APIPath("/quendal/rest/v1/erp/per/permission/list"), fakes::Success(Json::array({{{"id", "p1"}}}), 9));
  r = run({"role", "permissions", "--identity-id", "3"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(body("/quendal/rest/v1/erp/per/permission/list"), (Json{{"identityId", "3"}}));
  // OutFormat prints the envelope without meta.
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"id\": \"p1\"\n    }\n  ]\n}\n");
}

}  // namespace
}  // namespace e2e

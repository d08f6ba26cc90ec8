// The department group run as a user would, against the fake platform.
#include <gtest/gtest.h>

#include "e2e/service_fixture.h"

namespace e2e {
namespace {

using base::Json;
using fakes::APIPath;

constexpr const char* kDeptList = "/quendal/rest/v1/erp/department/list";
constexpr const char* kDeptAdd = "/quendal/rest/v1/erp/department/add";

using DepartmentE2E = ServiceE2E;

TEST_F(DepartmentE2E, TreeIsDrawnByteForByte) {
  server.Respond(APIPath(kDeptList), fakes::Success(Json::array({
                                                    {{"id", 1234567}, {"name", "A"}, {"parentId", 0}},
                                                    {{"id", 2}, {"name", "B"}, {"parentId", 1234567}},
                                                    {{"id", 3}, {"name", "C"}, {"parentId", "1234567"}},
                                                    {{"id", 4}, {"name", "D"}, {"parentId", "0"}},
                                                    {{"id", 5}, {"name", "Orphan"}, {"parentId", 77}},
                                                }),
                                                5));
  RunResult r = run({"department", "list", "--tree"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout,
            "├── A (id: 1234567)\n"
            "│   ├── B (id: 2)\n"
            "│   └── C (id: 3)\n"
            "└── D (id: 4)\n");
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(body(kDeptList), Json::object());

  // Without --tree the orphan is listed too.
  r = run({"department", "list", "--format", "csv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "id,name,parentId\n1234567,A,0\n2,B,1234567\n3,C,1234567\n4,D,0\n5,Orphan,77\n");
}

TEST_F(DepartmentE2E, TreeOfAnObjectPrintsTheEnvelope) {
  server.Respond(APIPath(kDeptList), fakes::Success(Json{{"id", 1}}, std::nullopt, "rq-3"));
  RunResult r = run({"department", "list", "--tree"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"id\": 1\n  },\n  \"meta\": {\n    \"requestId\": \"rq-3\"\n  }\n}\n");
}

TEST_F(DepartmentE2E, CreateWorksOutTheDepthFromTheParent) {
  server.Respond(APIPath(kDeptList), fakes::Success(Json::array({
                                     {{"id", 1}, {"name", "A"}, {"hierarchy", 1}},
                                     {{"id", 1234567}, {"name", "B"}, {"hierarchy", 2}},
                                     {{"id", "8"}, {"name", "C"}, {"hierarchy", "5"}},
                                 })));
  server.Respond(APIPath(kDeptAdd), fakes::Success(Json{{"id", 900001}}));
  struct Case {
    std::string parent;
    std::string hierarchy;
    size_t lookups;
  };
  const std::vector<Case> cases = {{"1234567", "3", 1}, {"8", "6", 1}, {"404", "0", 1}, {"0", "0", 0}};
  for (const auto& c : cases) {
    server.Clear();
    RunResult r = run({"department", "create", "--name", "新部门", "--parent-id", c.parent});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "✓ 部门已创建\n");
    EXPECT_EQ(body(kDeptAdd), (Json{{"name", "新部门"}, {"parentId", c.parent}, {"hierarchy", c.hierarchy}})) << c.parent;
    EXPECT_EQ(bodies(kDeptList).size(), c.lookups) << c.parent;
  }
}

TEST_F(DepartmentE2E, FailedLookupFallsBackToDepthZero) {
  server.Respond(APIPath(kDeptAdd), fakes::Success(Json{{"id", 900001}}));
  for (auto reply : {fakes::BusinessRefusal(9, "忙"), fakes::Success(Json{{"id", 1}}), fakes::HttpError(500, "oops")}) {
    server.Clear();
    server.Respond(APIPath(kDeptList), reply);
    RunResult r = run({"department", "create", "--name", "x", "--parent-id", "1"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "✓ 部门已创建\n");
    EXPECT_EQ(body(kDeptAdd)["hierarchy"], "0");
  }
  // A refusal of the creation itself is returned.
  server.Respond(APIPath(kDeptAdd), fakes::BusinessRefusal(2003, "父部门不存在"));
  RunResult r = run({"department", "create", "--name", "x", "--parent-id", "0"});
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_EQ(r.Stderr.find("✓"), std::string::npos);
}

TEST_F(DepartmentE2E, UpdateDeleteReorderBodies) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    Json body;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"update", "--id", "5"}, "/quendal/rest/v1/erp/department/update", {{"id", "5"}}, "✓ 部门已更新\n"},
      {{"update", "--id", "5", "--name", "", "--parent-id", "2"},
       "/quendal/rest/v1/erp/department/update",
       {{"id", "5"}, {"name", ""}, {"parentId", "2"}},
       "✓ 部门已更新\n"},
      {{"delete", "--id", "5"}, "/quendal/rest/v1/erp/department/delete", {{"id", "5"}}, "✓ 部门已删除\n"},
      {{"reorder", "--parent-id", "1", "--order", " , ,"},
       "/quendal/rest/v1/erp/department/order",
       {{"parentId", "1"}, {"order", nullptr}},
       "✓ 部门排序已更新\n"},
      {{"reorder", "--parent-id", "1", "--order", "3, 2,"},
       "/quendal/rest/v1/erp/department/order",
       {{"parentId", "1"}, {"order", {"3", "2"}}},
       "✓ 部门排序已更新\n"},
  };
  for (const auto& c : cases) {
    server.Clear();
    server.Respond(APIPath(c.path), fakes::Success(Json{{"ignored", true}}));
    std::vector<std::string> args = {"department"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(r.Stderr, c.line);
    EXPECT_EQ(body(c.path), c.body);
  }
}

}  // namespace
}  // namespace e2e

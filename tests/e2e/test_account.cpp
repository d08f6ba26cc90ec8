// The account group run as a user would, against the fake platform.
#include <gtest/gtest.h>

#include "e2e/service_fixture.h"

namespace e2e {
namespace {

using base::Json;
using fakes::APIPath;

constexpr const char* kAuthAdd = "/quendal/rest/v1/erp/store/auth/add";
constexpr const char* kAuthRemove = "/quendal/rest/v1/erp/store/auth/delete";

using AccountE2E = ServiceE2E;

TEST_F(AccountE2E, AuthAddSendsOneRequestPerEmployeeAndEndsWithTheFailure) {
  server.On(APIPath(kAuthAdd), [](const fakes::PlatformRequest& req) {
    if (req.BodyText("staffId") == "2") return fakes::BusinessRefusal(1005, "员工不存在");
    return fakes::Success(Json{{"status", "success"}});
  });
  RunResult r = run({"account", "auth-add", "--store-id", "s1, s2", "--staff-id", "1,2, 3"});
  EXPECT_EQ(r.ExitCode, 5) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr.rfind("✓ 已授权 staffId=1\n"
                           "✗ 授权失败 staffId=2: business error [1005]: 员工不存在\n"
                           "✓ 已授权 staffId=3\n",
                           0),
            0u)
      << r.Stderr;
  // The error envelope that follows is the second employee's refusal.
  Json env = ParseOutput(r.Stderr.substr(r.Stderr.find('{')));
  EXPECT_EQ(env["error"]["type"], "business");
  auto sent = bodies(kAuthAdd);
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i], (Json{{"storeIdList", {"s1", "s2"}}, {"staffId", std::to_string(i + 1)}}));
  }
}

TEST_F(AccountE2E, AuthRemoveFailedStatusUsesThePlatformMessageOrADefault) {
  server.On(APIPath(kAuthRemove), [](const fakes::PlatformRequest& req) {
    std::string id = req.BodyText("staffId");
    Json data = {{"ret", 0}, {"data", nullptr}};
    if (id == "7") data["status"] = "failed";  // no message at all
    if (id == "8") data.update({{"status", "failed"}, {"msg", ""}});
    if (id == "9") data.update({{"status", "failed"}, {"msg", "店铺不存在: s1"}});
    if (id == "10") data.update({{"status", "success"}, {"msg", "ok"}});
    Json answer = {{"code", "0"}, {"msg", "success"}, {"request_id", "rq"}, {"data", data}};
    return fakes::Raw(200, answer.dump());
  });
  RunResult r = run({"account", "auth-remove", "--store-id", "s1", "--staff-id", "7,8,9,10"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "");
  // A later success does not clear the last failure.
  EXPECT_EQ(r.Stderr,
            "✗ 撤销失败 staffId=7: 操作失败\n"
            "✗ 撤销失败 staffId=8: 操作失败\n"
            "✗ 撤销失败 staffId=9: 店铺不存在: s1\n"
            "✓ 已撤销 staffId=10\n"
            "Error: 店铺不存在: s1\n");
  EXPECT_EQ(bodies(kAuthRemove).size(), 4u);
}

TEST_F(AccountE2E, OneElementArraysAndCommaLists) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    Json body;
    std::string stderrText;
  };
  const std::vector<Case> cases = {
      {{"auth-clean", "--store-id", "a,b"},
       "/quendal/rest/v1/erp/store/auth/clean",
       {{"storeIdList", {"a,b"}}},
       "✓ 店铺授权已清空\n"},
      {{"auth-users", "--store-id", "a,b"}, "/quendal/rest/v1/erp/store/user/list", {{"storeIdList", {"a,b"}}}, ""},
      {{"delete", "--id", " , "}, "/quendal/rest/v1/erp/store/delete", {{"storeIds", Json::array()}}, "✓ 已删除 ids=\n"},
      {{"delete", "--id", "5, 6,,"}, "/quendal/rest/v1/erp/store/delete", {{"storeIds", {"5", "6"}}}, "✓ 已删除 ids=5,6\n"},
      {{"tag-delete", "--id", "t1,t2"},
       "/quendal/rest/v1/store-tag/delete",
       {{"tagIds", {"t1,t2"}}, {"userId", "30001"}},
       "✓ 标签已删除\n"},
      {{"tag-bind", "--tag-id", "t1,t2", "--store-id", " s1, ,s2,"},
       "/quendal/rest/v1/store-tag/bind",
       {{"tagIds", {"t1,t2"}}, {"storeIds", {"s1", "s2"}}, {"userId", "30001"}},
       "✓ 已绑定 storeId=s1,s2\n"},
      {{"tag-unbind", "--tag-id", "t1", "--store-id", "s1,s2"},
       "/quendal/rest/v1/store-tag/unbind",
       {{"tagIds", {"t1"}}, {"storeIds", {"s1", "s2"}}, {"userId", "30001"}},
       "✓ 已解绑 storeId=s1,s2\n"},
      {{"tag-remove", "--tag-id", "t1", "--store-id", ","},
       "/quendal/rest/v1/store-tag/remove",
       {{"tagIds", {"t1"}}, {"storeIds", Json::array()}, {"userId", "30001"}},
       "✓ 标签已从所有店铺移除\n"},
      {{"tag-replace", "--store-id", "s1,s2", "--tag-ids", ""},
       "/quendal/rest/v1/store-tag/replace",
       {{"storeIds", {"s1,s2"}}, {"tagIds", Json::array()}, {"userId", "30001"}},
       "✓ 标签已替换\n"},
      {{"tag-clear", "--store-id", "s1,s2"},
       "/quendal/rest/v1/store-tag/clear",
       {{"storeIds", {"s1,s2"}}, {"userId", "30001"}},
       "✓ 店铺标签已清空\n"},
      {{"tag-rename", "--id", "t1", "--name", "新名"},
       "/quendal/rest/v1/store-tag/rename",
       {{"tid", "t1"}, {"name", "新名"}, {"userId", "30001"}},
       "✓ 标签已重命名\n"},
      {{"tag-of-store", "--store-id", "s1", "--with-system"},
       "/quendal/rest/v1/store-tag/list",
       {{"storeId", "s1"}, {"withSystem", "1"}, {"userId", "30001"}},
       ""},
      {{"tag-of-store", "--store-id", "s1"}, "/quendal/rest/v1/store-tag/list", {{"storeId", "s1"}, {"userId", "30001"}}, ""},
      {{"update", "--id", "5", "--tag-ids", "", "--name", ""},
       "/quendal/rest/v1/erp/store/update/base",
       {{"id", "5"}, {"tagIds", Json::array()}, {"name", ""}},
       "✓ 账号已更新\n"},
      {{"update", "--id", "5", "--site-id", "9"},
       "/quendal/rest/v1/erp/store/update/base",
       {{"id", "5"}, {"siteId", "9"}},
       "✓ 账号已更新\n"},
  };
  for (const auto& c : cases) {
    server.Clear();
    server.Respond(APIPath(c.path), fakes::Success(nullptr));
    std::vector<std::string> args = {"account"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, c.stderrText);
    EXPECT_EQ(body(c.path), c.body);
    EXPECT_EQ(paths(), std::vector<std::string>{c.path});
  }
}

TEST_F(AccountE2E, CreateSendsOneStoreObjectAndPrintsTheData) {
  const std::string path = "/quendal/rest/v1/erp/store/create";
  server.Respond(APIPath(path), fakes::Success(Json::array({{{"id", 1234567}, {"storeName", "店"}}}), std::nullopt, "rq-7"));
  RunResult r = run({"account", "create", "--name", "店"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(body(path), (Json{{"storeData", Json::array({{{"name", "店"}}})}}));
  EXPECT_EQ(r.Stderr, "✓ 账号已创建\n");
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"id\": 1234567,\n      \"storeName\": \"店\"\n"
                      "    }\n  ],\n  \"meta\": {\n    \"requestId\": \"rq-7\"\n  }\n}\n");

  server.Clear();
  run({"account", "create", "--name", "店", "--site-id", "1", "--proxy-id", "", "--group-id", "g", "--remark", "r"});
  EXPECT_EQ(body(path), (Json{{"storeData", Json::array({{{"name", "店"}, {"siteId", "1"}, {"groupId", "g"}, {"remark", "r"}}})}}));
}

TEST_F(AccountE2E, ListAsksForPageOneAndReportsThePositiveTotal) {
  const std::string path = "/quendal/rest/v1/erp/store/list";
  std::vector<Json> stores;
  for (int i = 1; i <= 3; ++i) stores.push_back(Json{{"id", i}});
  server.ServeList(APIPath(path), stores);
  RunResult r = run({"account", "list", "--name", "美国", "--page-size", "2"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(body(path), (Json{{"page", 1}, {"limit", 2}, {"storeName", "美国"}}));
  Json out = ParseOutput(r.Stdout);
  EXPECT_EQ(out["data"].size(), 2u);
  EXPECT_EQ(out["meta"]["count"], 3);

  server.Clear();
  r = run({"account", "list", "--page-all", "--page-size", "2", "--page-delay", "0"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(bodies(path).size(), 2u);
  out = ParseOutput(r.Stdout);
  EXPECT_EQ(out["data"], Json(stores));
  EXPECT_FALSE(out.contains("meta"));

  server.Clear();
  server.ServeList(APIPath(path), {}, true);
  r = run({"account", "list"});
  EXPECT_EQ(body(path), (Json{{"page", 1}, {"limit", 20}}));
  EXPECT_FALSE(ParseOutput(r.Stdout)["meta"].contains("count")) << r.Stdout;

  server.Clear();
  r = run({"account", "auth-list", "--user-id", "30002", "--page-size", "0"});
  EXPECT_EQ(body("/quendal/rest/v1/erp/user/stores"), (Json{{"page", 1}, {"limit", 20}, {"userId", "30002"}}));
}

TEST_F(AccountE2E, TagShortcutsFetchAMissingUserIdOnceAndSaveIt) {
  writeProfile("");
  server.Respond(APIPath("/app/builtin/company"),
                 fakes::Raw(200, R"({"code":"0","msg":"success","data":{"companyId":"10001","userId":"30777"}})"));
  const std::string add = "/quendal/rest/v1/store-tag/add";
  server.Respond(APIPath(add), fakes::Success(Json{{"id", 60009}, {"tagName", "大促"}}));
  RunResult r = run({"account", "tag-create", "--name", "大促"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "✓ 标签已创建\n");
  EXPECT_EQ(ParseOutput(r.Stdout)["data"], (Json{{"id", 60009}, {"tagName", "大促"}}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/app/builtin/company", add}));
  EXPECT_EQ(body(add), (Json{{"tagName", "大促"}, {"userId", "30777"}}));
  EXPECT_EQ(profileFile()["profiles"]["default"]["userId"], "30777");

  // The saved id is used from now on; the listing never needs one.
  server.Clear();
  run({"account", "tag-create", "--name", "大促"});
  run({"account", "tag-list"});
  EXPECT_EQ(paths(), (std::vector<std::string>{add, "/quendal/rest/v1/erp/tag/list"}));
  EXPECT_EQ(body("/quendal/rest/v1/erp/tag/list"), Json::object());
}

TEST_F(AccountE2E, TagShortcutFailsBeforeItsRequestWhenNoUserIdComesBack) {
  writeProfile("");
  server.Respond(APIPath("/app/builtin/company"), fakes::Raw(200, R"({"code":"0","data":{"companyId":"10001"}})"));
  RunResult r = run({"account", "tag-bind", "--tag-id", "t", "--store-id", "s"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Stderr.find("服务端未返回 userId，请联系管理员"), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stderr.find("✓"), std::string::npos);
  EXPECT_EQ(paths(), std::vector<std::string>{"/app/builtin/company"});
}

TEST_F(AccountE2E, FailedWriteWritesNoSuccessLine) {
  server.Respond(APIPath("/quendal/rest/v1/store-tag/clear"), fakes::BusinessRefusal(5005, "标签不存在"));
  RunResult r = run({"account", "tag-clear", "--store-id", "s1"});
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_EQ(r.Stderr.find("✓"), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
}

}  // namespace
}  // namespace e2e

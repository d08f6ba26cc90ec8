// The device group run as a user would, against the fake platform.
#include <gtest/gtest.h>

#include "e2e/service_fixture.h"

namespace e2e {
namespace {

using base::Json;
using fakes::APIPath;

constexpr const char* kAddCustom = "/quendal/rest/v1/erp/ip/self/add/new";
constexpr const char* kEdit = "/quendal/rest/v1/erp/ip/self/edit/new";

using DeviceE2E = ServiceE2E;

TEST_F(DeviceE2E, AddCustomBuildsTheWholeBody) {
  server.Respond(APIPath(kAddCustom), fakes::Success(Json{{"id", 900001}}));
  const std::vector<std::string> base = {"device", "add-custom", "--name", "美国", "--addr", "1.2.3.4", "--port", "8080"};
  struct Case {
    std::vector<std::string> extra;
    Json proxy;
    Json top;  // defyWarning and base
  };
  const Json plainBase = {{"deviceName", "美国"}, {"isDynamic", false}};
  const std::vector<Case> cases = {
      {{"--proxy-type", "socks5", "--proxy-user", "u"},
       {{"type", 2}, {"addr", "1.2.3.4"}, {"port", 8080}, {"username", "u"}, {"passwd", ""}, {"isSetAccount", 1}},
       {{"defyWarning", 1}, {"base", plainBase}}},
      {{"--proxy-type", "ssl", "--proxy-pass", "secret", "--dynamic", "--defy-warning", "0"},
       {{"type", 4}, {"addr", "1.2.3.4"}, {"port", 8080}, {"isSetAccount", 0}},
       {{"defyWarning", 0}, {"base", {{"deviceName", "美国"}, {"isDynamic", true}}}}},
      {{"--proxy-type", "http", "--proxy-user", "u", "--proxy-pass", "p"},
       {{"type", 0}, {"addr", "1.2.3.4"}, {"port", 8080}, {"username", "u"}, {"passwd", "p"}, {"isSetAccount", 1}},
       {{"defyWarning", 1}, {"base", plainBase}}},
  };
  for (const auto& c : cases) {
    server.Clear();
    auto args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "✓ 自有设备已添加\n");
    EXPECT_EQ(ParseOutput(r.Stdout)["data"], (Json{{"id", 900001}}));
    Json want = c.top;
    want["proxy"] = c.proxy;
    EXPECT_EQ(body(kAddCustom), want);
  }
  server.Clear();
  auto args = base;
  args.insert(args.end(), {"--proxy-type", "ftp"});
  RunResult r = run(args);
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Stderr.find("--proxy-type must be one of: http, https, socks5, ssh, ssl"), std::string::npos) << r.Stderr;
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DeviceE2E, UpdateCustomSendsOnlyWhatWasGiven) {
  server.Respond(APIPath(kEdit), fakes::Success(nullptr));
  struct Case {
    std::vector<std::string> extra;
    Json base;
    Json proxy;
  };
  const std::vector<Case> cases = {
      {{}, Json::object(), Json::object()},
      {{"--dynamic=false"}, {{"isDynamic", false}}, Json::object()},
      {{"--proxy-pass", "only"}, Json::object(), Json::object()},
      {{"--name", "", "--port", "0", "--proxy-type", "https", "--proxy-user", "u"},
       {{"deviceName", ""}},
       {{"port", 0}, {"type", 1}, {"username", "u"}, {"passwd", ""}, {"isSetAccount", 1}}},
      {{"--addr", "h", "--proxy-user", "", "--proxy-pass", "p"},
       Json::object(),
       {{"addr", "h"}, {"username", ""}, {"passwd", "p"}, {"isSetAccount", 1}}},
  };
  for (const auto& c : cases) {
    server.Clear();
    std::vector<std::string> args = {"device", "update-custom", "--id", "80001"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(r.Stderr, "✓ 自有设备已更新\n");
    EXPECT_EQ(body(kEdit), (Json{{"proxyId", "80001"}, {"defyWarning", 1}, {"base", c.base}, {"proxy", c.proxy}}));
  }
}

TEST_F(DeviceE2E, UnbindGoesOnAfterAFailureAndEndsWithIt) {
  const std::string path = "/quendal/rest/v1/erp/ip/unbind";
  server.On(APIPath(path), [](const fakes::PlatformRequest& req) {
    if (req.BodyText("storeId") == "s1") return fakes::BusinessRefusal(6007, "店铺未绑定设备");
    return fakes::Success(nullptr);
  });
  RunResult r = run({"device", "unbind", "--store-id", "s1, s2,s3"});
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_EQ(r.Stderr.rfind("✗ 解绑失败 storeId=s1: business error [6007]: 店铺未绑定设备\n"
                           "✓ 已解绑 storeId=s2\n"
                           "✓ 已解绑 storeId=s3\n{",
                           0),
            0u)
      << r.Stderr;
  auto sent = bodies(path);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (Json{{"storeId", "s1"}}));
  EXPECT_EQ(sent[2], (Json{{"storeId", "s3"}}));
}

TEST_F(DeviceE2E, OneRequestWrites) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    Json body;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"auto-renew", "--id", "1, 2"}, "/quendal/rest/v1/erp/ip/renewal", {{"ids", {"1", "2"}}, {"isOpen", 1}},
       "✓ 自动续费已开启 id=1,2\n"},
      {{"auto-renew", "--id", "1", "--enable=false"}, "/quendal/rest/v1/erp/ip/renewal", {{"ids", {"1"}}, {"isOpen", 0}},
       "✓ 自动续费已关闭 id=1\n"},
      {{"bind", "--id", "80001", "--store-id", "s1,,s2"},
       "/quendal/rest/v1/erp/ip/bind",
       {{"proxyId", "80001"}, {"storeIdList", {"s1", "s2"}}},
       "✓ 已绑定 storeId=s1,s2\n"},
      {{"renew", "--id", "8, 9", "--period-id", "2"},
       "/quendal/rest/v1/erp/renew",
       {{"renew", {{"periodId", "2"}, {"ipIds", {"8", "9"}}}}},
       "✓ 续费成功 id=8,9\n"},
      {{"renew", "--id", ",", "--period-id", "2"},
       "/quendal/rest/v1/erp/renew",
       {{"renew", {{"periodId", "2"}, {"ipIds", Json::array()}}}},
       "✓ 续费成功 id=\n"},
  };
  for (const auto& c : cases) {
    server.Clear();
    server.Respond(APIPath(c.path), fakes::Success(nullptr));
    std::vector<std::string> args = {"device"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(r.Stderr, c.line);
    EXPECT_EQ(body(c.path), c.body);
  }
}

TEST_F(DeviceE2E, PurchasePrintsTheOrder) {
  const std::string path = "/quendal/rest/v1/erp/purchase";
  server.Respond(APIPath(path), fakes::Success(Json{{"orderId", "PO1"}}, std::nullopt, "rq-9"));
  RunResult r = run({"device", "purchase", "--plan-id", "pk1", "--period-id", "1"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "✓ 购买成功\n");
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"orderId\": \"PO1\"\n  },\n  \"meta\": {\n"
                      "    \"requestId\": \"rq-9\"\n  }\n}\n");
  EXPECT_EQ(body(path), (Json{{"purchase", {{"packageId", "pk1"}, {"periodId", "1"}, {"num", 1}}}}));

  server.Clear();
  r = run({"device", "purchase", "--plan-id", "pk1", "--period-id", "4", "--count", "3", "--store-id", "s1, s2", "--yes"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(body(path),
            (Json{{"purchase", {{"packageId", "pk1"}, {"periodId", "4"}, {"num", 3}, {"storeIds", {"s1", "s2"}}}}}));
}

TEST_F(DeviceE2E, ListsAndPlans) {
  const std::string page = "/quendal/rest/v1/erp/ip/page";
  server.ServeList(APIPath(page), {Json{{"id", 80001}}, Json{{"id", 80002}}});
  RunResult r = run({"device", "list", "--page-size", "1"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(body(page), (Json{{"page", 1}, {"limit", 1}}));
  EXPECT_EQ(ParseOutput(r.Stdout)["meta"]["count"], 2);

  server.Respond(APIPath("/quendal/rest/v1/erp/package/new"), fakes::Success(Json::array({{{"packageId", "pk1"}}}), 1));
  r = run({"device", "plan-list", "--jq", ".[0].packageId"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "\"pk1\"\n");
  EXPECT_EQ(body("/quendal/rest/v1/erp/package/new"), Json::object());
}

}  // namespace
}  // namespace e2e

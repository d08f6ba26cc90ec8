#include <gtest/gtest.h>

#include <thread>

#include "fakes/platform_fake.h"
#include "internal/net/http.h"
#include "internal/client/client.h"
#include "internal/output/errors.h"

namespace client {
namespace {

using base::Json;

class APIClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.StartError()) << server.StartError().message();
    api.Config.ServerUrl = server.BaseURL();
    api.Config.IsBoss = true;
    api.Config.CompanyId.Plain = "10001";
    api.APIKey = "k-123";
    api.HTTP = std::make_shared<base::http::Client>();
  }
  fakes::PlatformServer server;
  APIClient api;
};

TEST_F(APIClientTest, SendsBearerKeyAndReplacesCallerCompanyId) {
  server.Respond(fakes::APIPath("/x"), fakes::Success(Json{{"a", 1}}, std::nullopt, "rid-9"));
  auto resp = api.Call(base::Context::Background(), "", "/x", Json{{"companyId", "evil"}, {"b", "<&>"}});
  ASSERT_TRUE(resp) << resp.error().message();
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/openapi-router/x");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer k-123");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // Compact, keys sorted, HTML-safe escaping, company id as a string.
  EXPECT_EQ(reqs[0].body, R"({"b":"\u003c\u0026\u003e","companyId":"10001"})");
  ASSERT_TRUE(api.LastMeta);
  EXPECT_EQ(api.LastMeta->RequestID, "rid-9");
}

TEST_F(APIClientTest, NoBodyMeansNoCompanyId) {
  server.Respond(fakes::APIPath("/x"), fakes::Success(Json::array()));
  ASSERT_TRUE(api.Call(base::Context::Background(), "GET", "/x", std::nullopt));
  auto reqs = server.Requests();
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(APIClientTest, BossCheckComesFirstAndSendsNothing) {
  api.Config.IsBoss = false;
  auto resp = api.Call(base::Context::Background(), "", "/x", Json::object());
  ASSERT_FALSE(resp);
  const auto* exit = output::AsExitError(resp.error());
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->Code, 3);
  EXPECT_EQ(exit->Detail->Type, "auth");
  EXPECT_EQ(resp.error().message(), "此操作需要 Boss 权限，当前为成员账号");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(APIClientTest, FailuresByKind) {
  struct Case {
    const char* name;
    fakes::Reply reply;
    int exitCode;  // 0: plain error
    std::string type;
    std::string message;
    std::string requestId;
  } cases[] = {
      {"numeric gateway code", fakes::Raw(200, R"({"code":0,"msg":"m"})"), 5, "gateway", "gateway error []: m", ""},
      {"gateway with sub code", fakes::GatewayRefusal("40001", "bad", "isv.x", "detail", "r1", 403), 5, "gateway",
       "gateway error [40001]: bad (sub: isv.x - detail)", "r1"},
      {"gateway without sub code", fakes::GatewayRefusal("40001", "bad", "", "", "r2"), 5, "gateway",
       "gateway error [40001]: bad", "r2"},
      {"business", fakes::BusinessRefusal(1001, "x", ""), 5, "business", "business error [1001]: x", ""},
      {"http error text body", fakes::HttpError(502, "Bad Gateway"), 0, "", "HTTP 502: Bad Gateway", ""},
      {"http error with ok body", fakes::Raw(500, R"({"code":"0","data":{"ret":0}})"), 0, "", "HTTP 500", ""},
      {"not json", fakes::Raw(200, "<html>"), 0, "", "parse response JSON: ", ""},
      {"truncated", fakes::TruncatedJson(), 0, "", "parse response JSON: ", ""},
      {"array body", fakes::Raw(200, "[1,2]"), 0, "", "parse response JSON: ", ""},
      {"deep nesting", fakes::Raw(200, std::string(20000, '[') + std::string(20000, ']')), 0, "",
       "parse response JSON: exceeded max depth", ""},
  };
  for (auto& c : cases) {
    server.Respond(fakes::APIPath("/f"), c.reply);
    auto resp = api.Call(base::Context::Background(), "", "/f", Json::object());
    ASSERT_FALSE(resp) << c.name;
    const auto* exit = output::AsExitError(resp.error());
    if (c.exitCode == 0) {
      EXPECT_EQ(exit, nullptr) << c.name;
      EXPECT_EQ(resp.error().message().rfind(c.message, 0), 0u) << c.name << ": " << resp.error().message();
      continue;
    }
    ASSERT_NE(exit, nullptr) << c.name;
    EXPECT_EQ(exit->Code, c.exitCode) << c.name;
    EXPECT_EQ(exit->Detail->Type, c.type) << c.name;
    EXPECT_EQ(exit->Detail->Message, c.message) << c.name;
    EXPECT_EQ(exit->Detail->RequestID, c.requestId) << c.name;
    if (c.type == "business") {
      EXPECT_EQ(exit->Detail->Code, 1001) << c.name;
    }
  }
}

// An error page is quoted by its start and its size, cut between characters.
TEST_F(APIClientTest, LongErrorBodyIsQuotedByItsStartAndSize) {
  const std::string page = "<html>" + std::string(3'000'000, 'x');
  server.Respond(fakes::APIPath("/f"), fakes::HttpError(502, page));
  auto resp = api.Call(base::Context::Background(), "", "/f", Json::object());
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "HTTP 502: " + page.substr(0, 256) + "… (3000006 bytes)");

  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "错";  // 300 bytes: the 86th character straddles byte 256
  server.Respond(fakes::APIPath("/f"), fakes::HttpError(503, wide));
  resp = api.Call(base::Context::Background(), "", "/f", Json::object());
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().message(), "HTTP 503: " + wide.substr(0, 255) + "… (300 bytes)");
}

TEST_F(APIClientTest, TransportFailureIsPlain) {
  api.Config.ServerUrl = "http://127.0.0.1:1";
  auto resp = api.Call(base::Context::Background(), "", "/x", Json::object());
  ASSERT_FALSE(resp);
  EXPECT_EQ(output::AsExitError(resp.error()), nullptr);
  EXPECT_EQ(resp.error().message().rfind("http request failed: ", 0), 0u) << resp.error().message();
}

TEST(Extract, PayloadAndMetaRules) {
  struct Case {
    const char* name;
    const char* resp;
    const char* payload;
    std::int64_t count;
    const char* requestId;  // nullptr: no meta
  } cases[] = {
      {"list with count", R"({"code":"0","request_id":"r","data":{"ret":0,"data":[1,2],"count":57}})", "[1,2]", 57,
       "r"},
      {"count zero creates meta", R"({"code":"0","data":{"ret":0,"data":[],"count":0}})", "[]", 0, ""},
      {"no data object", R"({"code":"0","x":1})", R"({"code":"0","x":1})", 0, nullptr},
      {"null inner data", R"({"code":"0","data":{"ret":0,"data":null}})", R"({"data":null,"ret":0})", 0, nullptr},
      {"requestId fallback", R"({"code":"0","request_id":"","requestId":"q","data":{"data":1}})", "1", 0, "q"},
  };
  for (const auto& c : cases) {
    auto [payload, meta] = ExtractBusinessDataWithMeta(Json::parse(c.resp));
    EXPECT_EQ(payload, Json::parse(c.payload)) << c.name;
    if (c.requestId == nullptr) {
      EXPECT_FALSE(meta) << c.name;
      continue;
    }
    ASSERT_TRUE(meta) << c.name;
    EXPECT_EQ(meta->Count, c.count) << c.name;
    EXPECT_EQ(meta->RequestID, c.requestId) << c.name;
  }
  EXPECT_EQ(ExtractBusinessData(Json::parse(cases[0].resp)).second, 57);
}

std::vector<Json> records(int n) {
  std::vector<Json> out;
  for (int i = 1; i <= n; ++i) out.push_back(Json{{"id", 1234560 + i}, {"name", "员工" + std::to_string(i)}});
  return out;
}

TEST_F(APIClientTest, PagingStopsAtCountOrLimit) {
  server.ServeList(fakes::APIPath("/list"), records(45));
  auto all = api.PaginateByPage(base::Context::Background(), "", "/list", std::nullopt, 20, 0,
                                std::chrono::milliseconds(0));
  ASSERT_FALSE(all.err) << all.err.message();
  EXPECT_EQ(all.count, 45u);
  EXPECT_EQ(all.Records().size(), 45u);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i].json["page"], i + 1);
    EXPECT_EQ(reqs[i].json["limit"], 20);
    EXPECT_EQ(reqs[i].json["companyId"], "10001");
  }
  server.Clear();
  auto two = api.PaginateByPage(base::Context::Background(), "", "/list", std::nullopt, 20, 2,
                                std::chrono::milliseconds(0));
  ASSERT_FALSE(two.err);
  EXPECT_EQ(two.count, 40u);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(APIClientTest, PagingWithoutCountFetchesOnePageAndEmptyIsAbsent) {
  server.ServeList(fakes::APIPath("/nocount"), records(45), false);
  auto r = api.PaginateByPage(base::Context::Background(), "", "/nocount", std::nullopt, 20, 0,
                              std::chrono::milliseconds(0));
  EXPECT_EQ(r.count, 20u);
  EXPECT_EQ(server.Requests().size(), 1u);
  server.ServeList(fakes::APIPath("/empty"), {});
  auto e = api.PaginateByPage(base::Context::Background(), "", "/empty", std::nullopt, 20, 0,
                              std::chrono::milliseconds(0));
  EXPECT_FALSE(e.err);
  EXPECT_EQ(e.count, 0u);
  EXPECT_TRUE(e.Records().isNull());
}

TEST_F(APIClientTest, PagingDelayIsInterruptedByCancellation) {
  server.ServeList(fakes::APIPath("/list"), records(45));
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto r = api.PaginateByPage(ctx, "", "/list", std::nullopt, 20, 0, std::chrono::seconds(30));
  canceller.join();
  EXPECT_TRUE(r.err.Is(base::Context::Canceled()));
  EXPECT_EQ(r.count, 20u);
}

TEST_F(APIClientTest, PagingErrorKeepsCollectedRecords) {
  int calls = 0;
  server.On(fakes::APIPath("/flaky"), [&](const fakes::PlatformRequest& req) {
    if (++calls == 2) return fakes::BusinessRefusal(7, "boom");
    return fakes::Success(fakes::PageOf(records(45), req.json), 45);
  });
  auto r = api.PaginateByPage(base::Context::Background(), "", "/flaky", std::nullopt, 20, 0,
                              std::chrono::milliseconds(0));
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.count, 20u);
}

}  // namespace
}  // namespace client

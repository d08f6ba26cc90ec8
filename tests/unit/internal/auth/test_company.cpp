// The gateway's company query against the loopback platform fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/platform_fake.h"
#include "internal/auth/company.h"
#include "internal/base/clock.h"
#include "internal/net/http.h"
#include "internal/output/errors.h"

namespace auth {
namespace {

class CompanyQuery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(server.StartError()); }
  base::Result<CompanyInfo> fetch() {
    return FetchCompanyInfo(client, *base::RealClock(), server.BaseURL() + "/openapi-router", "k-1");
  }
  fakes::PlatformServer server;
  base::http::Client client;
  const std::string path = fakes::APIPath("/app/builtin/company");
};

TEST_F(CompanyQuery, RepliesGiveIdsAsWritten) {
  struct Case {
    int status;
    std::string body;
    std::string companyId, userId;
  };
  const std::vector<Case> cases = {
      {200, R"({"code":"0","data":{"companyId":"678","userId":12345}})", "678", "12345"},
      {200, R"({"code":0,"data":{"companyId":123456789012345678901234,"userId":"u"}})", "123456789012345678901234",
       "u"},
      {200, R"({"code":"0","data":{"companyId":1.50,"userId":null}})", "1.50", ""},
      {200, R"({"code":"0","data":null})", "", ""},
      {500, R"({"code":"0","data":{"companyId":"1","userId":"2"}})", "1", "2"},  // status is not looked at
  };
  for (const auto& c : cases) {
    server.Respond(path, fakes::Raw(c.status, c.body));
    auto info = fetch();
    ASSERT_TRUE(info.has_value()) << c.body << ": " << info.error().message();
    EXPECT_EQ(info->CompanyId, c.companyId) << c.body;
    EXPECT_EQ(info->UserId, c.userId) << c.body;
  }
  auto req = server.RequestsTo(path).at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.Header("Authorization"), "Bearer k-1");
  EXPECT_EQ(req.body, "");
}

TEST_F(CompanyQuery, Failures) {
  struct Case {
    std::string body;
    std::string message;
    std::string type;  // ExitError type, "" for a plain error
  };
  const std::vector<Case> cases = {
      {R"({"code":"40001","msg":"bad","sub_code":"s1","sub_msg":"sm","requestId":"r-1"})",
       "gateway error [40001]: bad (sub: s1 - sm)", "gateway"},
      {R"({"msg":"no code"})", "gateway error []: no code", "gateway"},
      {R"({"code":true})", "parse company response code: unexpected JSON scalar type boolean", ""},
      {R"({"code":"0","data":{"userId":{}}})", "parse userId: unexpected JSON scalar type object", ""},
      {R"({"code":"0","data":{"companyId":[1]}})", "parse companyId: unexpected JSON scalar type array", ""},
  };
  for (const auto& c : cases) {
    server.Respond(path, fakes::Raw(200, c.body));
    auto info = fetch();
    ASSERT_FALSE(info.has_value()) << c.body;
    EXPECT_EQ(info.error().message(), c.message);
    const output::ExitError* exit = output::AsExitError(info.error());
    EXPECT_EQ(exit != nullptr && exit->Detail ? exit->Detail->Type : "", c.type) << c.body;
  }
  server.Respond(path, fakes::Raw(200, R"({"code":"9","request_id":"r-2"})"));
  auto refused = fetch();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(output::AsExitError(refused.error())->Detail->RequestID, "r-2");

  server.Respond(path, fakes::TruncatedJson());
  auto broken = fetch();
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message().rfind("parse company response: ", 0), 0u) << broken.error().message();
}

TEST(CompanyQueryTransport, FailureIsWrapped) {
  base::http::Client client;
  auto info = FetchCompanyInfo(client, *base::RealClock(), "http://127.0.0.1:1/openapi-router", "k");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message().rfind("fetch company info: ", 0), 0u) << info.error().message();
}

}  // namespace
}  // namespace auth

// The clients that follow the environment's proxy settings: the login-state
// query, the user-id lookup and telemetry. Loopback is never proxied.
#include <gtest/gtest.h>

#include "fakes/proxy_fake.h"
#include "internal/auth/local_client.h"
#include "internal/net/http.h"
#include "internal/core/env.h"
#include "internal/telemetry/report.h"

namespace auth {
namespace {

using Vars = std::map<std::string, std::string>;

// Builds a variable lookup from a map, so the rules can be tested without changing the real
// process environment. The closure owns the map, and a missing name gives nullopt rather than an
// empty string.
std::function<std::optional<std::string>(std::string_view)> getter(Vars vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyChoice, EnvironmentRulesTable) {
  struct Case {
    const char* url;
    Vars vars;
    const char* proxy;
  };
  const Vars both = {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "https://s:2"}};
  const std::vector<Case> cases = {
      {"http://api.example/x", both, "http://p:1"},
      {"https://api.example/x", both, "https://s:2"},
      {"http://api.example/x", {{"http_proxy", "p:3"}}, "http://p:3"},  // scheme added
      {"http://api.example/x", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http://up:1"},
      {"https://api.example/x", {{"HTTP_PROXY", "http://p:1"}}, ""},
      {"http://127.0.0.1:9480/login/state", both, ""},
      {"http://localhost:8080/", both, ""},
      {"http://[::1]:8080/", both, ""},
      {"http://127.8.9.1/", both, ""},
      {"http://api.example/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "other.example, api.example"}}, ""},
      {"http://a.api.example/", {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", ".api.example"}}, ""},
      {"http://a.api.example/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "api.example"}}, ""},
      {"http://xapi.example/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "api.example"}}, "http://p:1"},
      {"http://api.example:8080/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "api.example:9090"}}, "http://p:1"},
      {"http://api.example:8080/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "api.example:8080"}}, ""},
      {"http://api.example/", {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, ""},
      {"http://api.example/", {}, ""},
  };
  for (const Case& c : cases) {
    // An empty string means a direct connection.
    EXPECT_EQ(base::http::ProxyForURL(c.url, getter(c.vars)), c.proxy) << c.url;
  }
}

// The proxy answers as the desktop client and the collector would.
class ThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(proxy.StartError()); }
  fakes::ProxyFake proxy{[](const fakes::HttpRequest& req) {
    // A proxied plain HTTP request carries the full URL as its target, so the path is matched at
    // the end.
    if (req.target.ends_with("/login/state")) {
      return fakes::HttpResponse{.body = R"({"data":{"user_id":7,"username":"via-proxy"}})"};
    }
    return fakes::HttpResponse{.body = "{}"};
  }};
};

TEST_F(ThroughProxy, LoginStateQueryFollowsTheEnvironment) {
  auto env = core::NewTestEnv({{"HTTP_PROXY", proxy.URL()}});
  // The host need not resolve: the client hands the full URL to the proxy, so the answer
  // "via-proxy" shows which way the request went.
  env->Addr.LoginStateURL = "http://client.example:9480";
  auto st = CheckLocalLoginState(nullptr, *env);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(st->UserName, "via-proxy");
  EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"http://client.example:9480/login/state"});

  // The fixed loopback address is reached directly: nothing listens there.
  env->Addr.LoginStateURL = "http://127.0.0.1:1";
  EXPECT_FALSE(CheckLocalLoginState(nullptr, *env).has_value());
  // Still only the target from the first query, so the failed loopback call did not reach the
  // proxy.
  EXPECT_EQ(proxy.Targets().size(), 1u);
}

TEST_F(ThroughProxy, DefaultClientAndTelemetryFollowTheEnvironment) {
  auto env = core::NewTestEnv({{"HTTP_PROXY", proxy.URL()}});
  auto client = NewDefaultClient(*env, std::chrono::seconds(15));
  base::http::Request req;
  req.url = "http://api.example/openapi-router/app/builtin/company";
  ASSERT_TRUE(client->RoundTrip(req).has_value());

  env->Addr.TelemetryURL = "http://collector.example/v1/events";
  telemetry::Event ev;
  // The result of reporting is not looked at here; the proof that the event was sent is its URL in
  // the proxy's list below.
  telemetry::Report(*env, ev);
  // Compared in order: the client's request comes first, then telemetry, and nothing else went
  // through the proxy.
  EXPECT_EQ(proxy.Targets(), (std::vector<std::string>{"http://api.example/openapi-router/app/builtin/company",
                                                        "http://collector.example/v1/events"}));
}

}  // namespace
}  // namespace auth

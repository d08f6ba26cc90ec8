#include "internal/cmdutil/transport.h"

#include <gtest/gtest.h>

#include "fakes/loopback_server.h"

namespace cmdutil {
namespace {

class UserAgentTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.get_header_value("User-Agent"), "text/plain");
    });
    ASSERT_TRUE(server_.Start());
  }
  fakes::LoopbackServer server_;
  userAgentTransport transport_{"9.8.7", std::make_shared<base::http::Client>()};
};

TEST_F(UserAgentTransportTest, StampsACopyAndReplacesTheCallersValue) {
  for (bool callerSetsOne : {false, true}) {
    base::http::Request req;
    req.url = server_.URL("/ua");
    if (callerSetsOne) req.headers = {{"user-agent", "curl/8"}, {"X-Trace", "1"}};
    const auto before = req.headers;

    auto res = transport_.RoundTrip(req);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->status, 201);  // the base transport's response, unchanged
    EXPECT_EQ(res->body, "plovex-cli/9.8.7");
    auto seen = server_.Requests().back();
    EXPECT_EQ(seen.HeaderCount("User-Agent"), 1u);
    if (callerSetsOne) {
      EXPECT_EQ(seen.Header("X-Trace"), "1");
    }
    EXPECT_EQ(req.headers, before);  // the caller's request is untouched
  }
}

TEST_F(UserAgentTransportTest, KeepsTheCallersContextAndErrors) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  base::http::Request req;
  req.url = server_.URL("/ua");
  req.ctx = ctx;
  auto res = transport_.RoundTrip(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(base::Context::Canceled()));
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace cmdutil

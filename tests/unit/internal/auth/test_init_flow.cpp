// The browser sign-in flow and its poll loop, on the fake clock against the
// loopback portal fake.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "fakes/login_state_fake.h"
#include "fakes/platform_fake.h"
#include "fakes/platform_model.h"
#include "internal/auth/init_flow.h"
#include "internal/base/clock.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/core/env.h"
#include "internal/output/errors.h"

namespace auth {
namespace {

using fakes::PortalPath;
using fakes::Raw;

// A portal whose poll answers come from a script (the last one repeats).
class PollLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.StartError());
    env = core::NewTestEnv({}, clock);
    server.On(PortalPath("/app/cli/poll"), [this](const fakes::PlatformRequest&) {
      std::lock_guard<std::mutex> lk(mu);
      // Copied before the pop, which destroys the front element. The last reply is never popped,
      // so front() stays valid once answers() has supplied at least one; call answers() before
      // run().
      fakes::Reply r = script.front();
      if (script.size() > 1) script.pop_front();
      return r;
    });
  }
  // Replaces the whole script without taking mu, so use it only between runs.
  void answers(std::vector<fakes::Reply> replies) { script.assign(replies.begin(), replies.end()); }
  base::Result<PollReply> run() {
    return pollForAPIKey(*env, base::Context::Background(), client, portal(), "req-1", out);
  }
  std::string portal() const { return server.BaseURL() + "/rest/sop-portal"; }
  size_t polls() { return server.RequestsTo(PortalPath("/app/cli/poll")).size(); }

  // The script and its mutex are declared before the server and so destroyed after it; the handler
  // stored in the server uses both.
  std::mutex mu;
  std::deque<fakes::Reply> script;
  fakes::PlatformServer server;
  base::http::Client client;
  // Shared with env, so a test that moves this clock moves the time the poll loop sees.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<core::Env> env;
  base::StringWriter out;
};

fakes::Reply pending() { return Raw(200, R"({"auditStatus":0})"); }
fakes::Reply broken() { return Raw(500, "oops"); }

TEST_F(PollLoop, OutcomesTable) {
  struct Case {
    std::string reply;
    std::string failure;  // empty: approved
  };
  // The expiry flags are checked ahead of the approval: both first rows carry status 1 and a key
  // and still fail. The expired text tells the user to rerun config init, unlike the connector's
  // wording for the same reply.
  const std::vector<Case> cases = {
      {R"({"expired":true,"auditStatus":1,"apiKey":"k"})", "请求已过期，请重新运行 config init"},
      {R"({"keyExpired":true,"auditStatus":1,"apiKey":"k"})", "密钥已过期，请联系 Boss 续期后重试"},
      {R"({"auditStatus":2})", "应用申请被驳回，请联系 Boss 后重试"},
      {R"({"auditStatus":3,"apiKey":null})", "应用已被禁用，请联系 Boss 启用后重试"},
      {R"({"auditStatus":1,"apiKey":"  "})", ""},  // accepted here, as sent
      {R"({"auditStatus":1,"apiKey":"k-9","userId":"123","companyId":4560000000000000001})", ""},
  };
  // Lets sleeps on the fake clock finish by themselves; otherwise a loop that went to sleep would
  // wait for someone to move the clock.
  clock->SetAutoAdvance(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    answers({Raw(200, c.reply)});
    auto r = run();
    if (c.failure.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      // Only the presence of a key is checked, because a blank one is also accepted in this flow.
      EXPECT_TRUE(r->APIKey.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.failure);
      EXPECT_EQ(output::AsExitError(r.error()), nullptr);  // plain errors, exit status 1
    }
  }
  // The script still holds the reply of the last row, as a final reply is never popped, so this
  // run repeats it and its fields can be checked.
  auto r = run();
  EXPECT_EQ(r->UserId, "123");
  // The number is far above 2^53 and a double cannot hold it exactly, so its digits must reach the
  // text without passing through floating point.
  EXPECT_EQ(r->CompanyId, "4560000000000000001");  // never rounded
  auto sent = server.RequestsTo(PortalPath("/app/cli/poll")).back();
  EXPECT_EQ(sent.body, R"({"cliRequestId":"req-1"})");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
}

TEST_F(PollLoop, PendingProgressLineCountsTheWaitEveryTenSeconds) {
  clock->SetAutoAdvance(true);
  // Fourteen pending answers and then the key make fifteen polls with fourteen waits of 10 s
  // between them, which gives the 140 s checked below.
  std::vector<fakes::Reply> replies(14, pending());
  replies.push_back(Raw(200, R"({"auditStatus":1,"apiKey":"k"})"));
  answers(replies);
  auto start = clock->Now();
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(clock->Now() - start, std::chrono::seconds(140));
  const std::string text = out.str();
  // Each progress piece starts with \r to overwrite the one before it, and the first appears at 0
  // s, straight after the first poll.
  EXPECT_TRUE(text.starts_with("\r⏳ 等待中... 已等待 0s  \r⏳ 等待中... 已等待 10s  ")) << text;
  // The last pending answer comes at 130 s, shown as 2m10s. The poll at 140 s brings the key, so
  // it prints no waiting time, only the line break and the approval.
  EXPECT_NE(text.find("\r⏳ 等待中... 已等待 2m10s  \n✓ 审核已通过\n"), std::string::npos) << text;
}

TEST_F(PollLoop, FailuresInARow) {
  clock->SetAutoAdvance(true);
  // Four failures, then a pending answer resets the count.
  answers({broken(), broken(), broken(), broken(), pending(), broken(), broken(), broken(), broken(),
           Raw(200, R"({"auditStatus":1,"apiKey":"k"})")});
  ASSERT_TRUE(run().has_value());
  // 4 failures + 1 pending + 4 failures + 1 approval = 10 polls. Eight failures in total do not
  // end the loop, because no five of them are in a row.
  EXPECT_EQ(polls(), 10u);

  // polls() counts recorded requests, so the ten above must be dropped before exactly five can be
  // expected.
  server.Clear();
  answers({broken()});
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "轮询失败（连续 5 次错误）: poll returned HTTP 500");
  EXPECT_EQ(polls(), 5u);

  // An unreadable body counts as a failure just like a bad status, even with HTTP 200. The final
  // message ends with the error of the last attempt.
  answers({Raw(200, R"({"userId":"abc"})")});
  r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("轮询失败（连续 5 次错误）: parse poll response: ")) << r.error().message();
}

TEST_F(PollLoop, GivesUpAfterAnHour) {
  clock->SetAutoAdvance(true);
  answers({pending()});
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "等待超时（1 小时），请重新运行 config init");
  // 3600 s / 10 s is 360 waits, plus the poll made before the first wait.
  EXPECT_EQ(polls(), 361u);  // at 0 s, 10 s, ... and exactly at the hour
}

TEST_F(PollLoop, CancellationEndsTheWaitAtOnce) {
  // Auto-advance stays off here, so the loop remains in its first sleep until the cancellation
  // wakes it.
  answers({pending()});
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Result<PollReply> r;
  // The init capture gives the closure its own copy of ctx, since a structured binding could not
  // be captured directly before C++20. The result r is shared by reference and may be read only
  // after the join.
  std::thread loop([&, ctx = ctx] { r = pollForAPIKey(*env, ctx, client, portal(), "req-1", out); });
  // Waiting for the sleeper makes sure that the first poll is over, so the cancellation hits the
  // wait and not a request in flight. Without this the poll count of 1 would depend on timing.
  ASSERT_TRUE(clock->WaitForPending(1));  // asleep for 10 s on the fake clock
  cancel();
  loop.join();  // without the clock moving
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "操作已取消");
  EXPECT_EQ(polls(), 1u);
}

// Runs the whole sign-in against two loopback servers: one answers as the portal through the
// model, the other as the desktop client's login state. The flow and the tests share one fake
// clock.
class BrowserFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.StartError());
    ASSERT_FALSE(login.StartError());
    model.Install(server);
    env = core::NewTestEnv({}, clock);
    env->Addr.LoginStateURL = login.BaseURL();
    // Must equal the origin given to the login fake below, or the query reads as nobody signed in
    // and the flow stops before it registers.
    env->Addr.LoginOrigin = "https://login.example";
  }
  // Runs the flow on its own thread, moving the fake clock 10 s after each of
  // the first `sleeps` polls once the flow sleeps (the login-state query's
  // own limit must not be moved past, so the clock is not auto-advanced).
  base::Result<ConfigInitResult> run(int sleeps = 0) {
    base::Result<ConfigInitResult> r;
    std::thread flow([&] {
      r = RunBrowserCreateFlow(*env, base::Context::Background(), client, server.BaseURL() + "/rest/sop-portal",
                               "https://open.example", out);
    });
    for (int i = 1; i <= sleeps; ++i) {
      // This limit is in real time, so a flow that ends early or never polls cannot hang the test.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Waits for poll number i before looking for a sleeper. A sleeper seen earlier could be the
      // time limit of the login-state query, and advancing the clock would then make that query
      // time out.
      while (server.RequestsTo(PortalPath("/app/cli/poll")).size() < static_cast<size_t>(i) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // The poll has been recorded but the flow may not be asleep yet; advancing too soon would
      // move the clock before the 10 s wait starts. If no sleeper turns up, the loop stops and the
      // join below still runs.
      if (!clock->WaitForPending(1)) break;
      clock->Advance(std::chrono::seconds(10));
    }
    flow.join();
    return r;
  }

  // With signInPolls = 2 two polls stay pending and the third gets the key, which is why the
  // successful test calls run(2): one 10 s step after each pending answer.
  fakes::PlatformModel model{{.staffCount = 5, .signInPolls = 2}};
  fakes::PlatformServer server;
  fakes::LoginStateServer login{{.origin = "https://login.example", .userId = "30001", .username = "boss"}};
  base::http::Client client;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<core::Env> env;
  base::StringWriter out;
};

TEST_F(BrowserFlow, RegistersWithTheLocalUserAndWaitsForTheKey) {
  auto r = run(2);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->UserId, "30001");
  EXPECT_EQ(r->CompanyId, "10001");
  EXPECT_TRUE(r->IsBoss);
  ASSERT_EQ(model.IssuedKeys().size(), 1u);
  EXPECT_EQ(r->APIKey, model.IssuedKeys()[0]);

  auto init = server.RequestsTo(PortalPath("/app/cli/init"));
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].method, "POST");
  EXPECT_EQ(init[0].body, "");
  EXPECT_EQ(init[0].Header("Content-Type"), "");  // no body, no extra headers
  // Takes the 36 characters after the parameter name, the length of a UUID in text form. The next
  // line rebuilds the full query from them, so an id of another length fails there.
  const std::string id = init[0].query.substr(std::string("cliRequestId=").size(), 36);
  EXPECT_EQ(init[0].query, "cliRequestId=" + id + "&userId=30001");
  // The full output is compared to fix the order of the steps: local user, link, warning,
  // progress, approval, company. The company id 10001 is printed with its middle digit masked, as
  // 10*01.
  EXPECT_EQ(out.str(),
            "✓ 客户端已登录：boss\n"
            "\n请在浏览器中打开以下链接完成应用创建:\n\n  https://open.example/memberAuth?cliRequestId=" +
                id +
                "&from=cli\n\n"
                "⚠ 此链接仅限本人使用，请勿转发给他人\n\n"
                "⏳ 等待应用创建及审核... (按 Ctrl+C 取消)\n"
                "\r⏳ 等待中... 已等待 0s  \r⏳ 等待中... 已等待 10s  \n✓ 审核已通过\n"
                "✓ 企业 ID: 10*01\n");
}

TEST_F(BrowserFlow, NeedsTheDesktopClientSignedIn) {
  login.SetSignedIn(false);
  auto r = run();
  ASSERT_FALSE(r.has_value());
  const output::ExitError* x = output::AsExitError(r.error());
  ASSERT_NE(x, nullptr);
  // Unlike the plain errors of the poll loop, a missing sign-in carries its own exit code and the
  // type "auth".
  EXPECT_EQ(x->Code, 3);
  EXPECT_EQ(x->Detail->Type, "auth");
  EXPECT_EQ(r.error().message(), "Plovex客户端未登录，请先启动并登录后再执行初始化");
  // The local user is looked up before registration, so the portal sees no request from a flow
  // that stops here.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(BrowserFlow, RegistrationRefused) {
  server.Respond(PortalPath("/app/cli/init"), Raw(201, "{}"));
  auto r = run();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "注册请求失败: init returned HTTP 201");
  // A refused registration ends the flow before the poll loop starts, so run() needs no clock
  // steps.
  EXPECT_TRUE(server.RequestsTo(PortalPath("/app/cli/poll")).empty());
}

TEST(ManualFlow, ChecksTheKeyWithTheUserQuery) {
  fakes::PlatformModel model{{.staffCount = 5}};
  fakes::PlatformServer server;
  ASSERT_FALSE(server.StartError());
  model.Install(server);
  auto env = core::NewTestEnv();
  base::http::Client client;
  base::StringWriter out;
  auto r = RunManualKeyFlow(*env, client, server.BaseURL() + "/rest/sop-portal", " demo-\\key \n", out);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->APIKey, "demo-key");
  EXPECT_EQ(r->UserId, "30001");
  EXPECT_TRUE(r->IsBoss);
  EXPECT_EQ(out.str(), "⏳ 正在获取用户信息...\n✓ 企业 ID: 10*01\n");

  // A key the portal model does not accept ends with exit code 3, the same code as a missing
  // desktop sign-in.
  auto bad = RunManualKeyFlow(*env, client, server.BaseURL() + "/rest/sop-portal", "nope", out);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(output::AsExitError(bad.error())->Code, 3);
}

}  // namespace
}  // namespace auth

// The portal's key queries and the desktop client's login state, against
// loopback fakes: the body decides, never the HTTP status.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/login_state_fake.h"
#include "fakes/platform_fake.h"
#include "internal/auth/cli_terminals.h"
#include "internal/auth/cli_user.h"
#include "internal/auth/local_client.h"
#include "internal/auth/terminal_status.h"
#include "internal/base/clock.h"
#include "internal/net/http.h"
#include "internal/core/env.h"
#include "internal/output/errors.h"

namespace auth {
namespace {

using fakes::PortalPath;
using fakes::Raw;

class PortalQueries : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(server.StartError()); }
  std::string portal() const { return server.BaseURL() + "/rest/sop-portal"; }

  fakes::PlatformServer server;
  base::http::Client client;
  // Stands still unless a test moves it, so the request time limit cannot fire in the table tests
  // however slow the machine is.
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
};

// What a failure looks like: its message and exit status (0 for a plain error).
struct Outcome {
  std::string message;
  int exitCode = 0;
};

// AsExitError gives null for a plain error, which is mapped to 0 here. That 0 only marks "no
// special code"; it is not the status the program would exit with.
Outcome outcomeOf(const base::Error& e) {
  const output::ExitError* x = output::AsExitError(e);
  return {e.message(), x != nullptr ? x->Code : 0};
}

TEST_F(PortalQueries, UserRepliesTable) {
  struct Case {
    int status;
    std::string body;
    std::string userId, companyId, username;
    // Empty when the reply says nothing about it, which is kept apart from an explicit false.
    std::optional<bool> isBoss;
    Outcome failure;  // empty message: success expected
  };
  // Fields are looked up at the top level first and then in data. A null at the top counts as
  // absent, so "u1" is taken from data, but 0 and false are real values and win. 9007199254740993
  // is 2^53 + 1, which a double would round, so the id must keep its digits. A missing status is
  // an error even when userId is there.
  const std::vector<Case> cases = {
      {200, R"({"status":"ok","data":{"userId":12345,"companyId":"678","username":"a"}})", "12345", "678", "a",
       std::nullopt, {}},
      {200, R"({"status":"ok","userId":null,"data":{"userId":"u1","isBoss":true}})", "u1", "", "", true, {}},
      {200, R"({"status":"ok","userId":0,"isBoss":false,"data":{"userId":"u1","isBoss":true}})", "0", "", "", false,
       {}},
      {200, R"({"data":{"status":"ok","userId":9007199254740993}})", "9007199254740993", "", "", std::nullopt, {}},
      {200, R"({"status":"ok"})", "", "", "", std::nullopt, {"解析用户信息失败: 缺少 userId"}},
      {200, R"({"userId":1})", "", "", "", std::nullopt, {"解析用户信息失败: 缺少状态"}},
      {500, R"({"status":"key_invalid"})", "", "", "", std::nullopt, {"API Key 无效或不存在", 3}},
      {200, R"({"status":"key_expired"})", "", "", "", std::nullopt, {"密钥已过期，请联系 Boss 续期后重试", 3}},
      {403, R"({"status":"key_disabled"})", "", "", "", std::nullopt, {"API Key 已禁用", 3}},
      {200, R"({"status":"not_member_app"})", "", "", "", std::nullopt,
       {"当前 API Key 不是用户应用密钥，请使用用户应用的 API Key", 3}},
      {200, R"({"status":"frozen"})", "", "", "", std::nullopt, {"获取用户信息失败: 未知状态 frozen"}},
      {502, "<html>bad gateway</html>", "", "", "", std::nullopt, {"解析用户信息失败: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Replaces the reply of the row before. The HTTP status varies on purpose: 500 with
    // key_invalid must give the key error, not a transport error.
    server.Respond(PortalPath("/app/cli/user"), Raw(c.status, c.body));
    auto user = FetchCLIUser(client, *clock, portal(), "k-1");
    if (c.failure.message.empty()) {
      ASSERT_TRUE(user.has_value()) << user.error().message();
      EXPECT_EQ(user->UserId, c.userId);
      EXPECT_EQ(user->CompanyId, c.companyId);
      EXPECT_EQ(user->Username, c.username);
      EXPECT_EQ(user->IsBoss, c.isBoss);
    } else {
      ASSERT_FALSE(user.has_value());
      Outcome got = outcomeOf(user.error());
      // A prefix is enough, because parse failures end with the parser's own detail.
      EXPECT_TRUE(got.message.starts_with(c.failure.message)) << got.message;
      EXPECT_EQ(got.exitCode, c.failure.exitCode);
    }
  }
  // The key travels only in the Authorization header; the body is an empty JSON object.
  auto sent = server.RequestsTo(PortalPath("/app/cli/user")).back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "{}");
  EXPECT_EQ(sent.Header("Authorization"), "Bearer k-1");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
}

TEST_F(PortalQueries, TerminalsRepliesTable) {
  using Rows = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    std::string body;
    Rows rows;
    Outcome failure;
  };
  // A terminal with an empty machineCode is dropped, and a null or missing alias becomes nullopt.
  // An empty list at the top level still wins over the one in data, and "ok" with no list at all
  // means no terminals. The status not_member_app, which the user query knows, is unknown here and
  // gives a plain error.
  const std::vector<Case> cases = {
      {R"({"status":"ok","terminals":[{"machineCode":"M1","terminalAlias":"desk"},{"machineCode":"M2","terminalAlias":null},{"machineCode":"","terminalAlias":"x"},{"machineCode":"M3"}]})",
       {{"M1", "desk"}, {"M2", std::nullopt}, {"M3", std::nullopt}},
       {}},
      {R"({"status":"ok","terminals":[],"data":{"terminals":[{"machineCode":"M9"}]}})", {}, {}},
      {R"({"data":{"status":"ok","terminals":[{"machineCode":"M9"}]}})", {{"M9", std::nullopt}}, {}},
      {R"({"status":"ok"})", {}, {}},
      {R"({"terminals":[]})", {}, {"parse cli/terminals: missing status"}},
      {R"({"status":"key_expired"})", {}, {"密钥已过期，请联系 Boss 续期后重试", 3}},
      {R"({"status":"not_member_app"})", {}, {"cli/terminals 返回未知状态: not_member_app"}},
      {"not json", {}, {"parse cli/terminals: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Even the successful rows are served with HTTP 500, so the test passes only if the body alone
    // decides.
    server.Respond(PortalPath("/app/cli/terminals"), Raw(500, c.body));
    auto rows = FetchCLITerminals(client, *clock, portal(), "k");
    if (c.failure.message.empty()) {
      ASSERT_TRUE(rows.has_value()) << rows.error().message();
      Rows got;
      // Copied into pairs so that the whole list, its order included, can be compared in one step.
      for (const auto& t : *rows) got.emplace_back(t.MachineCode, t.Alias);
      EXPECT_EQ(got, c.rows);
    } else {
      ASSERT_FALSE(rows.has_value());
      Outcome got = outcomeOf(rows.error());
      EXPECT_TRUE(got.message.starts_with(c.failure.message)) << got.message;
      EXPECT_EQ(got.exitCode, c.failure.exitCode);
    }
  }
}

TEST_F(PortalQueries, TerminalStatusSendsTheCodeAndReturnsTheStatus) {
  server.Respond(PortalPath("/app/cli/terminal-status"), Raw(200, R"({"data":{"status":"online"}})"));
  EXPECT_EQ(FetchTerminalStatus(client, *clock, portal(), "k", "M1").value(), "online");
  EXPECT_EQ(server.Requests().back().body, R"({"machineCode":"M1"})");
  // An empty machine code is left out of the body rather than sent as an empty string.
  EXPECT_EQ(FetchTerminalStatus(client, *clock, portal(), "k", "").value(), "online");
  EXPECT_EQ(server.Requests().back().body, "{}");

  // Valid JSON without a status and a body that does not parse share the same opening text; only
  // the first has a fixed ending.
  server.Respond(PortalPath("/app/cli/terminal-status"), Raw(200, R"({"data":{}})"));
  EXPECT_EQ(FetchTerminalStatus(client, *clock, portal(), "k", "M1").error().message(), "服务返回异常: 缺少 status");
  server.Respond(PortalPath("/app/cli/terminal-status"), Raw(200, "{"));
  EXPECT_TRUE(FetchTerminalStatus(client, *clock, portal(), "k", "M1").error().message().starts_with("服务返回异常: "));
  // A failed connection gives one fixed message without the low-level cause, so it can be compared
  // in full.
  EXPECT_EQ(FetchTerminalStatus(client, *clock, "http://127.0.0.1:1/rest/sop-portal", "k", "M1").error().message(),
            "无法连接服务");
}

TEST_F(PortalQueries, TenSecondLimitRunsOnTheGivenClock) {
  // The reply is held back for 20 s, twice the limit, so the limit has to be what ends the call.
  server.Respond(PortalPath("/app/cli/terminal-status"),
                 fakes::Slow(Raw(200, R"({"status":"ok"})"), std::chrono::seconds(20)));
  base::Result<std::string> got;
  std::thread caller([&] { got = FetchTerminalStatus(client, *clock, portal(), "k", "M1"); });
  // The limit must be registered on the clock before it moves; an advance made earlier would not
  // count towards the 10 s.
  ASSERT_TRUE(clock->WaitForPending(1));
  // 9 s leaves the limit pending, and one more second reaches exactly 10 s and fires it. Together
  // the two steps pin the length of the limit from both sides.
  clock->Advance(std::chrono::seconds(9));
  EXPECT_EQ(clock->Pending(), 1u);  // not yet
  clock->Advance(std::chrono::seconds(1));
  caller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "连接服务超时");
}

TEST(PortalRequestErr, TimeoutsAndOtherFailures) {
  // The cause is found through the %w wrapping, so added context does not turn a timeout into a
  // connection failure.
  EXPECT_EQ(wrapPortalRequestErr(base::Errorf("x: %w", base::Context::DeadlineExceeded())).message(), "连接服务超时");
  // A cancelled request is reported with the timeout text too.
  EXPECT_EQ(wrapPortalRequestErr(base::Context::Canceled()).message(), "连接服务超时");
  EXPECT_EQ(wrapPortalRequestErr(base::Errorf("post: %w", base::http::ErrTimeout())).message(), "连接服务超时");
  EXPECT_EQ(wrapPortalRequestErr(base::Error::New("connection refused")).message(), "无法连接服务");
  // An empty error falls through to the general connection message instead of giving an empty
  // text.
  EXPECT_EQ(wrapPortalRequestErr(base::Error()).message(), "无法连接服务");
}

class LoginStateQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fake.StartError());
    env = core::NewTestEnv({}, clock);
    env->Addr.LoginStateURL = fake.BaseURL();
    // Has to match the origin of the fake below, which otherwise answers as if nobody were signed
    // in.
    env->Addr.LoginOrigin = "https://login.example";
  }
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  fakes::LoginStateServer fake{{.origin = "https://login.example", .userId = "30001", .username = "boss"}};
  std::shared_ptr<core::Env> env;
};

TEST_F(LoginStateQuery, SignedInUserWithTheConfiguredOrigin) {
  // A null client is allowed: the query still runs, using the address and origin set in env.
  auto st = CheckLocalLoginState(nullptr, *env);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(st->UserID, "30001");  // sent as a JSON number
  EXPECT_EQ(st->UserName, "boss");
  EXPECT_EQ(st->MachineString, "EMU-MACHINE-0001");
  auto sent = fake.Requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/login/state");
  EXPECT_EQ(sent.Header("Origin"), "https://login.example");

  // Only the origin that is sent changes; the fake still expects the old one. The call succeeds
  // with an empty user, so callers must check UserID and not just the absence of an error.
  env->Addr.LoginOrigin = "https://evil.example";
  auto refused = CheckLocalLoginState(nullptr, *env);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->UserID, "");  // the client's refusal reads as nobody signed in
}

TEST_F(LoginStateQuery, RepliesTable) {
  struct Case {
    std::string body;
    LoginState want;
    std::string failure;
  };
  // ret -1 is a valid answer meaning no user, while other replies without data are errors, the
  // string "0" included. A user_id may be a string or a number, but true becomes empty, as does a
  // numeric username. When both spellings are present, machine_string wins over machineString.
  const std::vector<Case> cases = {
      {R"({"ret":-1})", {}, ""},
      {R"({"ret":0})", {}, "parse login state: missing data field"},
      {R"({})", {}, "parse login state: missing data field"},
      {R"({"ret":"0"})", {}, "parse login state: missing data field"},
      {R"({"data":{"user_id":"u7","username":5,"machineString":"MS"}})", {"u7", "", "MS"}, ""},
      {R"({"data":{"user_id":true,"machine_string":"A","machineString":"B"}})", {"", "", "A"}, ""},
      {R"({"data":{"user_id":12345678901234567}})", {"12345678901234567", "", ""}, ""},
      {"<html>", {}, "parse login state: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake.SetRawReply(fakes::HttpResponse{.status = 200, .body = c.body});
    auto st = FetchLoginState(base::Context::Background(), nullptr, *env);
    if (c.failure.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().message();
      EXPECT_EQ(st->UserID, c.want.UserID);
      EXPECT_EQ(st->UserName, c.want.UserName);
      EXPECT_EQ(st->MachineString, c.want.MachineString);
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_TRUE(st.error().message().starts_with(c.failure)) << st.error().message();
    }
  }
}

TEST_F(LoginStateQuery, NoClientRunning) {
  // No listener is expected on this port. A client that cannot be reached is an error, unlike one
  // that answers without a user, so the two cases stay distinguishable.
  env->Addr.LoginStateURL = "http://127.0.0.1:1";
  auto st = CheckLocalLoginState(nullptr, *env);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("cannot connect to plovex client: ")) << st.error().message();
}

}  // namespace
}  // namespace auth

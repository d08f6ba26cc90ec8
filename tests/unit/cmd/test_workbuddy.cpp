// `workbuddy` (connector sign-in for agent hosts) and `terminal list`.
#include "cmd/workbuddy/workbuddy.h"

#include <thread>

#include "internal/auth/connector.h"
#include "signin_fixture.h"

namespace signintest {
namespace {

using base::Json;

class Workbuddy : public SignInCommands {
 protected:
  // The request id the pending file holds.
  std::string pendingId() { return auth::LoadPendingAuthFile(*env_, auth::kPendingAuthFile).value().CliRequestId; }
  // Opens the sign-in link as the user would, optionally choosing the outcome.
  void openLink(const std::string& outcome = "") {
    fakes::PlatformRequest req;
    req.method = "GET";
    req.path = "/memberAuth";
    req.query = "cliRequestId=" + pendingId() + (outcome.empty() ? "" : "&outcome=" + outcome);
    ASSERT_EQ(model.Handle(req).status, 200);
  }
};

TEST_F(Workbuddy, LoginStatusUntilSignedIn) {
  Ran none = Run({"workbuddy", "status"});
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(envelopeMessage(none.err), "Not authenticated");
  EXPECT_EQ(none.err.find("pending"), std::string::npos);

  Ran login = Run({"workbuddy", "login"});
  ASSERT_EQ(login.code, 0) << login.err;
  EXPECT_EQ(login.out, "https://open.example/memberAuth?cliRequestId=" + pendingId() + "&from=cli\n");
  EXPECT_EQ(login.err, "");

  // One poll answers "pending" in this model, then the request is approved.
  Ran waiting = Run({"workbuddy", "status"});
  EXPECT_EQ(waiting.code, 3);
  EXPECT_TRUE(waiting.err.starts_with("application pending review\n")) << waiting.err;
  EXPECT_TRUE(exists("pending-auth.json"));

  Ran approved = Run({"workbuddy", "status"});
  ASSERT_EQ(approved.code, 0) << approved.err;
  EXPECT_EQ(approved.out, "Logged in as boss\n");
  EXPECT_EQ(approved.err, "✓ 配置已保存 (profile: boss)\n");
  EXPECT_FALSE(exists("pending-auth.json"));
  EXPECT_EQ(config()["profiles"]["boss"]["apiKey"]["id"], "apikey:30001");

  // Later calls answer from the stored key.
  server.Clear();
  Ran later = Run({"workbuddy", "status"});
  EXPECT_EQ(later.out, "Logged in as boss\n");
  EXPECT_EQ(server.RequestsTo(fakes::PortalPath("/app/cli/user")).back().Header("Authorization"),
            "Bearer " + model.IssuedKeys()[0]);
}

TEST_F(Workbuddy, RejectedRequestWithAValidStoredKey) {
  ASSERT_EQ(Run({"config", "init", "--api-key-stdin"}, "demo-key\n").code, 0);
  ASSERT_EQ(Run({"workbuddy", "login"}).code, 0);
  openLink("rejected");
  Ran r = Run({"workbuddy", "status"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "应用申请被驳回，请联系 Boss 后重试\n");
  EXPECT_EQ(r.out, "Logged in as boss\n");
  EXPECT_FALSE(exists("pending-auth.json"));
}

TEST_F(Workbuddy, StoredKeyProblems) {
  ASSERT_EQ(Run({"config", "init", "--api-key-stdin"}, "demo-key\n").code, 0);
  model.SetKeyStatus("demo-key", "key_expired");
  Ran expired = Run({"workbuddy", "status"});
  EXPECT_EQ(expired.code, 3);
  EXPECT_EQ(envelopeMessage(expired.err), "Not authenticated");

  env_->Addr.ServerURL = "http://127.0.0.1:1";
  Json cfg = config();
  cfg["profiles"]["boss"]["serverUrl"] = "http://127.0.0.1:1";
  writeFile("config.json", cfg.dump());
  Ran down = Run({"workbuddy", "status"});
  EXPECT_EQ(down.code, 1);
  EXPECT_TRUE(down.err.starts_with("Error: 获取用户信息失败: ")) << down.err;

  ASSERT_EQ(Run({"workbuddy", "login"}).code, 1);  // registration cannot reach the portal either
  EXPECT_FALSE(exists("pending-auth.json"));
}

TEST_F(Workbuddy, ExpiredRequestIsReportedAndForgotten) {
  ASSERT_EQ(Run({"workbuddy", "login"}).code, 0);
  openLink("expired");
  Ran r = Run({"workbuddy", "status"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(r.err.starts_with("请求已过期，请重新连接\n{")) << r.err;
  EXPECT_FALSE(exists("pending-auth.json"));
}

TEST_F(Workbuddy, LogoutForgetsTheCurrentProfile) {
  ASSERT_EQ(Run({"config", "init", "--api-key-stdin", "--profile", "first"}, "demo-key\n").code, 0);
  ASSERT_EQ(Run({"config", "init", "--api-key-stdin", "--profile", "second"}, "demo-key\n").code, 0);
  (void)keychain->Set("plovex-cli", "companyid:second", "10001");
  ASSERT_EQ(Run({"workbuddy", "login"}).code, 0);

  Ran out = Run({"workbuddy", "logout"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out + out.err, "");
  EXPECT_FALSE(exists("pending-auth.json"));
  EXPECT_FALSE(config()["profiles"].contains("second"));
  EXPECT_TRUE(config()["profiles"].contains("first"));
  EXPECT_EQ(keychain->Size(), 0u);

  ASSERT_EQ(Run({"config", "use", "first"}).code, 0);
  EXPECT_EQ(Run({"workbuddy", "logout"}).code, 0);
  EXPECT_FALSE(exists("config.json"));
  EXPECT_FALSE(exists("credentials"));
  EXPECT_EQ(Run({"workbuddy", "logout"}).code, 0);  // nothing left: still fine
}

TEST_F(Workbuddy, ClientIsHeldToEightSeconds) {
  struct Case {
    std::chrono::milliseconds factoryLimit;
    bool wrapped;
  };
  for (const Case& c : {Case{std::chrono::seconds(30), true}, Case{std::chrono::seconds(5), false},
                        Case{std::chrono::seconds(8), false}, Case{std::chrono::milliseconds(0), true}}) {
    env_->HttpTimeout = c.factoryLimit;
    Run({"config", "list"});
    auto client = cmd::workbuddy::commandClient(*factory);
    EXPECT_EQ(client != factory->HttpClient(), c.wrapped) << c.factoryLimit.count();
  }

  // The wrapped client's limit runs on the factory's clock.
  env_->HttpTimeout = std::chrono::seconds(30);
  Run({"config", "list"});
  auto client = cmd::workbuddy::commandClient(*factory);
  server.Respond(fakes::PortalPath("/slow"), fakes::Slow(fakes::Raw(200, "{}"), std::chrono::seconds(30)));
  base::Result<base::http::Response> got;
  std::thread caller([&] {
    base::http::Request req;
    req.url = server.BaseURL() + fakes::PortalPath("/slow");
    got = client->RoundTrip(req);
  });
  ASSERT_TRUE(clock_->WaitForPending(1));
  clock_->Advance(std::chrono::seconds(8));
  caller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(base::Context::DeadlineExceeded())) << got.error().message();
}

class TerminalList : public SignInCommands {};

TEST_F(TerminalList, BoundMachinesInReplyOrder) {
  ASSERT_EQ(Run({"config", "init", "--api-key-stdin"}, "demo-key\n").code, 0);
  Ran r = Run({"terminal", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"ok\": true,\n  \"data\": [\n"
            "    {\n      \"machine_code\": \"DEMO-MAC-0001\",\n      \"alias\": \"办公室 Mac\"\n    },\n"
            "    {\n      \"machine_code\": \"DEMO-MAC-0002\",\n      \"alias\": null\n    }\n  ]\n}\n");

  model.SetKeyStatus("demo-key", "key_expired");
  Ran expired = Run({"terminal", "list"});
  EXPECT_EQ(expired.code, 3);
  EXPECT_EQ(envelopeMessage(expired.err), "密钥已过期，请联系 Boss 续期后重试");
  EXPECT_EQ(Run({"terminal", "list", "x"}).code, 1);
}

TEST_F(TerminalList, NoTerminalsIsAnEmptyList) {
  server.Respond(fakes::PortalPath("/app/cli/terminals"), fakes::Raw(200, R"({"status":"ok","terminals":null})"));
  ASSERT_EQ(Run({"config", "init", "--api-key-stdin"}, "demo-key\n").code, 0);
  EXPECT_EQ(Run({"terminal", "list"}).out, "{\n  \"ok\": true,\n  \"data\": []\n}\n");
}

}  // namespace
}  // namespace signintest

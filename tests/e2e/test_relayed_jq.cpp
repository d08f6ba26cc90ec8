// A relayed command's --jq runs on the terminal: it must not read what the
// daemon's shell exported there. The daemon runs against a real mosquitto,
// the relay's side is a client on the broker, the child is this program.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cmd/daemon/mqtt_client.h"
#include "e2e/harness.h"
#include "fakes/bridge_fake.h"
#include "fakes/mosquitto_broker.h"
#include "fakes/tiny_http.h"
#include "internal/base/channel.h"
#include "internal/sys/process.h"
#include "support/profile.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(RelayedJqE2E, EnvAndDollarEnvAreEmptyInARelayedRunAndKeptInALocalOne) {
  fakes::TinyHttpServer login([](const fakes::HttpRequest& r) {
    fakes::HttpResponse resp;
    if (r.path != "/login/state") return resp.status = 404, resp;
    resp.body = R"({"data":{"user_id":"u1","machine_string":"mJq"}})";
    return resp;
  });
  ASSERT_FALSE(login.Start());
  fakes::BridgeServer bridge;
  ASSERT_FALSE(bridge.StartError());
  bridge.RespondTool("list_stores", fakes::BridgeOK(json::array()));
  fakes::MosquittoBroker broker;
  ASSERT_FALSE(broker.Start());
  e2e::TempDir cfg;
  testsupport::WriteProfile(cfg.Path(), {.ServerUrl = "http://127.0.0.1:1", .APIKey = "key-e2e"});
  const std::string testEnv = json{{"loginStateURL", "http://127.0.0.1:" + std::to_string(login.Port())},
                                   {"bridgeURL", bridge.BaseURL()}}
                                  .dump();
  const std::string jq = "[env.SECRET_TOKEN, $ENV.SECRET_TOKEN, (env | length), ($ENV | length)]";

  // Run here, the expression reads this shell's environment.
  e2e::RunOptions local;
  local.ConfigDir = cfg.Path();
  local.Env = {{"PLOVEX_CLI_TEST_ENV", testEnv}, {"SECRET_TOKEN", "hunter2"}};
  auto r = e2e::RunCli({"store", "list", "--jq", "[env.SECRET_TOKEN, $ENV.SECRET_TOKEN]"}, local);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "[\n  \"hunter2\",\n  \"hunter2\"\n]\n");

  // The daemon of terminal mJq, started from a shell that exported the secret.
  std::vector<std::string> env = base::process::Environ();
  base::process::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", cfg.Path());
  base::process::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
  base::process::SetEnv(env, "PLOVEX_CLI_TEST_ENV", testEnv);
  base::process::SetEnv(env, "SECRET_TOKEN", "hunter2");
  e2e::Running daemon({e2e::BinaryPath(), "daemon", "--broker", broker.URL()}, std::move(env));
  ASSERT_TRUE(daemon.WaitFor("daemon 订阅成功\n")) << daemon.Output();

  base::Channel<std::string> chunks(64);  // outlives the client feeding it
  cmd::daemon::MqttClient relay(broker.URL(), nullptr);
  ASSERT_FALSE(relay.Connect(base::Context::Background(), "relay-jq", "k"));
  ASSERT_FALSE(relay.Subscribe("plovex/mJq/resp/r1", [&](const std::string& p) { chunks.TrySend(p); }));
  json in = {{"v", 1}, {"request_id", "r1"}, {"machine_code", "mJq"}, {"argv", {"store", "list", "--jq", jq}}};
  ASSERT_FALSE(relay.Publish("plovex/mJq/cmd", in.dump()));
  std::string out, errText;
  json end;
  while (auto p = chunks.RecvFor(10s)) {
    json c = json::parse(*p);
    (c["type"] == "stdout" ? out : errText) += c["data"].get<std::string>();
    if (c.value("final", false)) {
      end = c;
      break;
    }
  }
  EXPECT_EQ(end.value("exit_code", -1), 0) << errText;
  EXPECT_EQ(out, "[\n  null,\n  null,\n  0,\n  0\n]\n");
  EXPECT_EQ(errText, "");
}

// Runs `argv` on the daemon's terminal as the relay would; what came back.
struct Relayed {
  std::string out, err;
  int exitCode = -100;  // no end chunk
};
Relayed relayRun(cmd::daemon::MqttClient& relay, const std::string& machine, const std::string& id,
                 const std::vector<std::string>& argv) {
  auto chunks = std::make_shared<base::Channel<std::string>>(256);  // outlives the client feeding it
  Relayed r;
  if (relay.Subscribe("plovex/" + machine + "/resp/" + id, [chunks](const std::string& p) { chunks->TrySend(p); })) {
    return r;
  }
  json in = {{"v", 1}, {"request_id", id}, {"machine_code", machine}, {"argv", argv}};
  if (relay.Publish("plovex/" + machine + "/cmd", in.dump())) return r;
  while (auto p = chunks->RecvFor(30s)) {
    json c = json::parse(*p);
    (c["type"] == "stdout" ? r.out : r.err) += c["data"].get<std::string>();
    if (c.value("final", false)) {
      r.exitCode = c.value("exit_code", 0);
      break;
    }
  }
  return r;
}

TEST(RelayedJqE2E, ARemoteFilterReadsNoFileAndCannotTakeTheTerminalDown) {
  fakes::TinyHttpServer login([](const fakes::HttpRequest& r) {
    fakes::HttpResponse resp;
    if (r.path != "/login/state") return resp.status = 404, resp;
    resp.body = R"({"data":{"user_id":"u1","machine_string":"mJail"}})";
    return resp;
  });
  ASSERT_FALSE(login.Start());
  fakes::BridgeServer bridge;
  ASSERT_FALSE(bridge.StartError());
  bridge.RespondTool("list_stores", fakes::BridgeOK(json::array()));
  fakes::MosquittoBroker broker;
  ASSERT_FALSE(broker.Start());
  e2e::TempDir cfg;
  testsupport::WriteProfile(cfg.Path(), {.ServerUrl = "http://127.0.0.1:1", .APIKey = "key-planted"});
  e2e::TempDir planted;
  { std::ofstream(planted.Join("creds.json")) << R"({"token":"planted-secret"})"; }
  const std::string testEnv = json{{"loginStateURL", "http://127.0.0.1:" + std::to_string(login.Port())},
                                   {"bridgeURL", bridge.BaseURL()}}
                                  .dump();
  std::vector<std::string> env = base::process::Environ();
  base::process::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", cfg.Path());
  base::process::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
  base::process::SetEnv(env, "PLOVEX_CLI_TEST_ENV", testEnv);
  e2e::Running daemon({e2e::BinaryPath(), "daemon", "--broker", broker.URL()}, std::move(env));
  ASSERT_TRUE(daemon.WaitFor("daemon 订阅成功\n")) << daemon.Output();
  cmd::daemon::MqttClient relay(broker.URL(), nullptr);
  ASSERT_FALSE(relay.Connect(base::Context::Background(), "relay-jail", "k"));

  // The planted file, the terminal's own configuration (with its key), and a
  // path relative to the daemon's working directory: all refused up front.
  const std::string refusedText = "import cannot be used in a relayed run: the filter may not read files on the terminal";
  const std::string filters[] = {
      R"(import "creds" as $c {search: ")" + planted.Path() + R"("}; $c)",
      R"(import "config" as $c {search: ")" + cfg.Path() + R"("}; $c)",
      R"(import "creds" as $c {search: "."}; $c)",
  };
  int n = 0;
  for (const std::string& f : filters) {
    Relayed r = relayRun(relay, "mJail", "imp" + std::to_string(n++), {"store", "list", "--jq", f});
    EXPECT_NE(r.exitCode, 0) << f << "\n" << r.err;
    EXPECT_EQ(r.out, "") << f;
    EXPECT_NE(r.err.find(refusedText), std::string::npos) << f << "\n" << r.err;
    for (const char* secret : {"planted-secret", "key-planted"}) {
      EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << f;
    }
  }

  // A runaway filter ends in an error answer (its memory cap or its time
  // limit, whichever comes first on a busy machine); the terminal serves on.
  Relayed big = relayRun(relay, "mJail", "big", {"store", "list", "--jq", "[range(1e9)] | length"});
  EXPECT_NE(big.exitCode, 0) << big.err;
  EXPECT_TRUE(big.err.find("jq error: cannot allocate memory") != std::string::npos ||
              big.err.find("jq error: the filter ran longer than 10s and was stopped") != std::string::npos)
      << big.err;
  Relayed after = relayRun(relay, "mJail", "after", {"store", "list", "--jq", "length"});
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(after.out, "0\n");
}

}  // namespace

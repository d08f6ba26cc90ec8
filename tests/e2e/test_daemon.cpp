// `daemon` as a user runs it: against a real mosquitto (the background start,
// a relayed run through the built program, the will message on SIGKILL) and
// against our fake broker for refusals and the take-over DISCONNECT.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cmd/daemon/mqtt_client.h"
#include "e2e/harness.h"
#include "support/profile.h"
#include "fakes/mosquitto_broker.h"
#include "fakes/mqtt_fake_broker.h"
#include "fakes/tiny_http.h"
#include "internal/base/channel.h"
#include "internal/base/process.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DaemonE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    login_ = std::make_unique<fakes::TinyHttpServer>([this](const fakes::HttpRequest& r) {
      fakes::HttpResponse resp;
      if (r.path != "/login/state") return resp.status = 404, resp;
      resp.body = loginBody_;
      return resp;
    });
    ASSERT_FALSE(login_->Start());
    testsupport::WriteProfile(cfg_.Path(), {.ServerUrl = "http://127.0.0.1:1", .APIKey = "key-e2e"});
  }
  void TearDown() override {
    for (pid_t pid : copies_) ::kill(pid, SIGKILL);
  }

  e2e::RunOptions opts(const std::string& loginURL = "") {
    e2e::RunOptions o;
    o.ConfigDir = cfg_.Path();
    json env = {{"loginStateURL", loginURL.empty() ? "http://127.0.0.1:" + std::to_string(login_->Port()) : loginURL},
                {"daemonReconnectMinMs", 20},
                {"daemonReconnectMaxMs", 100}};
    o.Env["PLOVEX_CLI_TEST_ENV"] = env.dump();
    o.Timeout = 20s;
    return o;
  }
  // Remembers a background copy's pid (killed at the end of the test).
  pid_t copyPid(const std::string& stderrText) {
    std::smatch m;
    if (!std::regex_search(stderrText, m, std::regex("pid=(\\d+)"))) return -1;
    pid_t pid = std::stoi(m[1]);
    copies_.push_back(pid);
    return pid;
  }

  e2e::TempDir cfg_;
  std::string loginBody_ = R"({"data":{"user_id":"u1","machine_string":"mE2E"}})";
  std::unique_ptr<fakes::TinyHttpServer> login_;
  std::vector<pid_t> copies_;
};

TEST_F(DaemonE2E, BackgroundCopyServesRelayedRunsAndLeavesItsWillWhenKilled) {
  fakes::MosquittoBroker broker;
  ASSERT_FALSE(broker.Start());
  auto r = e2e::RunCli({"daemon", "--broker", broker.URL(), "--background"}, opts());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  std::string log = cfg_.Join("daemon.log");
  pid_t pid = copyPid(r.Stderr);
  ASSERT_GT(pid, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "daemon 连接 " + broker.URL() + "\n" + "daemon 订阅成功，已在后台运行 pid=" +
                          std::to_string(pid) + "，日志 " + log + "\n");
  EXPECT_EQ(r.Stdout, "");
  // The copy runs on in its own session, marked as the copy, without --background.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_EQ(::getsid(pid), pid);
  std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ.find(std::string("PLOVEX_DAEMON_CHILD=1") + '\0'), std::string::npos);
  std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_EQ(cmdline.find("--background"), std::string::npos) << cmdline;

  // The relay's side: an instruction in, the child's chunks back.
  base::Channel<std::string> chunks(64), will(4);  // outlive the client feeding them
  cmd::daemon::MqttClient relay(broker.URL(), nullptr);
  ASSERT_FALSE(relay.Connect(base::Context::Background(), "relay-e2e", "k"));
  ASSERT_FALSE(relay.Subscribe("plovex/mE2E/resp/r1", [&](const std::string& p) { chunks.TrySend(p); }));
  ASSERT_FALSE(relay.Subscribe("plovex/mE2E/session-lost", [&](const std::string& p) { will.TrySend(p); }));
  json in = {{"v", 1}, {"request_id", "r1"}, {"machine_code", "mE2E"}, {"argv", {"page", "--terminal", "x", "bogus-sub"}}};
  ASSERT_FALSE(relay.Publish("plovex/mE2E/cmd", in.dump()));
  std::vector<json> got;
  while (auto p = chunks.RecvFor(10s)) {
    got.push_back(json::parse(*p));
    if (got.back().value("final", false)) break;
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back()["type"], "end");
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["seq"], i);
  // The child is this very program: its own output came back.
  std::string text;
  for (const auto& c : got) text += c["data"].get<std::string>();
  EXPECT_FALSE(text.empty());

  // Killed outright: the broker delivers the will.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(will.RecvFor(10s).value_or(""), R"({"v":1,"type":"session_lost"})");
  EXPECT_NE(readFile(log).find("daemon 连接 " + broker.URL()), std::string::npos);
}

TEST_F(DaemonE2E, BackgroundStartReportsWhyTheCopyFailed) {
  // A plain broker while transport security is required: the copy ends
  // before it can report.
  auto o = opts();
  o.Env["TLS_REQUIRED"] = "1";
  auto r = e2e::RunCli({"daemon", "--broker", "tcp://127.0.0.1:1", "--background"}, o);
  EXPECT_EQ(r.ExitCode, 4) << r.Stderr;
  EXPECT_NE(r.Stderr.find("后台 daemon 在订阅完成前退出，日志 " + cfg_.Join("daemon.log")), std::string::npos)
      << r.Stderr;

  // A first subscription refused: the copy reports it.
  fakes::MqttFakeBroker broker;
  broker.SetSubackReason(0x87);
  ASSERT_FALSE(broker.Start());
  r = e2e::RunCli({"daemon", "--broker", broker.URL(), "--background"}, opts());
  EXPECT_EQ(r.ExitCode, 4) << r.Stderr;
  EXPECT_NE(r.Stderr.find("订阅 plovex/mE2E/cmd 失败: "), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("，daemon 已退出"), std::string::npos) << r.Stderr;
}

TEST_F(DaemonE2E, FinalRefusalsEndTheDaemon) {
  fakes::MqttFakeBroker broker;
  broker.SetConnackReason(0x86);
  ASSERT_FALSE(broker.Start());
  auto r = e2e::RunCli({"daemon", "--broker", broker.URL()}, opts());
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_NE(r.Stderr.find("连接被拒绝（reason 134）：成员 apiKey 无效或未绑定该终端，daemon 已退出"), std::string::npos)
      << r.Stderr;

  loginBody_ = R"({"ret": 1})";  // nobody signed in
  r = e2e::RunCli({"daemon", "--broker", broker.URL()}, opts());
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_NE(r.Stderr.find("Plovex客户端未登录或无法读取 machine_string，daemon 无法接入"), std::string::npos) << r.Stderr;

  // The desktop client not running at all: its error, not retried.
  r = e2e::RunCli({"daemon", "--broker", broker.URL()}, opts("http://127.0.0.1:1"));
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Stderr.find("Error: "), std::string::npos) << r.Stderr;
  EXPECT_EQ(broker.Connects().size(), 1u);
}

TEST_F(DaemonE2E, TakeOverEndsTheDaemonWithStatusZeroAfterSessionLost) {
  fakes::MqttFakeBroker broker;
  ASSERT_FALSE(broker.Start());
  base::process::SpawnOptions so;
  so.argv = {e2e::BinaryPath(), "daemon", "--broker", broker.URL()};
  std::vector<std::string> env = base::process::Environ();
  base::process::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", cfg_.Path());
  base::process::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
  base::process::SetEnv(env, "PLOVEX_CLI_TEST_ENV", opts().Env["PLOVEX_CLI_TEST_ENV"].value());
  so.env = env;
  so.out = base::process::Stdio::Pipe();
  so.err = base::process::Stdio::Pipe();
  auto p = base::process::Spawn(so);
  ASSERT_TRUE(p);
  // Wait for the daemon to tell it has subscribed.
  std::string err;
  char buf[256];
  while (err.find("daemon 订阅成功\n") == std::string::npos) {
    ssize_t n = ::read((*p)->StderrFd(), buf, sizeof buf);
    ASSERT_GT(n, 0) << err;
    err.append(buf, static_cast<size_t>(n));
  }
  broker.Disconnect(0x8E);
  auto st = (*p)->Wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0) << st->String();
}

}  // namespace

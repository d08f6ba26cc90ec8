// `daemon` as a user runs it: against a real mosquitto (the background start,
// a relayed run through the built program, the will message on SIGKILL) and
// against our fake broker for refusals and the take-over DISCONNECT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "cmd/daemon/mqtt_client.h"
#include "e2e/harness.h"
#include "support/profile.h"
#include "fakes/bridge_fake.h"
#include "fakes/mosquitto_broker.h"
#include "fakes/mqtt_fake_broker.h"
#include "fakes/mqtt_relay.h"
#include "fakes/test_certs.h"
#include "fakes/tiny_http.h"
#include "internal/base/channel.h"
#include "internal/sys/process.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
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

  // PLOVEX_CLI_TEST_ENV: the login-state fake, short reconnect waits, and `extra`.
  std::string testEnv(const std::string& loginURL = "", const json& extra = json::object()) {
    json env = {{"loginStateURL", loginURL.empty() ? "http://127.0.0.1:" + std::to_string(login_->Port()) : loginURL},
                {"daemonReconnectMinMs", 20},
                {"daemonReconnectMaxMs", 100}};
    env.update(extra);
    return env.dump();
  }
  e2e::RunOptions opts(const std::string& loginURL = "") {
    e2e::RunOptions o;
    o.ConfigDir = cfg_.Path();
    o.Env["PLOVEX_CLI_TEST_ENV"] = testEnv(loginURL);
    o.Timeout = 20s;
    return o;
  }
  // The environment of a daemon the test starts itself.
  std::vector<std::string> daemonEnv(const std::map<std::string, std::string>& vars = {}) {
    std::vector<std::string> env = base::process::Environ();
    base::process::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", cfg_.Path());
    base::process::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
    base::process::SetEnv(env, "PLOVEX_CLI_TEST_ENV", testEnv());
    for (const auto& [k, v] : vars) base::process::SetEnv(env, k, v);
    return env;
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
  std::string environ = e2e::ReadText("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ.find(std::string("PLOVEX_DAEMON_CHILD=1") + '\0'), std::string::npos);
  std::string cmdline = e2e::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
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
  EXPECT_NE(e2e::ReadText(log).find("daemon 连接 " + broker.URL()), std::string::npos);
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

TEST_F(DaemonE2E, BackgroundStartReturnsWithinItsLimitWhileTheBrokerCannotBeReached) {
  fakes::MqttFakeBroker silent;
  silent.SetSilent(true);  // takes the connection, never sends CONNACK
  ASSERT_FALSE(silent.Start());
  const std::string port = std::to_string(silent.Port());
  struct Case {
    std::string broker, shown, why;
  } cases[] = {
      {"mqtt://bob:Hunter2pw@127.0.0.1:" + port, "mqtt://bob:xxxxx@127.0.0.1:" + port,
       "mqtt connect 127.0.0.1:" + port + ": no answer from the broker within 10s"},
      {"mqtt://bob:Hunter2pw@no-such-host.invalid:1883", "mqtt://bob:xxxxx@no-such-host.invalid:1883",
       "mqtt connect no-such-host.invalid:1883: "},
  };
  for (const auto& c : cases) {
    auto o = opts();
    // The 15 s start limit and the 10 s connect limit on a clock running 5 times faster.
    o.Env["PLOVEX_CLI_TEST_ENV"] = testEnv("", {{"timeScale", 5}});
    auto r = e2e::RunCli({"daemon", "--broker", c.broker, "--background"}, o);
    pid_t pid = copyPid(r.Stderr);
    EXPECT_EQ(r.ExitCode, 4) << r.Stderr;
    EXPECT_NE(r.Stderr.find("daemon 在 15s 内未能连上 " + c.shown + "：" + c.why), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("；daemon 仍在后台重试（pid="), std::string::npos) << r.Stderr;
    EXPECT_EQ(r.Stderr.find("Hunter2pw"), std::string::npos) << r.Stderr;
    // The copy keeps trying.
    ASSERT_GT(pid, 0) << r.Stderr;
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_GE(silent.Connects().size(), 1u);
}

TEST_F(DaemonE2E, AnInstructionTooLargeOrWithABadIdIsAnsweredOrLogged) {
  fakes::MosquittoBroker broker;
  ASSERT_FALSE(broker.Start());
  e2e::Running daemon({e2e::BinaryPath(), "daemon", "--broker", broker.URL()}, daemonEnv());
  ASSERT_TRUE(daemon.WaitFor("daemon 订阅成功\n")) << daemon.Output();

  base::Channel<std::string> chunks(64);  // outlives the client feeding it
  cmd::daemon::MqttClient relay(broker.URL(), nullptr);
  ASSERT_FALSE(relay.Connect(base::Context::Background(), "relay-big", "k"));
  ASSERT_FALSE(relay.Subscribe("plovex/mE2E/resp/big", [&](const std::string& p) { chunks.TrySend(p); }));
  json in = {{"v", 1}, {"request_id", "big"}, {"argv", {"page", "exec", std::string(20 << 20, 'x')}}};
  ASSERT_FALSE(relay.Publish("plovex/mE2E/cmd", in.dump()));
  std::string text;
  json end;
  while (auto p = chunks.RecvFor(10s)) {
    json c = json::parse(*p);
    text += c["data"].get<std::string>();
    if (c.value("final", false)) {
      end = c;
      break;
    }
  }
  EXPECT_EQ(end.value("exit_code", -1), 2);
  EXPECT_EQ(text, "refused: instruction of " + std::to_string(in.dump().size()) +
                      " bytes exceeds the limit of 131072 bytes\n");

  // An id that cannot name a topic: no answer can go out, the log says so.
  json bad = {{"v", 1}, {"request_id", "r+1"}, {"argv", {"page", "list"}}};
  ASSERT_FALSE(relay.Publish("plovex/mE2E/cmd", bad.dump()));
  EXPECT_TRUE(daemon.WaitFor("⚠ 已忽略指令 \"r+1\"：request id holds a topic wildcard\n")) << daemon.Output();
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
  e2e::Running d({e2e::BinaryPath(), "daemon", "--broker", broker.URL()}, daemonEnv());
  ASSERT_TRUE(d.WaitFor("daemon 订阅成功\n")) << d.Output();
  broker.Disconnect(0x8E);
  EXPECT_EQ(d.Wait(), 0) << d.Output();
}

TEST_F(DaemonE2E, TLSBrokerIsCheckedAsAnAddressOrAsAName) {
  e2e::TempDir certDir;
  auto certs = fakes::MakeTestCerts(certDir.Path(), "IP:127.0.0.1,IP:::1,DNS:localhost");
  ASSERT_TRUE(certs) << certs.error().message();
  struct Case {
    std::string bind, scheme, host;
  } cases[] = {
      {"127.0.0.1", "mqtts", "127.0.0.1"},
      {"::1", "ssl", "[::1]"},
      {"127.0.0.1", "mqtts", "localhost"},
  };
  for (const auto& tc : cases) {
    fakes::MosquittoBroker broker(fakes::BrokerTLS{certs->CertFile, certs->KeyFile, tc.bind});
    ASSERT_FALSE(broker.Start());
    std::string url = tc.scheme + "://" + tc.host + ":" + std::to_string(broker.Port());
    e2e::Running d({e2e::BinaryPath(), "daemon", "--broker", url}, daemonEnv({{"TLS_CA_FILE", certs->CAFile}}));
    EXPECT_TRUE(d.WaitFor("daemon 订阅成功\n")) << url << "\n" << d.Output();
  }
}

TEST_F(DaemonE2E, RefusedBrokerCertificateIsRetriedAndToldOnce) {
  e2e::TempDir certDir;
  auto certs = fakes::MakeTestCerts(certDir.Path(), "IP:127.0.0.2");
  ASSERT_TRUE(certs) << certs.error().message();
  fakes::MosquittoBroker broker(fakes::BrokerTLS{certs->CertFile, certs->KeyFile});
  ASSERT_FALSE(broker.Start());
  e2e::Running d({e2e::BinaryPath(), "daemon", "--broker", broker.URL()}, daemonEnv({{"TLS_CA_FILE", certs->CAFile}}));
  const std::string why = "certificate verify failed: IP address mismatch（daemon 将继续重试）\n";
  ASSERT_TRUE(d.WaitFor(why)) << d.Output();
  EXPECT_NE(d.Output().find("⚠ 连接 MQTT broker 失败: mqtt connect 127.0.0.1:" + std::to_string(broker.Port())),
            std::string::npos)
      << d.Output();
  // Several more attempts, all refused the same way: still told once.
  ASSERT_TRUE(broker.WaitForLog("New connection from", 4)) << broker.Log();
  EXPECT_FALSE(d.WaitFor("daemon 订阅成功", 0ms));
  EXPECT_EQ(occurrences(d.Output(), why), 1u) << d.Output();
  EXPECT_TRUE(d.Alive());
}

TEST_F(DaemonE2E, BadTLSSettingsStopTheDaemon) {
  e2e::TempDir dir;
  std::ofstream(dir.Join("junk.pem")) << "not a certificate\n";
  struct Case {
    std::string file, message;
  } cases[] = {
      {dir.Join("missing.pem"), "无法读取 TLS_CA_FILE \"" + dir.Join("missing.pem") + "\": "},
      {dir.Join("junk.pem"), "无法解析 TLS_CA_FILE \"" + dir.Join("junk.pem") + "\"（需要 PEM 证书）"},
  };
  for (const auto& tc : cases) {
    auto o = opts();
    o.Env["TLS_CA_FILE"] = tc.file;
    auto r = e2e::RunCli({"daemon", "--broker", "mqtts://127.0.0.1:1"}, o);
    EXPECT_EQ(r.ExitCode, 2) << tc.file << "\n" << r.Stderr;
    json envelope = json::parse(r.Stderr.substr(std::min(r.Stderr.find('{'), r.Stderr.size())), nullptr, false);
    ASSERT_TRUE(envelope.is_object()) << r.Stderr;
    EXPECT_EQ(envelope["error"]["type"], "tls_ca");
    EXPECT_EQ(envelope["error"]["message"].get<std::string>().rfind(tc.message, 0), 0u) << r.Stderr;
  }
}

TEST_F(DaemonE2E, BackgroundStartKeepsTheConfigurationDirectoryMode) {
  // The copy fails at once (plain broker, TLS required); the directory the
  // log lives in must not have been opened up meanwhile.
  ASSERT_EQ(::chmod(cfg_.Path().c_str(), 0700), 0);
  auto o = opts();
  o.Env["TLS_REQUIRED"] = "1";
  auto r = e2e::RunCli({"daemon", "--broker", "tcp://127.0.0.1:1", "--background"}, o);
  EXPECT_EQ(r.ExitCode, 4) << r.Stderr;
  struct stat st {};
  ASSERT_EQ(::stat(cfg_.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(DaemonE2E, BrokerPasswordIsRedactedOnStderrAndInTheLog) {
  auto o = opts();
  o.Env["TLS_REQUIRED"] = "1";
  auto r = e2e::RunCli({"daemon", "--broker", "mqtt://bob:Hunter2pw@127.0.0.1:1", "--background"}, o);
  EXPECT_EQ(r.ExitCode, 4) << r.Stderr;
  std::string log = e2e::ReadText(cfg_.Join("daemon.log"));
  for (const std::string& text : {r.Stderr, log}) {
    EXPECT_NE(text.find("daemon 连接 mqtt://bob:xxxxx@127.0.0.1:1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Hunter2pw"), std::string::npos) << text;
  }
}

// Every local user can read a process's command line for as long as it runs:
// the background copy gets the broker (and its password) through its
// environment instead.
TEST_F(DaemonE2E, BackgroundCopyKeepsTheBrokerPasswordOffItsCommandLine) {
  fakes::MosquittoBroker broker;
  ASSERT_FALSE(broker.Start());
  std::string url = broker.URL();
  url.insert(url.find("://") + 3, "bob:Hunter2pw@");
  auto r = e2e::RunCli({"daemon", "--broker", url, "--background"}, opts());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;  // subscribed: the copy reached the broker it was given
  pid_t pid = copyPid(r.Stderr);
  ASSERT_GT(pid, 0) << r.Stderr;
  std::string cmdline = e2e::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(cmdline.find(std::string("daemon") + '\0'), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("Hunter2pw"), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("--broker"), std::string::npos) << cmdline;
  EXPECT_EQ(e2e::ReadText(cfg_.Join("daemon.log")).find("Hunter2pw"), std::string::npos);
}

TEST_F(DaemonE2E, SilentLoginStateServiceFailsWithinTheLocalLimit) {
  // Accepts and never answers (until the test ends).
  fakes::TinyHttpServer silent([](const fakes::HttpRequest&) {
    fakes::HttpResponse resp;
    resp.delay = std::chrono::hours(1);
    return resp;
  });
  ASSERT_FALSE(silent.Start());
  auto o = opts();
  // The 3 s limit on a clock running 10 times faster (the background start's
  // own 15 s limit then leaves the copy time to start on a busy machine).
  o.Env["PLOVEX_CLI_TEST_ENV"] = testEnv("http://127.0.0.1:" + std::to_string(silent.Port()), {{"timeScale", 10}});
  struct Case {
    bool background;
    int code;
  } cases[] = {{false, 1}, {true, 4}};
  for (const auto& tc : cases) {
    std::vector<std::string> args = {"daemon", "--broker", "mqtt://127.0.0.1:1"};
    if (tc.background) args.push_back("--background");
    auto r = e2e::RunCli(args, o);
    EXPECT_EQ(r.ExitCode, tc.code) << r.Stderr;
    EXPECT_NE(r.Stderr.find("cannot connect to plovex client: "), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("context deadline exceeded"), std::string::npos) << r.Stderr;
  }
}

TEST_F(DaemonE2E, OutputLineTooLongToRelayFailsTheRun) {
  fakes::MosquittoBroker broker;
  ASSERT_FALSE(broker.Start());
  fakes::MqttRelay relay(broker.URL(), "key-e2e");
  ASSERT_FALSE(relay.Start());
  fakes::BridgeServer bridge;
  ASSERT_FALSE(bridge.StartError());
  // The envelope puts the 4.2 MB text on one line of its own.
  bridge.RespondTool("big", fakes::BridgeOK(base::Json{{"text", std::string(4'200'000, 'x')}}));
  auto env = daemonEnv();
  base::process::SetEnv(env, "PLOVEX_CLI_TEST_ENV", testEnv("", {{"bridgeURL", bridge.BaseURL()}}));
  e2e::Running d({e2e::BinaryPath(), "daemon", "--broker", broker.URL()}, env);
  ASSERT_TRUE(d.WaitFor("daemon 订阅成功\n")) << d.Output();

  auto o = opts();
  o.Env["PLOVEX_CLI_TEST_ENV"] = json{{"relayURL", relay.BaseURL()}}.dump();
  auto r = e2e::RunCli({"kevra", "invoke", "big", "--terminal", "mE2E"}, o);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_NE(r.Stderr.find("stdout line longer than 4194304 bytes was cut: the output is incomplete\n"),
            std::string::npos)
      << r.Stderr;
  EXPECT_EQ(r.Stdout.find("xxxxxxxxxx"), std::string::npos);
  EXPECT_NE(r.Stdout.find("\"ok\": true"), std::string::npos) << r.Stdout.substr(0, 200);  // the lines around it came
}

TEST_F(DaemonE2E, InstructionFloodIsAnsweredWithoutAThreadEach) {
  fakes::MosquittoBroker broker;
  ASSERT_FALSE(broker.Start());
  fakes::BridgeServer bridge;
  ASSERT_FALSE(bridge.StartError());
  auto invoked = std::make_shared<base::Once>();
  bridge.OnTool("slow", [invoked](const fakes::BridgeRequest&) {
    invoked->Close();
    return fakes::Silent();
  });
  auto env = daemonEnv();
  base::process::SetEnv(env, "PLOVEX_CLI_TEST_ENV", testEnv("", {{"bridgeURL", bridge.BaseURL()}}));
  // Every thread reserves a 64 MiB stack within 4 GiB of address space: a
  // daemon making a thread per instruction runs out after a few dozen. The
  // address sanitizer cannot start under an address-space limit, so there the
  // flood runs without it (every instruction must still be answered).
#if defined(__SANITIZE_ADDRESS__)
  const char* limits = "exec \"$0\" \"$@\"";
#else
  const char* limits = "ulimit -s 65536 && ulimit -v 4194304 && exec \"$0\" \"$@\"";
#endif
  e2e::Running d({"/bin/sh", "-c", limits, e2e::BinaryPath(), "daemon", "--broker", broker.URL()}, env);
  ASSERT_TRUE(d.WaitFor("daemon 订阅成功\n")) << d.Output();

  constexpr int kFlood = 400;
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::vector<json>> got;  // chunks by request id
  auto relay = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr);
  ASSERT_FALSE(relay->Connect(base::Context::Background(), "relay-flood", "k"));
  auto collect = [&](const std::string& p) {
    {
      std::lock_guard<std::mutex> lk(mu);
      json c = json::parse(p);
      got[c["request_id"]].push_back(c);
    }
    cv.notify_all();
  };
  std::vector<std::string> ids = {"slow", "real"};
  for (int i = 0; i < kFlood; ++i) ids.push_back("f" + std::to_string(i));
  for (const auto& id : ids) ASSERT_FALSE(relay->Subscribe("plovex/mE2E/resp/" + id, collect));
  auto instruction = [](const std::string& id, const std::vector<std::string>& argv) {
    return json{{"v", 1}, {"request_id", id}, {"machine_code", "mE2E"}, {"argv", argv}}.dump();
  };
  auto ended = [&](const std::string& id) { return !got[id].empty() && got[id].back().value("final", false); };
  auto waitEnded = [&](const std::vector<std::string>& which) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 30s, [&] { return std::all_of(which.begin(), which.end(), ended); });
  };

  // One run in flight, then the flood: every one is answered "busy" at once.
  ASSERT_FALSE(relay->Publish("plovex/mE2E/cmd", instruction("slow", {"kevra", "invoke", "slow"})));
  ASSERT_TRUE(invoked->WaitFor(20s)) << d.Output();
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_FALSE(relay->Publish("plovex/mE2E/cmd", instruction("f" + std::to_string(i), {"kevra", "tools"})));
  }
  std::vector<std::string> flood(ids.begin() + 2, ids.end());
  ASSERT_TRUE(waitEnded(flood)) << d.Output();
  {
    std::lock_guard<std::mutex> lk(mu);
    for (const auto& id : flood) {
      ASSERT_EQ(got[id].size(), 2u) << id;
      EXPECT_EQ(got[id][0]["data"], "busy: terminal already has an in-flight Instruction\n") << id;
      EXPECT_EQ(got[id][1]["exit_code"], 1) << id;
    }
  }
  EXPECT_TRUE(d.Alive()) << d.Output();

  // The run in flight is undisturbed; once it is cancelled, a real
  // instruction is served at once.
  ASSERT_FALSE(relay->Publish("plovex/mE2E/cancel", json{{"v", 1}, {"request_id", "slow"}}.dump()));
  ASSERT_TRUE(waitEnded({"slow"})) << d.Output();
  ASSERT_FALSE(relay->Publish("plovex/mE2E/cmd", instruction("real", {"kevra", "tools"})));
  ASSERT_TRUE(waitEnded({"real"})) << d.Output();
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(got["real"].back()["exit_code"], 0) << got["real"].front().dump();
  EXPECT_EQ(got["real"].front()["type"], "stdout");
}

}  // namespace

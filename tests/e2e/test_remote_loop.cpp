// The whole remote loop as a user runs it, with the built programs only: the
// emulator (relay service, real mosquitto brokers, bridge, login state), a
// `daemon` attached to the daemons' broker, and relayed commands whose output
// and exit status must equal those of the same commands run locally. With two
// brokers the relay publishes on a broker of its own, joined to the daemons'
// one by mosquitto's bridge.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"
#include "internal/json/json.h"
#include "internal/sys/process.h"

namespace {

using namespace std::chrono_literals;
namespace proc = base::process;

// How often the threads of process `pid` have been put to sleep and woken.
long contextSwitches(pid_t pid) {
  long n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) n += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  return n;
}

class RemoteLoopE2E : public ::testing::TestWithParam<bool> {
 protected:
  // Starts the emulator (two brokers when the parameter says so) and a daemon
  // attached as the emulator's signed-in terminal.
  void SetUp() override {
    std::vector<std::string> argv = {PLOVEX_EMULATOR_BINARY, "--port",       "0",       "--bridge",          "--bridge-port", "0",
                                     "--login-state",        "--login-state-port", "0", "--relay", "--write-profile", cfg_.Path()};
    if (GetParam()) argv.push_back("--two-brokers");
    // The emulator stops its brokers on SIGTERM.
    emulator_ = std::make_unique<e2e::Running>(argv, proc::Environ(),
                                               e2e::Running::Options{.readStdout = true, .stopSignal = SIGTERM});
    ASSERT_TRUE(emulator_->Started()) << emulator_->StartError();
    ASSERT_TRUE(emulator_->WaitForLine("login state listening on ", 30s)) << emulator_->Output();
    const std::string& out = emulator_->Output();
    broker_ = e2e::FieldAfter(out, "plovex-emulator broker listening on ");
    relayBroker_ = e2e::FieldAfter(out, "relay broker listening on ");
    ASSERT_FALSE(broker_.empty()) << out;
    ASSERT_FALSE(e2e::FieldAfter(out, "relay listening on ").empty()) << out;
    testEnv_ = nlohmann::json{{"bridgeURL", e2e::FieldAfter(out, "bridge listening on ")},
                              {"loginStateURL", e2e::FieldAfter(out, "login state listening on ")}}
                   .dump();

    std::vector<std::string> env = proc::Environ();
    proc::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", cfg_.Path());
    proc::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
    proc::SetEnv(env, "PLOVEX_CLI_TEST_ENV", testEnv_);
    daemon_ = std::make_unique<e2e::Running>(std::vector<std::string>{e2e::BinaryPath(), "daemon", "--broker", broker_},
                                             std::move(env), e2e::Running::Options{.stopSignal = SIGTERM});
    ASSERT_TRUE(daemon_->WaitFor("daemon 订阅成功\n", 30s)) << daemon_->Output();
  }

  e2e::RunResult run(std::vector<std::string> args) {
    e2e::RunOptions o;
    o.ConfigDir = cfg_.Path();
    o.Env["PLOVEX_CLI_TEST_ENV"] = testEnv_;
    return e2e::RunCli(args, o);
  }

  e2e::TempDir cfg_;
  std::unique_ptr<e2e::Running> emulator_, daemon_;  // the daemon stops first
  std::string broker_, relayBroker_, testEnv_;
};

TEST_P(RemoteLoopE2E, OutputAndExitStatusComeBackAsTheLocalRunGivesThem) {
  // An attached daemon with nothing to do sleeps: a fleet of them on one
  // broker machine must not keep a core busy waking up (it woke 60 times a
  // second). One second of real time, the only way to watch it idle.
  long before = contextSwitches(daemon_->Pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(contextSwitches(daemon_->Pid()) - before, 15);

  if (GetParam()) {
    // The relay really is on another broker than the daemon.
    ASSERT_FALSE(relayBroker_.empty());
    EXPECT_NE(relayBroker_, broker_);
  }
  const std::string terminal = "EMU-MACHINE-0001";
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"store", "list"}, 0},
      // Several thousand lines: every one arrives, in order.
      {{"kevra", "invoke", "extract_data", "--args", R"({"mode":"list","limit":600})"}, 0},
      {{"kevra", "invoke", "no_such_tool"}, 5},
  };
  for (const Case& c : cases) {
    auto local = run(c.args);
    ASSERT_EQ(local.ExitCode, c.code) << local.Stderr;
    std::vector<std::string> relayed = c.args;
    relayed.insert(relayed.end(), {"--terminal", terminal});
    auto remote = run(relayed);
    EXPECT_EQ(remote.ExitCode, c.code) << c.args[1] << "\n" << remote.Stderr;
    EXPECT_EQ(remote.Stdout, local.Stdout) << c.args[1];
    std::string envelope =
        c.code == 0 ? ""
                    : base::MarshalJson(base::OrderedJson{
                          {"ok", false},
                          {"error", {{"type", "relay"}, {"message", "远端命令退出码 " + std::to_string(c.code)}}}}) +
                          "\n";
    EXPECT_EQ(remote.Stderr, local.Stderr + envelope) << c.args[1];
  }
}

INSTANTIATE_TEST_SUITE_P(Brokers, RemoteLoopE2E, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TwoBridgedBrokers" : "OneBroker"; });

}  // namespace

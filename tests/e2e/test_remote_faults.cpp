// The remote loop under faults, with the built programs and a real mosquitto:
// the emulator (relay service, bridge, login state) on a broker the test owns,
// a `daemon` attached to it, and a caller whose answer is cut by a fault in
// the middle. A watcher on the broker sees every chunk the daemon publishes,
// which is how the test knows the answer is under way and injects the fault
// (restart the broker, kill the daemon, kill the caller, redeliver a chunk).
//
// Each case checks what the caller printed, its exit status and how long it
// took after the fault. The caller's relay limit (60 s) runs on a clock four
// times as fast, so a caller left waiting would fail within 15 s instead of
// ending within seconds; every real wait here is a cap that ends as soon as
// the awaited event comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "e2e/harness.h"
#include "fakes/mosquitto_broker.h"
#include "fakes/mqtt_peer.h"
#include "internal/base/channel.h"
#include "internal/relay/envelope.h"
#include "internal/sys/process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace proc = base::process;

constexpr const char* kTerminal = "EMU-MACHINE-0001";
// About 18,000 output lines: long enough to be cut in the middle.
const std::vector<std::string> kLongAnswer = {"kevra", "invoke", "extract_data", "--args",
                                              R"({"mode":"list","limit":3000})"};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Prints a measured figure beside the test's output.
void figure(const std::string& what, Clock::duration took) {
  std::printf("[ figure   ] %s: %.2f s\n", what.c_str(), seconds(took));
  std::fflush(stdout);
}

// Whole lines from the start of `full`, and fewer than all of them.
::testing::AssertionResult cleanPrefix(const std::string& got, const std::string& full) {
  if (full.compare(0, got.size(), got) != 0) return ::testing::AssertionFailure() << "not a prefix of the answer";
  if (!got.empty() && got.back() != '\n') return ::testing::AssertionFailure() << "ends inside a line";
  if (got.size() >= full.size()) return ::testing::AssertionFailure() << "the whole answer arrived";
  return ::testing::AssertionSuccess();
}

// Sees the chunks and cancels on the daemons' broker, and lets a test act on
// them as they pass.
class Watcher {
 public:
  // Called on the watcher's network task with each chunk and how many chunks
  // of its run have passed (this one included).
  using Hook = std::function<void(const std::string& topic, const std::string& payload, const relay::Chunk&, int)>;

  explicit Watcher(const std::string& brokerURL)
      : peer_(fakes::MqttPeer::Options{.brokerURL = brokerURL,
                                       .clientID = "fault-watcher-" + std::to_string(::getpid()),
                                       .filters = {"plovex/+/resp/+", "plovex/+/cancel"},
                                       .onMessage = [this](const std::string& t, const std::string& p) {
                                         seen(t, p);
                                       }}) {}
  base::Error Start() { return peer_.Start(); }
  void SetHook(Hook h) {
    std::lock_guard<std::mutex> lk(mu_);
    hook_ = std::move(h);
  }
  fakes::MqttPeer& Peer() { return peer_; }
  // Chunks of `id` seen so far, and how many of them had passed when its
  // cancel came (-1: none came).
  int Chunks(const std::string& id) {
    std::lock_guard<std::mutex> lk(mu_);
    return counts_[id];
  }
  int AtCancel(const std::string& id) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = atCancel_.find(id);
    return it == atCancel_.end() ? -1 : it->second;
  }
  // Waits until the run's end chunk has passed.
  bool WaitEnded(const std::string& id, std::chrono::milliseconds cap) {
    auto until = Clock::now() + cap;
    while (Clock::now() < until) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        if (ended_.count(id) > 0) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  void seen(const std::string& topic, const std::string& payload) {
    if (topic.ends_with("/cancel")) {
      auto c = relay::DecodeCancelMessage(payload);
      std::lock_guard<std::mutex> lk(mu_);
      if (c) atCancel_.emplace(c->RequestID, counts_[c->RequestID]);
      return;
    }
    auto c = relay::DecodeChunk(payload);
    if (!c) return;
    Hook hook;
    int n = 0;
    {
      std::lock_guard<std::mutex> lk(mu_);
      n = ++counts_[c->RequestID];
      if (c->Final) ended_.insert(c->RequestID);
      hook = hook_;
    }
    if (hook) hook(topic, payload, *c, n);
  }

  std::mutex mu_;
  Hook hook_;
  std::map<std::string, int> counts_, atCancel_;
  std::set<std::string> ended_;
  // Last: destroyed first, so its network task has stopped before the state
  // its messages write to goes.
  fakes::MqttPeer peer_;
};

class RemoteFaultsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(broker_.Start());
    emulator_ = std::make_unique<e2e::Running>(
        std::vector<std::string>{PLOVEX_EMULATOR_BINARY, "--port", "0", "--bridge", "--bridge-port", "0",
                                 "--login-state", "--login-state-port", "0", "--relay", "--broker", broker_.URL(),
                                 "--write-profile", cfg_.Path()},
        proc::Environ(), e2e::Running::Options{.readStdout = true, .stopSignal = SIGTERM});
    ASSERT_TRUE(emulator_->Started()) << emulator_->StartError();
    ASSERT_TRUE(emulator_->WaitForLine("login state listening on ", 30s)) << emulator_->Output();
    const std::string& out = emulator_->Output();
    testEnv_ = {{"bridgeURL", e2e::FieldAfter(out, "bridge listening on ")},
                {"loginStateURL", e2e::FieldAfter(out, "login state listening on ")}};
    startDaemon();
    watcher_ = std::make_unique<Watcher>(broker_.URL());
    ASSERT_FALSE(watcher_->Start());
    local_ = run(kLongAnswer, false);
    ASSERT_EQ(local_.ExitCode, 0) << local_.Stderr;
  }

  void startDaemon() {
    std::vector<std::string> env = proc::Environ();
    proc::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", cfg_.Path());
    proc::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
    json daemonEnv = testEnv_;
    daemonEnv.update({{"daemonReconnectMinMs", 100}, {"daemonReconnectMaxMs", 400}});
    proc::SetEnv(env, "PLOVEX_CLI_TEST_ENV", daemonEnv.dump());
    daemon_ = std::make_unique<e2e::Running>(std::vector<std::string>{e2e::BinaryPath(), "daemon", "--broker", broker_.URL()},
                                             std::move(env), e2e::Running::Options{.stopSignal = SIGTERM});
    ASSERT_TRUE(daemon_->WaitFor("daemon 订阅成功\n", 30s)) << daemon_->Output();
  }

  e2e::RunOptions options(bool relayed, std::map<std::string, std::string> extra = {}) {
    e2e::RunOptions o;
    o.ConfigDir = cfg_.Path();
    json env = testEnv_;
    // The caller's 60 s relay limit passes in 15 s.
    if (relayed) env["timeScale"] = 4;
    o.Env["PLOVEX_CLI_TEST_ENV"] = env.dump();
    for (auto& [k, v] : extra) o.Env[k] = v;
    o.Timeout = 30s;
    return o;
  }
  e2e::RunResult run(std::vector<std::string> args, bool relayed, std::map<std::string, std::string> extra = {}) {
    if (relayed) args.insert(args.end(), {"--terminal", kTerminal});
    return e2e::RunCli(args, options(relayed, std::move(extra)));
  }
  std::future<e2e::RunResult> runAsync(std::vector<std::string> args,
                                       std::map<std::string, std::string> extra = {}) {
    return std::async(std::launch::async, [this, args, extra] { return run(args, true, extra); });
  }

  // Set before the caller starts: receives the run's id once `n` of its
  // chunks have passed the broker.
  std::shared_ptr<base::Channel<std::string>> whenChunks(int n) {
    auto id = std::make_shared<base::Channel<std::string>>(1);
    watcher_->SetHook([id, n](const std::string&, const std::string&, const relay::Chunk& c, int count) {
      if (count == n) id->TrySend(c.RequestID);
    });
    return id;
  }
  // Waits (capped) for the id; "" when it did not come.
  std::string wait(const std::shared_ptr<base::Channel<std::string>>& id) {
    auto got = id->RecvFor(20s);
    watcher_->SetHook(nullptr);
    return got.value_or("");
  }

  // The stderr envelope of a run that ended with remote exit code `code`.
  static std::string exitEnvelope(int code) {
    return "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"relay\",\n    \"message\": \"远端命令退出码 " +
           std::to_string(code) + "\"\n  }\n}\n";
  }

  e2e::TempDir cfg_;
  fakes::MosquittoBroker broker_;
  std::unique_ptr<e2e::Running> emulator_, daemon_;  // the daemon stops first
  std::unique_ptr<Watcher> watcher_;
  json testEnv_;
  e2e::RunResult local_;
};

const std::string kRelayLost = "relay: terminal EMU-MACHINE-0001 lost its connection during the run";

TEST_F(RemoteFaultsE2E, BrokerRestartEndsTheCallerWithinSeconds) {
  auto mid = whenChunks(2000);
  auto caller = runAsync(kLongAnswer);
  ASSERT_FALSE(wait(mid).empty());
  auto fault = Clock::now();
  int port = broker_.Port();
  broker_.Stop();
  ASSERT_FALSE(broker_.Start(port));
  e2e::RunResult r = caller.get();
  figure("broker restart: caller's error after the fault", Clock::now() - fault);
  // A clean prefix, then the end: the terminal's connection was lost (told by
  // the daemon once it is connected again), exit status 1.
  EXPECT_TRUE(cleanPrefix(r.Stdout, local_.Stdout));
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_NE(r.Stderr.find(kRelayLost), std::string::npos) << r.Stderr;
  EXPECT_TRUE(r.Stderr.ends_with(exitEnvelope(1))) << r.Stderr;

  // The terminal serves the next caller in full once the relay and the daemon
  // are connected again (until then a caller is told "offline" or "not
  // connected", exit 4, at once); the wait ends with the first success.
  e2e::RunResult again;
  for (auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;) {
    again = run({"store", "list"}, true);
    if (again.ExitCode != 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
  EXPECT_EQ(again.Stdout, run({"store", "list"}, false).Stdout);
}

TEST_F(RemoteFaultsE2E, KilledDaemonEndsTheCallerAndTheTerminalIsOfflineAtOnce) {
  auto mid = whenChunks(2000);
  auto caller = runAsync(kLongAnswer);
  ASSERT_FALSE(wait(mid).empty());
  auto fault = Clock::now();
  ASSERT_EQ(::kill(daemon_->Pid(), SIGKILL), 0);
  e2e::RunResult r = caller.get();
  figure("daemon killed: caller's error after the fault", Clock::now() - fault);
  // The broker publishes the daemon's will; the relay ends its open runs.
  EXPECT_TRUE(cleanPrefix(r.Stdout, local_.Stdout));
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_NE(r.Stderr.find(kRelayLost), std::string::npos) << r.Stderr;
  EXPECT_TRUE(r.Stderr.ends_with(exitEnvelope(1))) << r.Stderr;
  daemon_->Wait();

  // No daemon takes the next command: the broker's acknowledgement says so,
  // and the caller is told the terminal is offline instead of waiting.
  auto sent = Clock::now();
  e2e::RunResult offline = run({"store", "list"}, true);
  figure("no daemon attached: caller's error", Clock::now() - sent);
  EXPECT_EQ(offline.ExitCode, 4) << offline.Stderr;
  EXPECT_EQ(offline.Stdout, "");
  EXPECT_NE(offline.Stderr.find(R"("type": "offline")"), std::string::npos) << offline.Stderr;
  EXPECT_NE(offline.Stderr.find("terminal EMU-MACHINE-0001 is offline"), std::string::npos) << offline.Stderr;

  // Attached again, it serves.
  startDaemon();
  EXPECT_EQ(run({"store", "list"}, true).ExitCode, 0);
}

TEST_F(RemoteFaultsE2E, CallerThatLeavesFreesTheTerminalAtOnce) {
  std::vector<std::string> args = kLongAnswer;
  args.insert(args.end(), {"--terminal", kTerminal});
  args.insert(args.begin(), e2e::BinaryPath());
  std::vector<std::string> env = proc::Environ();
  proc::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", cfg_.Path());
  proc::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
  proc::SetEnv(env, "PLOVEX_CLI_TEST_ENV", testEnv_.dump());
  auto started = whenChunks(1);
  e2e::Running caller(args, env, e2e::Running::Options{.readStdout = true});
  std::string id = wait(started);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(caller.WaitFor("\"index\": 500,", 20s)) << caller.Output().substr(0, 200);
  auto fault = Clock::now();
  ::kill(caller.Pid(), SIGKILL);
  caller.Wait();

  // The relay cancels the run; the daemon kills the child and sends its end
  // without the output the child had buffered.
  ASSERT_TRUE(watcher_->WaitEnded(id, 10s));
  int atCancel = watcher_->AtCancel(id);
  ASSERT_GE(atCancel, 0) << "no cancel was published";
  int after = watcher_->Chunks(id) - atCancel;
  std::printf("[ figure   ] caller left: %d chunks published after the cancel (of %d)\n", after,
              watcher_->Chunks(id));
  EXPECT_LT(after, 300);

  // The terminal is free for the next caller: no "busy" answer.
  int busy = 0;
  e2e::RunResult next;
  for (int i = 0; i < 50; ++i) {
    next = run({"store", "list"}, true);
    if (next.Stderr.find("busy: terminal already has an in-flight Instruction") == std::string::npos) break;
    ++busy;
  }
  figure("caller left: terminal free again after", Clock::now() - fault);
  std::printf("[ figure   ] caller left: %d busy answers before that\n", busy);
  EXPECT_EQ(next.ExitCode, 0) << next.Stderr;
  EXPECT_EQ(busy, 0);
}

TEST_F(RemoteFaultsE2E, RedeliveredChunkIsSkippedAndTheAnswerIsExact) {
  // A copy of chunk 840 reaches the relay again, after later chunks.
  std::atomic<bool> copied{false};
  watcher_->SetHook([&](const std::string& topic, const std::string& payload, const relay::Chunk& c, int) {
    if (c.Seq == 840 && !copied.exchange(true)) (void)watcher_->Peer().Publish(topic, payload);
  });
  e2e::RunResult r = run(kLongAnswer, true, {{"PLOVEX_CLI_DEBUG", "1"}});
  watcher_->SetHook(nullptr);
  ASSERT_TRUE(copied);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr.substr(0, 400);
  EXPECT_EQ(r.Stdout, local_.Stdout);
  EXPECT_EQ(r.Stderr, local_.Stderr + "debug: relay: skipped 1 repeated chunks (seq already written)\n");
}

}  // namespace

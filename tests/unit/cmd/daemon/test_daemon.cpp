// The daemon's instruction handling with real child processes (sh) and a
// recording broker connection; limits run on a fake clock.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>

#include "cmd/daemon/admission.h"
#include "cmd/daemon/daemon.h"
#include "internal/sys/process.h"
#include "unit/cmd/daemon/fake_mqtt.h"
#include "unit/cmd/daemon/shell_exec.h"

namespace {

using cmd::daemon::Daemon;
using cmd::daemon::LossReason;
using cmd::daemon::Options;
using daemon_test::FakeMQTT;
using nlohmann::json;

int openFds() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

std::string instruction(const std::string& id, const std::vector<std::string>& argv) {
  return json{{"v", 1}, {"request_id", id}, {"machine_code", "m"}, {"argv", argv}, {"ts", 1}}.dump();
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options& o = opts_;
    o.MQTT = mqtt_;
    o.Clock = clock_;
    o.IdleTimeout = std::chrono::seconds(60);
    o.MaxDuration = std::chrono::seconds(600);
    o.Environ = [] { return std::vector<std::string>{"PATH=/usr/bin:/bin", "PLOVEX_RELAY=1", "A=1"}; };
    // The last argument is the child's shell script.
    o.Exec = shell_.Func();
    o.Log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lk(mu_);
      logs_.push_back(line);
    };
    d_ = std::make_shared<Daemon>(o);
    d_->setMachine("m1");
  }

  void TearDown() override {
    d_->abortInflight();
    d_->WaitRuns();
  }

  // The chunks published on the /resp topic of `id`, decoded.
  std::vector<json> chunks(const std::string& id) {
    std::vector<json> out;
    for (const auto& p : mqtt_->Pubs()) {
      if (p.topic == "plovex/m1/resp/" + id) out.push_back(json::parse(p.payload));
    }
    return out;
  }
  bool ended(const std::string& id) {
    auto c = chunks(id);
    return !c.empty() && c.back().value("final", false);
  }
  void run(const std::string& id, const std::string& script) {
    d_->HandleInstruction(instruction(id, {"page", "run", script}));
  }
  // Waits until the run is in flight with its child started and its idle
  // timer (plus the deadline) registered on the clock.
  void waitStarted() { ASSERT_TRUE(clock_->WaitForPending(2)); }

  std::shared_ptr<FakeMQTT> mqtt_ = std::make_shared<FakeMQTT>();
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<Daemon> d_;
  Options opts_;
  daemon_test::ShellExec shell_;
  std::mutex mu_;
  std::vector<std::string> logs_;
};

TEST_F(DaemonTest, LinesBecomeChunksThenAnEndChunk) {
  d_->HandleInstruction(instruction("r1", {"page", "--terminal", "X", "goto", "printf 'a\\r\\nb'"}));
  d_->WaitRuns();
  auto c = chunks("r1");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], json::parse(R"({"v":1,"request_id":"r1","seq":0,"type":"stdout","data":"a\n","final":false})"));
  EXPECT_EQ(c[1]["data"], "b\n");
  EXPECT_EQ(c[1]["seq"], 1);
  EXPECT_EQ(c[2], json::parse(R"({"v":1,"request_id":"r1","seq":2,"type":"end","data":"","final":true,"exit_code":0})"));
  // The lines go out without waiting for each acknowledgement; the end chunk
  // only once both are acknowledged.
  auto pubs = mqtt_->Pubs();
  ASSERT_EQ(pubs.size(), 3u);
  EXPECT_TRUE(pubs[0].pipelined && pubs[1].pipelined);
  EXPECT_FALSE(pubs[2].pipelined);
  EXPECT_EQ(mqtt_->Flushes(), std::vector<size_t>{2});
  // --terminal and its value are gone; relaying is off in the child, and only once.
  auto argvs = shell_.Argvs();
  auto envs = shell_.Envs();
  ASSERT_EQ(argvs.size(), 1u);
  EXPECT_EQ(argvs[0], (std::vector<std::string>{"page", "goto", "printf 'a\\r\\nb'"}));
  EXPECT_EQ(envs[0].back(), "PLOVEX_RELAY=0");
  EXPECT_EQ(std::count_if(envs[0].begin(), envs[0].end(), [](auto& e) { return e.rfind("PLOVEX_RELAY=", 0) == 0; }), 1);
}

TEST_F(DaemonTest, ExitCodeOfTheChild) {
  struct Case {
    std::string script;
    int code;
  } cases[] = {{"exit 7", 7}, {"echo out; echo err >&2; exit 0", 0}, {"kill -9 $$", -1}};
  int i = 0;
  for (const auto& tc : cases) {
    std::string id = "c" + std::to_string(i++);
    run(id, tc.script);
    d_->WaitRuns();
    auto c = chunks(id);
    ASSERT_FALSE(c.empty()) << tc.script;
    EXPECT_EQ(c.back()["exit_code"], tc.code) << tc.script;
  }
}

TEST_F(DaemonTest, ChunksOfBothStreamsLeaveInSequenceOrder) {
  run("r1", "i=0; while [ $i -lt 300 ]; do echo o$i; echo e$i >&2; i=$((i+1)); done");
  d_->WaitRuns();
  auto c = chunks("r1");
  ASSERT_EQ(c.size(), 601u);
  for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(c[i]["seq"], i);
  EXPECT_EQ(c.back()["type"], "end");
}

TEST_F(DaemonTest, LimitsKillTheChild) {
  // Silent for the idle limit.
  run("idle", "exec sleep 30");
  waitStarted();
  clock_->Advance(std::chrono::seconds(59));
  EXPECT_FALSE(mqtt_->WaitUntil([&] { return ended("idle"); }, std::chrono::milliseconds(100)));
  clock_->Advance(std::chrono::seconds(1));
  d_->WaitRuns();
  int code = chunks("idle").back()["exit_code"];
  EXPECT_TRUE(code == 1 || code == -1) << code;

  // Longer than the run limit while printing (idle limit out of the way).
  opts_.IdleTimeout = std::chrono::hours(10);
  d_ = std::make_shared<Daemon>(opts_);
  d_->setMachine("m1");
  run("deadline", "while :; do echo tick; sleep 0.01; done");
  waitStarted();
  clock_->Advance(std::chrono::seconds(599));
  EXPECT_FALSE(mqtt_->WaitUntil([&] { return ended("deadline"); }, std::chrono::milliseconds(100)));
  clock_->Advance(std::chrono::seconds(1));
  d_->WaitRuns();
  auto c = chunks("deadline");
  EXPECT_GT(c.size(), 1u);
  code = c.back()["exit_code"];
  EXPECT_TRUE(code == 1 || code == -1) << code;
}

TEST_F(DaemonTest, SecondInstructionIsBusyAndCancelMatchesById) {
  run("first", "exec sleep 30");
  waitStarted();
  run("second", "echo never");
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return ended("second"); }));
  auto c = chunks("second");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], json::parse(
                      R"({"v":1,"request_id":"second","seq":0,"type":"stderr","data":"busy: terminal already has an in-flight Instruction\n","final":false})"));
  EXPECT_EQ(c[1], json::parse(R"({"v":1,"request_id":"second","seq":1,"type":"end","data":"","final":true,"exit_code":1})"));

  // Another run's id and malformed payloads change nothing.
  d_->HandleCancel(R"({"v":1,"request_id":"other"})");
  d_->HandleCancel("{not json");
  d_->HandleInstruction("[1,2]");
  EXPECT_TRUE(chunks("first").empty());
  // An empty id cancels whatever is in flight.
  d_->HandleCancel(R"({"v":1,"request_id":""})");
  d_->WaitRuns();
  auto f = chunks("first");
  ASSERT_EQ(f.size(), 1u);
  int code = f[0]["exit_code"];
  EXPECT_TRUE(code == 1 || code == -1) << code;
  EXPECT_EQ(shell_.Argvs().size(), 1u);
  EXPECT_EQ(mqtt_->Pubs().size(), 3u);
}

TEST_F(DaemonTest, RefusedOrUnstartableRunsAnswerWithoutAChild) {
  d_->HandleInstruction(instruction("v", {"api", "GET", "/x"}));
  d_->WaitRuns();  // one run at a time: a second one at once would be refused as busy
  d_->HandleInstruction(instruction("empty", {}));
  d_->WaitRuns();
  auto v = chunks("v");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["type"], "stderr");
  EXPECT_NE(v[0]["data"].get<std::string>().find("\"api\""), std::string::npos) << v[0]["data"];
  EXPECT_EQ(v[1]["exit_code"], 2);
  EXPECT_EQ(chunks("empty").back()["exit_code"], 2);
  EXPECT_TRUE(shell_.Argvs().empty());

  d_->HandleInstruction(instruction("x", {"page", "fail-to-start"}));
  d_->WaitRuns();
  auto x = chunks("x");
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x[0]["data"], "exec format error\n");
  EXPECT_EQ(x[1]["exit_code"], 1);
}

// What the daemon published on the session-lost topic, decoded.
std::vector<json> sessionLost(const std::vector<daemon_test::Published>& pubs) {
  std::vector<json> out;
  for (const auto& p : pubs) {
    if (p.topic == "plovex/m1/session-lost") out.push_back(json::parse(p.payload));
  }
  return out;
}

TEST_F(DaemonTest, RunLostWithTheConnectionEndsOnTheNextOne) {
  // Two lines arrive, then the connection is lost: nothing can be published
  // on it, so the run is stopped at once and its end is owed.
  run("r1", "echo a; echo b; exec sleep 30");
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return chunks("r1").size() == 2; }));
  mqtt_->SetDown(true);
  d_->onConnectionLost(LossReason::Lost);
  d_->WaitRuns();
  EXPECT_EQ(chunks("r1").size(), 2u);
  EXPECT_TRUE(sessionLost(mqtt_->Pubs()).empty());
  EXPECT_FALSE(d_->isKicked());

  // Connected again, but lost once more while the end goes out: it stays owed
  // and keeps its numbers.
  mqtt_->SetDown(false);
  mqtt_->RefuseWhen([](const daemon_test::Published& p) { return p.payload.find("\"end\"") != std::string::npos; });
  d_->publishLostRuns();
  mqtt_->RefuseWhen(nullptr);
  d_->publishLostRuns();
  d_->publishLostRuns();  // nothing more is owed

  const std::string note = std::string(cmd::daemon::kLostMessage) + "\n";
  EXPECT_EQ(sessionLost(mqtt_->Pubs()),
            (std::vector<json>{json::parse(R"({"v":1,"request_id":"r1","type":"session_lost"})"),
                               json::parse(R"({"v":1,"request_id":"r1","type":"session_lost"})")}));
  auto c = chunks("r1");
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[2], (json{{"v", 1}, {"request_id", "r1"}, {"seq", 2}, {"type", "stderr"}, {"data", note}, {"final", false}}));
  EXPECT_EQ(c[3], c[2]);  // sent again; a caller skips the copy
  EXPECT_EQ(c[4], json::parse(R"({"v":1,"request_id":"r1","seq":3,"type":"end","data":"","final":true,"exit_code":1})"));
  // SessionLost goes first: the relay ends the caller's stream on it.
  auto pubs = mqtt_->Pubs();
  EXPECT_EQ(pubs[2].topic, "plovex/m1/session-lost");

  // A loss with no run in flight owes nothing.
  size_t before = mqtt_->Pubs().size();
  mqtt_->SetDown(true);
  d_->onConnectionLost(LossReason::Lost);
  mqtt_->SetDown(false);
  d_->publishLostRuns();
  EXPECT_EQ(mqtt_->Pubs().size(), before);
}

TEST_F(DaemonTest, RunWhoseEndLeftBeforeTheLossOwesNothing) {
  // The child ends and its end is acknowledged; the loss may come before the
  // run is cleared.
  run("r2", "echo a");
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return ended("r2"); }));
  d_->onConnectionLost(LossReason::Lost);
  d_->WaitRuns();
  d_->publishLostRuns();
  EXPECT_EQ(chunks("r2").size(), 2u);
  EXPECT_TRUE(sessionLost(mqtt_->Pubs()).empty());
}

TEST_F(DaemonTest, CancelledRunStopsPublishingAtOnce) {
  // The child fills its pipe while the broker holds the first chunk; the
  // caller then leaves. What the child had written is dropped, not sent to
  // nobody while the terminal stays busy.
  mqtt_->HoldPublishes(true);
  run("big", "i=0; while [ $i -lt 50000 ]; do echo line$i; i=$((i+1)); done; exec sleep 30");
  waitStarted();
  int fd = shell_.LastStdout();
  ASSERT_GE(fd, 0);
  auto full = [&] {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n >= 32 * 1024;
  };
  ASSERT_TRUE(mqtt_->WaitUntil(full));
  d_->HandleCancel(R"({"v":1,"request_id":"big"})");
  mqtt_->HoldPublishes(false);
  d_->WaitRuns();
  auto c = chunks("big");
  // At most the chunk that was already on its way, then the end.
  ASSERT_LE(c.size(), 2u);
  EXPECT_EQ(c.back()["type"], "end");
  EXPECT_EQ(c.back()["seq"], c.size() - 1);
  int code = c.back()["exit_code"];
  EXPECT_TRUE(code == 1 || code == -1) << code;
  // The terminal is free for the next caller.
  run("next", "echo hi");
  d_->WaitRuns();
  ASSERT_EQ(chunks("next").size(), 2u);
  EXPECT_EQ(chunks("next")[0]["data"], "hi\n");
}

TEST_F(DaemonTest, KickStopsForGoodOnce) {
  run("r1", "exec sleep 30");
  waitStarted();
  d_->onConnectionLost(LossReason::TakenOver);
  d_->Kick();
  d_->WaitRuns();
  EXPECT_TRUE(d_->ExitSignal().Closed());
  EXPECT_TRUE(d_->isKicked());
  EXPECT_EQ(mqtt_->Stops(), 2);
  auto pubs = mqtt_->Pubs();
  // SessionLost once, published before the transport stopped; nothing after.
  ASSERT_EQ(pubs.size(), 1u);
  EXPECT_EQ(pubs[0].topic, "plovex/m1/session-lost");
  EXPECT_EQ(json::parse(pubs[0].payload)["request_id"], "r1");
  run("r2", "echo hi");
  d_->HandleCancel("{}");
  d_->WaitRuns();
  EXPECT_EQ(shell_.Argvs().size(), 1u);
}

TEST_F(DaemonTest, OverlongLineIsCutAndTheRunFails) {
  // 4 MiB is the longest line. A longer one is cut: its rest is dropped, the
  // requester is told, the lines after it still come, and the run cannot end
  // with 0 (a failure of the child's own stays as it is).
  const std::string cutNote = "stdout line longer than 4194304 bytes was cut: the output is incomplete\n";
  const std::string line = "head -c 4194304 /dev/zero | tr '\\0' a; ";
  struct Case {
    std::string id, script;
    std::vector<std::string> chunks;  // type:data of each chunk but the end, long data by size
    int code;
  } cases[] = {
      {"max", line + "echo; echo done >&2", {"stdout:#4194305", "stderr:done\n"}, 0},
      {"long", "echo before >&2; " + line + "echo a; echo after; echo after >&2",
       {"stderr:before\n", "stderr:" + cutNote, "stdout:after\n", "stderr:after\n"}, 1},
      {"last", line + "printf a", {"stderr:" + cutNote}, 1},
      {"failed", line + "echo a; exit 3", {"stderr:" + cutNote}, 3},
  };
  for (const auto& tc : cases) {
    run(tc.id, tc.script);
    ASSERT_TRUE(mqtt_->WaitUntil([&] { return ended(tc.id); }, std::chrono::seconds(20))) << tc.id;
    d_->WaitRuns();
    auto c = chunks(tc.id);
    std::vector<std::string> got;
    for (size_t i = 0; i + 1 < c.size(); ++i) {
      std::string data = c[i]["data"];
      got.push_back(c[i]["type"].get<std::string>() + ":" +
                    (data.size() > 1000 ? "#" + std::to_string(data.size()) : data));
    }
    // The two streams interleave freely; compare each stream in its order
    // (the note on a cut stdout line comes in stdout's order).
    auto stream = [&](const std::vector<std::string>& all, const std::string& type) {
      std::vector<std::string> out;
      for (const auto& e : all) {
        std::string from = e == "stderr:" + cutNote ? "stdout:" : e.substr(0, type.size());
        if (from == type) out.push_back(e);
      }
      return out;
    };
    EXPECT_EQ(stream(got, "stdout:"), stream(tc.chunks, "stdout:")) << tc.id;
    EXPECT_EQ(stream(got, "stderr:"), stream(tc.chunks, "stderr:")) << tc.id;
    EXPECT_EQ(c.back()["exit_code"], tc.code) << tc.id;
  }
}

TEST_F(DaemonTest, InstructionFloodWaitsInAQueueNotInAThreadEach) {
  auto threads = [] {
    int n = 0;
    DIR* d = ::opendir("/proc/self/task");
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
  };
  run("first", "exec sleep 30");
  waitStarted();
  // Publishing waits for the broker; the flood must not pile up waiting threads.
  mqtt_->HoldPublishes(true);
  int before = threads();
  for (int i = 0; i < 400; ++i) run("f" + std::to_string(i), "echo never");
  EXPECT_LT(threads() - before, 10);
  mqtt_->HoldPublishes(false);
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return ended("f399"); }));
  for (int i = 0; i < 400; ++i) {
    auto c = chunks("f" + std::to_string(i));
    ASSERT_EQ(c.size(), 2u) << i;
    EXPECT_EQ(c[0]["data"], "busy: terminal already has an in-flight Instruction\n") << i;
    EXPECT_EQ(c[1]["exit_code"], 1) << i;
  }
  EXPECT_TRUE(chunks("first").empty());  // undisturbed
  EXPECT_EQ(shell_.Argvs().size(), 1u);
}

TEST_F(DaemonTest, NoLeakedDescriptorOrZombieAfterAnyEnd) {
  run("warm", "true");
  d_->WaitRuns();
  int before = openFds();
  run("exit", "echo x");
  d_->WaitRuns();
  run("cancel", "exec sleep 30");
  waitStarted();
  d_->HandleCancel("{}");
  d_->WaitRuns();
  run("idle", "exec sleep 30");
  waitStarted();
  clock_->Advance(std::chrono::seconds(60));
  d_->WaitRuns();
  run("loss", "exec sleep 30");
  waitStarted();
  d_->onConnectionLost(LossReason::Lost);
  d_->WaitRuns();
  EXPECT_EQ(openFds(), before);
  for (pid_t pid : shell_.Pids()) {
    struct stat st {};
    EXPECT_NE(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0) << "child " << pid << " not reaped";
  }
}

TEST(InstructionAdmission, RequestIDIsReadWithoutDecodingTheRest) {
  struct Case {
    std::string payload;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"v":1,"request_id":"r1","argv":["page"]})", "r1"},
      {R"({"argv":["x\"request_id\":\"no\"", {"a":[1,{"b":"}"}]}],"request_id":"r2"})", "r2"},
      {R"( { "v" : 1 , "nested": {"request_id":"inner"}, "request_id" : "r3" } )", "r3"},
      {R"({"request_id":"a\"b"})", std::nullopt},  // held an escape
      {R"({"request_id":7})", std::nullopt},
      {R"([{"request_id":"r"}])", std::nullopt},
      {R"({"v":1})", std::nullopt},
      {R"({"v":1,"argv":["unterminated)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd::daemon::PeekRequestID(c.payload), c.want) << c.payload;

  for (const std::string& id :
       std::vector<std::string>{"", "r-1/2", "请求-1", std::string(cmd::daemon::kMaxRequestIDBytes, 'x')}) {
    EXPECT_FALSE(cmd::daemon::CheckRequestID(id)) << id;
  }
  for (const std::string& id :
       std::vector<std::string>{"a+b", "a#", std::string("a\0b", 3), "\xff", std::string(257, 'x')}) {
    EXPECT_TRUE(cmd::daemon::CheckRequestID(id)) << id;
  }
}

TEST_F(DaemonTest, OversizedOrUnanswerableInstructionsAreAnsweredOrLogged) {
  // Too large to run: answered from its id alone (here after the argv), no child.
  std::string big = instruction("big", {"page", "run", std::string(200 * 1024, 'x')});
  ASSERT_LT(big.find("\"argv\""), big.find("\"request_id\""));
  d_->HandleInstruction(big);
  d_->WaitRuns();
  auto c = chunks("big");
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0]["data"], "refused: instruction of " + std::to_string(big.size()) +
                              " bytes exceeds the limit of 131072 bytes\n");
  EXPECT_EQ(c[1]["exit_code"], 2);
  EXPECT_TRUE(shell_.Argvs().empty());

  // What cannot be answered is logged, one line each, and publishes nothing.
  const size_t published = mqtt_->Pubs().size();
  const std::string noID = json{{"argv", {"page", std::string(200 * 1024, 'x')}}}.dump();
  for (const std::string& p : {noID, instruction("a+b", {"page", "x"}), instruction("a#", {"page", "x"}),
                               instruction(std::string(300, 'l'), {"page", "x"}), std::string("{not json")}) {
    d_->HandleInstruction(p);
  }
  d_->WaitRuns();
  EXPECT_EQ(mqtt_->Pubs().size(), published);
  EXPECT_TRUE(shell_.Argvs().empty());
  std::lock_guard<std::mutex> lk(mu_);
  ASSERT_EQ(logs_.size(), 5u);
  EXPECT_EQ(logs_[0], "⚠ 已忽略 " + std::to_string(noID.size()) + " 字节的指令（上限 131072 字节），且读不出可用的 request_id\n");
  EXPECT_EQ(logs_[1], "⚠ 已忽略指令 \"a+b\"：request id holds a topic wildcard\n");
  EXPECT_EQ(logs_[2], "⚠ 已忽略指令 \"a#\"：request id holds a topic wildcard\n");
  EXPECT_EQ(logs_[3], "⚠ 已忽略指令 \"" + std::string(64, 'l') + "\"…：request id of 300 bytes is longer than 256\n");
  EXPECT_NE(logs_[4].find("⚠ 已忽略无法解析的指令（9 字节）："), std::string::npos) << logs_[4];
}

TEST_F(DaemonTest, EveryInstructionOfABurstDuringARunIsAnsweredOrLogged) {
  run("first", "exec sleep 30");
  waitStarted();
  // The broker is slow: answers pile up behind the first.
  mqtt_->HoldPublishes(true);
  const size_t n = cmd::daemon::kMaxPendingAnswers + 300;
  for (size_t i = 0; i < n; ++i) run("b" + std::to_string(i), "echo never");
  mqtt_->HoldPublishes(false);
  auto answered = [&] {
    std::set<std::string> ids;
    for (const auto& p : mqtt_->Pubs()) {
      if (p.payload.find("\"final\":true") != std::string::npos) ids.insert(p.topic);
    }
    return ids;
  };
  auto logged = [&] {
    std::lock_guard<std::mutex> lk(mu_);
    return logs_.size();
  };
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return answered().size() + logged() == n; }))
      << answered().size() << " answered, " << logged() << " logged";
  EXPECT_GE(answered().size(), cmd::daemon::kMaxPendingAnswers);
  std::lock_guard<std::mutex> lk(mu_);
  for (const std::string& line : logs_) {
    EXPECT_NE(line.find("未获应答：已有 4096 个应答在排队"), std::string::npos) << line;
  }
  EXPECT_TRUE(chunks("first").empty());  // undisturbed
}

}  // namespace

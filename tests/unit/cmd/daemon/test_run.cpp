// The run loop: final errors, retries with back-off, take-over and the
// reconnect after a loss; against a recording connection on a fake clock and
// against a real mosquitto that is stopped and started again.
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "cmd/daemon/run.h"
#include "fakes/mosquitto_broker.h"
#include "fakes/mqtt_fake_broker.h"
#include "internal/output/errors.h"
#include "unit/cmd/daemon/fake_mqtt.h"
#include "unit/cmd/daemon/shell_exec.h"

namespace {

using cmd::daemon::Duration;
using cmd::daemon::LossReason;
using cmd::daemon::Options;
using daemon_test::FakeMQTT;
using namespace std::chrono_literals;

// The wait is min doubled count times and capped at max, then lengthened by a random part of up to
// a fifth. Count 3 from 100 ms gives 800 ms; count 4 would give 1600 ms and is capped at 1 s. The
// random part comes on top of the cap, so a 30 s wait may last 36 s.
TEST(NextBackoff, GrowsToTheMaximumWithUpToAFifthMore) {
  struct Case {
    int count;
    // Edge rows: a count of 62 must reach the cap without overflowing, a zero min means 1 s, and a
    // max below min (5 ms against 10 ms) is raised to min.
    Duration min, max, want;
  } cases[] = {
      {0, 1s, 30s, 1s},      {1, 1s, 30s, 2s},     {2, 1s, 30s, 4s},  {3, 1s, 30s, 8s},
      {4, 1s, 30s, 16s},     {5, 1s, 30s, 30s},    {9, 1s, 30s, 30s}, {62, 1s, 30s, 30s},
      {0, 0s, 0s, 1s},       {2, 0s, 0s, 1s},      {0, 10ms, 5ms, 10ms},
      {3, 100ms, 1s, 800ms}, {4, 100ms, 1s, 1s},
  };
  for (const auto& tc : cases) {
    // The extra part is random, so each row is drawn several times.
    for (int i = 0; i < 20; ++i) {
      Duration d = cmd::daemon::nextBackoff(tc.count, tc.min, tc.max);
      ASSERT_GE(d, tc.want) << tc.count;
      // One tick more than a fifth makes the strict comparison accept a draw of exactly a fifth.
      ASSERT_LT(d, tc.want + tc.want / 5 + Duration(1)) << tc.count;
    }
  }
}

// Runs the loop over a recording connection and a fake clock. Tests script failures into mqtt_,
// move clock_ by hand or let it advance itself, and end a started loop by a kick, a take-over or a
// cancelled context before calling finish.
class RunLoop : public ::testing::Test {
 protected:
  // The connection and clock are copied as they are now, so replacing mqtt_ takes effect only in
  // options built afterwards. The login and key functions read their members at each call.
  Options opts() {
    Options o;
    o.MQTT = mqtt_;
    o.Clock = clock_;
    o.LoginState = [this](const base::Context&) -> base::Result<std::string> { return machine_; };
    o.APIKey = [this](const base::Context&) -> base::Result<std::string> { return key_; };
    // Fails on purpose: a test that wants a real child has to set its own Exec.
    o.Exec = [](const base::Context&, const std::vector<std::string>&, const std::vector<std::string>&)
        -> base::Result<cmd::daemon::Proc> { return base::Fail(base::Error::New("no children here")); };
    o.OnSubscribed = [this] { ++subscribed_; };
    return o;
  }
  // Runs the loop on its own thread.
  void start(Options o) {
    // Run fills daemon_ from the loop's thread. Tests using start wait for a subscription before
    // they touch it.
    loop_ = std::thread([this, o] { result_ = cmd::daemon::Run(ctx_, o, &daemon_); });
  }
  // Blocks until Run returns, so something must already have told the loop to end. The join also
  // orders the write of result_ before this read.
  base::Error finish() {
    loop_.join();
    return result_;
  }

  std::shared_ptr<FakeMQTT> mqtt_ = std::make_shared<FakeMQTT>();
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::string machine_ = "m1", key_ = "k1";
  // Raised on the loop's thread and polled by the test, hence atomic.
  std::atomic<int> subscribed_{0};
  base::Context ctx_ = base::Context::Background();
  std::thread loop_;
  base::Error result_;
  std::shared_ptr<cmd::daemon::Daemon> daemon_;
};

// No back-off can help when the machine or key is missing or the broker rejects the credentials,
// so these end with exit code 3 and type "auth". MQTT 5 reasons and the older codes 4 and 5 are
// treated alike, each shown in decimal.
TEST_F(RunLoop, FinalErrorsEndAtOnce) {
  struct Case {
    std::string name, machine, key;
    std::uint8_t refused;  // 0: connect succeeds
    int code;
    std::string message;
  } cases[] = {
      {"no machine", "", "k", 0, 3, "Plovex客户端未登录或无法读取 machine_string，daemon 无法接入"},
      {"no key", "m", "", 0, 3, "apiKey 为空，daemon 停止重连"},
      {"bad key", "m", "k", 0x86, 3, "连接被拒绝（reason 134）：成员 apiKey 无效或未绑定该终端，daemon 已退出"},
      {"not authorized", "m", "k", 0x87, 3, "连接被拒绝（reason 135）：成员 apiKey 无效或未绑定该终端，daemon 已退出"},
      {"banned", "m", "k", 0x8A, 3, "连接被拒绝（reason 138）：成员 apiKey 无效或未绑定该终端，daemon 已退出"},
      {"bad auth method", "m", "k", 0x8C, 3, "连接被拒绝（reason 140）：成员 apiKey 无效或未绑定该终端，daemon 已退出"},
      {"v3 bad credentials", "m", "k", 4, 3, "连接被拒绝（reason 4）：成员 apiKey 无效或未绑定该终端，daemon 已退出"},
      {"v3 not authorized", "m", "k", 5, 3, "连接被拒绝（reason 5）：成员 apiKey 无效或未绑定该终端，daemon 已退出"},
  };
  for (const auto& tc : cases) {
    // A fresh recorder before opts() copies the pointer, so no scripted error is carried into the
    // next case.
    mqtt_ = std::make_shared<FakeMQTT>();
    machine_ = tc.machine;
    key_ = tc.key;
    if (tc.refused != 0) mqtt_->connectErrors.push_back(cmd::daemon::NewConnectRefusedError(tc.refused));
    // Runs on the test's thread with a clock that nobody moves: a case wrongly retried would hang
    // in its back-off instead of passing.
    base::Error err = cmd::daemon::Run(ctx_, opts());
    const auto* exit = output::AsExitError(err);
    ASSERT_NE(exit, nullptr) << tc.name << ": " << err.message();
    EXPECT_EQ(exit->Code, tc.code) << tc.name;
    ASSERT_TRUE(exit->Detail) << tc.name;
    EXPECT_EQ(exit->Detail->Type, "auth") << tc.name;
    EXPECT_EQ(exit->Detail->Message, tc.message) << tc.name;
  }
  Options o = opts();
  o.MQTT = nullptr;
  // Options that lack a required part are a usage error, code 2, and not an authentication
  // failure.
  EXPECT_EQ(output::AsExitError(cmd::daemon::Run(ctx_, o))->Code, 2);
  o = opts();
  o.APIKey = nullptr;
  EXPECT_EQ(output::AsExitError(cmd::daemon::Run(ctx_, o))->Detail->Message, "daemon 需要 APIKey 读取函数");
}

TEST_F(RunLoop, OtherConnectFailuresAreRetriedWithGrowingWaits) {
  // 0x88 is a refusal too, but it says the server is unavailable, not that the key is bad, so it
  // is retried like a failed dial.
  mqtt_->connectErrors = {cmd::daemon::NewConnectRefusedError(0x88), base::Error::New("connection refused"),
                          base::Error::New("connection refused")};
  auto start0 = clock_->Now();
  // Each sleep moves the fake clock by itself, so the waits add up on it without taking real time.
  clock_->SetAutoAdvance(true);
  start(opts());
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return subscribed_ == 1; }));
  // Waits of about 1 s, 2 s and 4 s (each up to a fifth longer).
  auto waited = clock_->Now() - start0;
  EXPECT_GE(waited, 7s);
  // The upper limit is 7 s and a fifth of it, 8.4 s, with 1 ms to spare.
  EXPECT_LT(waited, 8400ms + 1ms);
  // Three scripted failures and the attempt that succeeds.
  EXPECT_EQ(mqtt_->Connects().size(), 4u);
  EXPECT_EQ(mqtt_->Subs(), (std::vector<std::string>{"plovex/m1/cmd", "plovex/m1/cancel"}));
  daemon_->Kick();
  EXPECT_FALSE(finish());
}

TEST_F(RunLoop, BadSettingsEndTheDaemonWhileRefusedCertificatesAreRetriedAndToldOnce) {
  // Builds the error a refused certificate gives; the prefix and the reason are joined as "prefix:
  // reason", which the expected log lines repeat.
  auto tls = [](const std::string& why) {
    return output::Errorf(output::ErrType::Tls, "%s: %v", "连接 MQTT broker 失败", base::Error::New(why));
  };
  std::vector<std::string> told;
  std::mutex mu;
  Options o = opts();
  // Called on the loop's thread, so the list needs a lock until finish has joined that thread.
  o.Log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lk(mu);
    told.push_back(line);
  };
  // The mismatch comes first, second and fifth, with two other reasons in between. It is still
  // told only once, so the loop has to remember all reasons told so far, not just the latest.
  mqtt_->connectErrors = {tls("certificate verify failed: IP address mismatch"),
                          tls("certificate verify failed: IP address mismatch"), base::Error::New("connection refused"),
                          tls("certificate verify failed: certificate has expired"),
                          tls("certificate verify failed: IP address mismatch")};
  clock_->SetAutoAdvance(true);
  start(o);
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return subscribed_ == 1; }));
  daemon_->Kick();
  EXPECT_FALSE(finish());
  // Five failures and one success: keeping quiet about a repeated reason does not skip the
  // attempt.
  EXPECT_EQ(mqtt_->Connects().size(), 6u);
  // Every reason to retry is told once: refused certificates, and any other.
  EXPECT_EQ(told, (std::vector<std::string>{
                      "⚠ 连接 MQTT broker 失败: certificate verify failed: IP address mismatch（daemon 将继续重试）\n",
                      "⚠ connection refused（daemon 将继续重试）\n",
                      "⚠ 连接 MQTT broker 失败: certificate verify failed: certificate has expired（daemon 将继续重试）\n"}));

  // A setting that cannot work (TLS_CA_FILE unreadable) ends it at once.
  for (auto type : {output::ErrType::TlsCA, output::ErrType::TlsRequired, output::ErrType::Validation}) {
    // Just one error is scripted, so a loop that wrongly retried would connect and subscribe on
    // its next attempt.
    mqtt_ = std::make_shared<FakeMQTT>();
    mqtt_->connectErrors = {output::Errorf(type, "bad setting")};
    std::atomic<bool> done{false};
    base::Error err;
    std::thread loop([&] {
      err = cmd::daemon::Run(ctx_, opts(), &daemon_);
      done = true;
    });
    // subscribed_ is still 1 from the first half, so a value above 1 means this loop went on
    // instead of ending.
    EXPECT_TRUE(mqtt_->WaitUntil([&] { return done || subscribed_ > 1; }));
    if (!done) daemon_->Kick();  // retried instead: end it so the test can report
    loop.join();
    const auto* exit = output::AsExitError(err);
    ASSERT_NE(exit, nullptr) << output::TypeName(type) << ": " << err.message();
    EXPECT_EQ(exit->Code, 2);
    EXPECT_EQ(err.message(), "bad setting");
    EXPECT_EQ(mqtt_->Connects().size(), 1u);
  }
}

// Reconnecting would take the session back from the newcomer, and the two would go on throwing
// each other out. The loop therefore ends by itself, without a kick, and reports success.
TEST_F(RunLoop, TakeOverEndsWithoutErrorAfterSessionLost) {
  start(opts());
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return subscribed_ == 1; }));
  mqtt_->Lose(LossReason::TakenOver);
  EXPECT_FALSE(finish());
  // Tried, though a taken-over connection carries nothing more (the broker
  // publishes the will instead).
  auto tried = mqtt_->Attempts();
  // Attempts is read because the publish cannot get through; what matters is that the loop tried
  // before it stopped.
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0].topic, "plovex/m1/session-lost");
  EXPECT_EQ(mqtt_->Stops(), 1);
}

TEST_F(RunLoop, RunLostWithTheConnectionEndsOnceConnectedAgain) {
  daemon_test::ShellExec shell;
  Options o = opts();
  o.Exec = shell.Func();
  start(o);
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return subscribed_ == 1; }));
  // The echo gives one chunk of output at once and the sleep keeps the run alive, so it is still
  // going when the connection is lost. With exec the shell becomes the sleep and leaves no second
  // process behind.
  std::string in = nlohmann::json{{"v", 1}, {"request_id", "r1"}, {"argv", {"page", "x", "echo a; exec sleep 30"}}}.dump();
  ASSERT_TRUE(mqtt_->Deliver("plovex/m1/cmd", in));
  auto published = [&](const std::string& topic) {
    std::vector<nlohmann::json> out;
    for (const auto& p : mqtt_->Pubs()) {
      if (p.topic == topic) out.push_back(nlohmann::json::parse(p.payload));
    }
    return out;
  };
  // Waits for the first chunk, so there is something for the later sequence numbers to follow.
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return published("plovex/m1/resp/r1").size() == 1; }));

  mqtt_->Lose(LossReason::Lost);
  // Must come before the pending check: timers of a live run sit on the same clock and could be
  // taken for the back-off.
  daemon_->WaitRuns();                      // the run is stopped (its timers with it)
  ASSERT_TRUE(clock_->WaitForPending(1));  // the back-off sleep: nothing got through meanwhile
  EXPECT_EQ(published("plovex/m1/resp/r1").size(), 1u);
  EXPECT_TRUE(published("plovex/m1/session-lost").empty());
  // The first wait is 1 s and at most a fifth more, so 1200 ms ends it whatever was drawn.
  clock_->Advance(1200ms);

  // Connected and subscribed again: the caller's run ends, numbered after
  // what it had received.
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return published("plovex/m1/resp/r1").size() == 3; }));
  // Read without waiting, so the notice has to be out before the final chunk. Unlike the will it
  // names the request, which tells the caller which run was lost.
  EXPECT_EQ(published("plovex/m1/session-lost"),
            std::vector<nlohmann::json>{nlohmann::json::parse(R"({"v":1,"request_id":"r1","type":"session_lost"})")});
  auto c = published("plovex/m1/resp/r1");
  // The output chunk had number 0, so the lost message takes 1 and the end 2. Starting again at 0
  // would look like a repeat to the receiver.
  EXPECT_EQ(c[1]["seq"], 1);
  EXPECT_EQ(c[1]["data"], std::string(cmd::daemon::kLostMessage) + "\n");
  // The run did not finish normally, so its end carries exit code 1 and not 0.
  EXPECT_EQ(c[2], nlohmann::json::parse(R"({"v":1,"request_id":"r1","seq":2,"type":"end","data":"","final":true,"exit_code":1})"));
  EXPECT_EQ(mqtt_->Connects().size(), 2u);
  daemon_->Kick();
  EXPECT_FALSE(finish());
  daemon_->WaitRuns();
}

TEST_F(RunLoop, LossReconnectsAndSubscribesAgain) {
  start(opts());
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return subscribed_ == 1; }));
  mqtt_->Lose(LossReason::Lost);
  ASSERT_TRUE(clock_->WaitForPending(1));  // the back-off sleep
  clock_->Advance(1200ms);
  // Two topics on each of two connections make four.
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return mqtt_->Subs().size() == 4; }));
  EXPECT_EQ(subscribed_, 1);  // OnSubscribed only the first time
  EXPECT_EQ(mqtt_->Disconnects(), 1);
  daemon_->Kick();
  EXPECT_FALSE(finish());
}

// The desktop client is asked for the login state at every connection: at
// the start its failure ends the daemon, after a loss it is asked again on the
// back-off (told once) until it answers.
TEST_F(RunLoop, ALoginStateFailureEndsTheStartButIsRetriedAfterALoss) {
  // Counts down the failures still to come; the loop's thread takes them while the test sets and
  // reads the number.
  std::atomic<int> failures{0};
  Options o = opts();
  std::vector<std::string> logged;
  std::mutex logMu;
  o.Log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(logMu);
    logged.push_back(line);
  };
  o.LoginState = [&](const base::Context&) -> base::Result<std::string> {
    if (failures > 0) {
      --failures;
      return base::Fail(base::Error::New("cannot connect to plovex client: context deadline exceeded"));
    }
    return std::string("m1");
  };
  // One failure is enough to end the start. Connect is not reached, because the machine name it
  // needs comes from this call.
  failures = 1;
  base::Error err = cmd::daemon::Run(ctx_, o);
  EXPECT_EQ(err.message(), "cannot connect to plovex client: context deadline exceeded");
  EXPECT_TRUE(mqtt_->Connects().empty());

  start(o);
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return subscribed_ == 1; }));
  // Set before the loss, otherwise the loop could ask and get its answer before any failure was in
  // place.
  failures = 3;
  clock_->SetAutoAdvance(true);
  mqtt_->Lose(LossReason::Lost);
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return mqtt_->Subs().size() == 4; }));
  EXPECT_EQ(failures, 0);
  // The three failed logins used up back-offs but opened no connection: just the first connection
  // and the one after the loss count.
  EXPECT_EQ(mqtt_->Connects().size(), 2u);
  {
    std::lock_guard<std::mutex> lock(logMu);
    // One line for three failures, and none for the failed start above, which used the same log:
    // there nothing was going to be retried.
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "⚠ cannot connect to plovex client: context deadline exceeded（daemon 将继续重试）\n"}));
  }
  daemon_->Kick();
  EXPECT_FALSE(finish());
}

// A daemon that never got its first subscription cannot receive instructions, so it gives up with
// exit code 4, type "network", and does not go into back-off.
TEST_F(RunLoop, FirstSubscriptionFailureEndsTheDaemon) {
  mqtt_->subscribeErrors["plovex/m1/cmd"] = base::Error::New("not authorized");
  base::Error err = cmd::daemon::Run(ctx_, opts());
  const auto* exit = output::AsExitError(err);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->Code, 4);
  EXPECT_EQ(exit->Detail->Type, "network");
  EXPECT_EQ(exit->Detail->Message, "订阅 plovex/m1/cmd 失败: not authorized，daemon 已退出");
  EXPECT_EQ(mqtt_->Subs().size(), 1u);  // the cancel topic is not tried
}

TEST_F(RunLoop, CancelledContextKicks) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Replaced before start, because the loop's thread reads ctx_ when it calls Run.
  ctx_ = ctx;
  start(opts());
  ASSERT_TRUE(mqtt_->WaitUntil([&] { return subscribed_ == 1; }));
  cancel();
  EXPECT_FALSE(finish());
  // Cancelling takes the same way out as Kick, which is why the result is no error.
  EXPECT_TRUE(daemon_->isKicked());
}

TEST(RunLoopBroker, TakeOverFromTheFakeBrokerEndsAfterSessionLost) {
  fakes::MqttFakeBroker broker;
  ASSERT_FALSE(broker.Start());
  Options o;
  o.MQTT = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr);
  o.LoginState = [](const base::Context&) -> base::Result<std::string> { return std::string("m9"); };
  o.APIKey = [](const base::Context&) -> base::Result<std::string> { return std::string("k"); };
  std::atomic<bool> subscribed{false};
  o.OnSubscribed = [&] { subscribed = true; };
  base::Error result;
  std::thread loop([&] { result = cmd::daemon::Run(base::Context::Background(), o); });
  // The take-over must hit a loop that is fully up; sent earlier, it could interrupt the first
  // connect or subscription.
  ASSERT_TRUE(broker.WaitFor([&] { return subscribed.load(); }));
  broker.Disconnect(0x8E);
  loop.join();
  EXPECT_FALSE(result) << result.message();
}

// Runs on real time with a real broker, so the back-off is cut to between 20 and 100 ms.
TEST(RunLoopBroker, ReconnectsAfterTheBrokerRestarts) {
  fakes::MosquittoBroker broker;
  ASSERT_FALSE(broker.Start());
  auto mqtt = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr);
  Options o;
  o.MQTT = mqtt;
  o.LoginState = [](const base::Context&) -> base::Result<std::string> { return std::string("m7"); };
  o.APIKey = [](const base::Context&) -> base::Result<std::string> { return std::string("k"); };
  o.ReconnectMin = 20ms;
  o.ReconnectMax = 100ms;
  base::Error result;
  std::shared_ptr<cmd::daemon::Daemon> d;
  std::thread loop([&] { result = cmd::daemon::Run(base::Context::Background(), o, &d); });

  // The relay's side: a watcher that sends an instruction and collects replies.
  auto relay = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr);
  // Sends an instruction until a reply with the same id arrives; true means the daemon is
  // connected, subscribed and answering. The relay connects anew each time because a broker
  // restart ends its connection as well.
  auto roundTrip = [&](const std::string& id) -> bool {
    // Late replies to repeated instructions may still arrive after this returns.
    auto got = std::make_shared<base::Channel<std::string>>(256);
    if (relay->Connect(base::Context::Background(), "relay", "k")) return false;
    if (relay->Subscribe("plovex/m7/resp/" + id, [got](const std::string& p) { got->TrySend(p); })) return false;
    // The daemon answers a refused instruction with two chunks.
    for (int i = 0; i < 100; ++i) {
      std::string in = nlohmann::json{{"v", 1}, {"request_id", id}, {"argv", {"api"}}}.dump();
      // Nobody subscribed yet (the daemon is reconnecting): try again.
      if (base::Error e = relay->Publish("plovex/m7/cmd", in); e && !cmd::daemon::IsNoMatchingSubscribers(e)) {
        return false;
      }
      // Each try waits up to 100 ms for a reply, so the whole loop gives the daemon about ten
      // seconds to come back.
      if (auto p = got->RecvFor(100ms)) return nlohmann::json::parse(*p)["request_id"] == id;
    }
    return false;
  };
  ASSERT_TRUE(roundTrip("before"));
  broker.Stop();
  ASSERT_FALSE(broker.Start());
  // A new id means a new reply topic, so a late answer to the first round cannot pass for this
  // one.
  ASSERT_TRUE(roundTrip("after"));
  d->Kick();
  loop.join();
  EXPECT_FALSE(result);
}

TEST(RunLoopBroker, ABrokerThatNeverAnswersIsLeftAfterTheConnectLimitAndRetried) {
  fakes::MqttFakeBroker broker;
  broker.SetSilent(true);  // takes the connection, sends no CONNACK
  ASSERT_FALSE(broker.Start());
  // Client and loop share this clock: the connect limit runs in the one, the back-off in the
  // other, and the test moves both.
  auto clock = std::make_shared<base::FakeClock>();
  Options o;
  o.MQTT = std::make_shared<cmd::daemon::MqttClient>(broker.URL(), nullptr, clock);
  o.Clock = clock;
  o.LoginState = [](const base::Context&) -> base::Result<std::string> { return std::string("m5"); };
  o.APIKey = [](const base::Context&) -> base::Result<std::string> { return std::string("k"); };
  std::mutex mu;
  std::vector<std::string> logs, retries;
  o.Log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lk(mu);
    logs.push_back(line);
  };
  o.OnConnectRetry = [&](const base::Error& err) {
    std::lock_guard<std::mutex> lk(mu);
    retries.push_back(err.message());
  };
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Error result;
  std::thread loop([&, ctx = ctx] { result = cmd::daemon::Run(ctx, o); });

  // The clock is moved only once CONNECT has arrived; earlier, the time could pass before the
  // attempt was under way.
  ASSERT_TRUE(broker.WaitFor([&] { return broker.Connects().size() == 1; }));
  clock->Advance(cmd::daemon::kConnectTimeout);
  // The limit's timer has gone off by now, so what is pending is the wait before the next attempt.
  // Two seconds cover its 1.2 s at most.
  ASSERT_TRUE(clock->WaitForPending(1));  // the back-off
  clock->Advance(2s);
  ASSERT_TRUE(broker.WaitFor([&] { return broker.Connects().size() == 2; }));
  const std::string why = "mqtt connect 127.0.0.1:" + std::to_string(broker.Port()) +
                          ": no answer from the broker within 10s";
  {
    // The loop is still running, inside its second attempt, so both lists are read under the lock.
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_EQ(logs, std::vector<std::string>{"⚠ " + why + "（daemon 将继续重试）\n"});
    EXPECT_EQ(retries, std::vector<std::string>{why});
  }
  // The clock stands still, so the second attempt cannot reach its limit: the cancel has to break
  // into the waiting Connect, and the loop must still end without an error.
  cancel();
  loop.join();
  EXPECT_FALSE(result) << result.message();
}

}  // namespace

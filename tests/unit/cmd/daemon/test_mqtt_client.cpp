// The MQTT connection against a real mosquitto broker and against our tiny
// fake broker (for refusals and DISCONNECT reasons mosquitto never sends).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <nlohmann/json.hpp>

#include "cmd/daemon/mqtt_client.h"
#include "fakes/mosquitto_broker.h"
#include "fakes/mqtt_fake_broker.h"
#include "internal/base/channel.h"
#include "internal/output/errors.h"

namespace {

using cmd::daemon::LossReason;
using cmd::daemon::MqttClient;

// The client starts unconnected, so a test can attach its loss callback before the first Connect.
std::unique_ptr<MqttClient> client(const std::string& url) { return std::make_unique<MqttClient>(url, nullptr); }

// Counts the loss reports of a client.
struct Losses {
  // Reports arrive through the client's callback while the test thread polls, so both sides touch
  // got only under this lock.
  std::mutex mu;
  std::vector<LossReason> got;
  void attach(MqttClient& c) {
    c.SetOnConnectionLost([this](LossReason r) {
      std::lock_guard<std::mutex> lk(mu);
      got.push_back(r);
    });
  }
  // Waits up to `limit` for a first report, then `settle` for any more.
  std::vector<LossReason> waitSome(std::chrono::milliseconds settle = std::chrono::milliseconds(300),
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    // Polls in 10 ms steps and gives the lock back before each sleep; held across the sleep, it
    // would block the very report being waited for.
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> lk(mu);
        if (!got.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Callers that expect exactly one report rely on this pause: without it a duplicate arriving a
    // moment later would go unnoticed.
    std::this_thread::sleep_for(settle);  // anything more would show up now
    std::lock_guard<std::mutex> lk(mu);
    return got;
  }
};

TEST(MqttDialAddr, DefaultPortsFollowTheScheme) {
  struct Case {
    std::string url, addr;
  } cases[] = {
      {"mqtts://brokerhost", "brokerhost:8883"}, {"mqtt://10.0.0.5", "10.0.0.5:1883"},
      {"ssl://[::1]", "[::1]:8883"},            {"mqtt://h:8883", "h:8883"},
      {"  tcp://h  ", "h:1883"},                 {"mqtts://u:p@h:9000/x", "h:9000"},
  };
  for (const auto& tc : cases) {
    auto got = cmd::daemon::brokerDialAddr(tc.url);
    ASSERT_TRUE(got) << tc.url << ": " << got.error().message();
    EXPECT_EQ(*got, tc.addr) << tc.url;
  }
  // A port without a host has to be an error, not an address such as ":1883".
  auto empty = cmd::daemon::brokerDialAddr("mqtt://:1883");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "broker host empty");
}

TEST(MqttClientFake, ConnectSendsTheLoginAndWill) {
  fakes::MqttFakeBroker broker;
  // A base::Error is true when it holds a failure, so ASSERT_FALSE around a call here means that
  // the call succeeded.
  ASSERT_FALSE(broker.Start());
  auto c = client(broker.URL());
  ASSERT_FALSE(c->Connect(base::Context::Background(), "mach1", "key-1"));
  ASSERT_FALSE(c->Connect(base::Context::Background(), "mach1", ""));
  auto conns = broker.Connects();
  ASSERT_EQ(conns.size(), 2u);
  const auto& k = conns[0];
  EXPECT_EQ(k.protocolVersion, 5);
  EXPECT_EQ(k.clientID, "plovex-daemon-mach1");
  EXPECT_EQ(k.keepAlive, 30);
  // With clean start the broker keeps no session from before, subscriptions included, so whoever
  // reconnects has to subscribe again.
  EXPECT_TRUE(k.cleanStart);
  EXPECT_TRUE(k.hasUsername);
  EXPECT_EQ(k.username, "mach1");
  EXPECT_TRUE(k.hasPassword);
  EXPECT_EQ(k.password, "key-1");
  EXPECT_TRUE(k.hasWill);
  // The will's topic carries the machine name given to Connect: mach1 gives
  // plovex/mach1/session-lost. The broker publishes it when the connection ends without a proper
  // goodbye.
  EXPECT_EQ(k.willTopic, "plovex/mach1/session-lost");
  EXPECT_EQ(k.willPayload, R"({"v":1,"type":"session_lost"})");
  EXPECT_EQ(k.willQoS, 1);
  // A retained will would be handed to every later subscriber as if the session had just been
  // lost.
  EXPECT_FALSE(k.willRetain);
  // An empty key: no password and no password flag.
  EXPECT_FALSE(conns[1].hasPassword);
  // The second connect replaced the first, which said goodbye.
  ASSERT_FALSE(c->Publish("t/1", "x"));
  // QoS 1 makes the broker acknowledge the publish, and that acknowledgement is where Publish
  // learns of a refusal.
  EXPECT_EQ(broker.Publishes().back().qos, 1);
}

// Takes MQTT 5 reason codes and the older return code 4 alike. The code stays readable as a number
// through AsConnectRefused, which the run loop's choice between giving up and retrying depends on.
TEST(MqttClientFake, RefusedConnackCarriesTheReason) {
  for (std::uint8_t rc : {0x86, 0x87, 0x80, 4}) {
    fakes::MqttFakeBroker broker;
    broker.SetConnackReason(rc);
    ASSERT_FALSE(broker.Start());
    auto c = client(broker.URL());
    base::Error err = c->Connect(base::Context::Background(), "m", "k");
    ASSERT_TRUE(err);
    const auto* refused = cmd::daemon::AsConnectRefused(err);
    ASSERT_NE(refused, nullptr) << err.message();
    EXPECT_EQ(refused->Reason, rc);
    // The text shows the code in decimal, so 0x86 reads "reason 134".
    EXPECT_EQ(err.message(), "mqtt connect refused: reason " + std::to_string(rc));
  }
}

// Of the three endings, DISCONNECT 0x8E alone counts as a take-over; another reason code and a
// socket closed without a word are both plain losses. The distinction matters because the run loop
// ends on the first and reconnects after the second.
TEST(MqttClientFake, LossIsReportedOncePerConnectionWithItsReason) {
  struct Case {
    std::string name;
    std::function<void(fakes::MqttFakeBroker&)> act;
    LossReason want;
  } cases[] = {
      {"taken over", [](fakes::MqttFakeBroker& b) { b.Disconnect(0x8E); }, LossReason::TakenOver},
      {"other reason", [](fakes::MqttFakeBroker& b) { b.Disconnect(0x8B); }, LossReason::Lost},
      {"dropped", [](fakes::MqttFakeBroker& b) { b.Drop(); }, LossReason::Lost},
  };
  for (const auto& tc : cases) {
    fakes::MqttFakeBroker broker;
    ASSERT_FALSE(broker.Start());
    auto c = client(broker.URL());
    Losses losses;
    losses.attach(*c);
    ASSERT_FALSE(c->Connect(base::Context::Background(), "m", "k"));
    tc.act(broker);
    auto got = losses.waitSome();
    // Exactly one: waitSome has already left time for a second report about the same connection.
    ASSERT_EQ(got.size(), 1u) << tc.name;
    EXPECT_EQ(got[0], tc.want) << tc.name;
    // The dead connection refuses publishes instead of hanging.
    EXPECT_TRUE(c->Publish("t", "x")) << tc.name;
  }
}

TEST(MqttClientFake, NotConnectedAndStoppedRefuseWork) {
  fakes::MqttFakeBroker broker;
  ASSERT_FALSE(broker.Start());
  auto c = client(broker.URL());
  // Before the first Connect, work fails at once with its own message and is not queued for later.
  EXPECT_EQ(c->Publish("t", "x").message(), "mqtt: not connected");
  EXPECT_EQ(c->Subscribe("t", [](const std::string&) {}).message(), "mqtt: not connected");
  Losses losses;
  losses.attach(*c);
  ASSERT_FALSE(c->Connect(base::Context::Background(), "m", "k"));
  // Stopping is deliberate and final. The drop that follows must not be reported as a loss, and
  // even Connect is refused from here on, whereas after a mere loss Connect works again.
  c->StopTransport();
  broker.Drop();
  // No report can come early to end this wait, so it runs the full 500 ms; the settle time would
  // add nothing.
  EXPECT_TRUE(losses.waitSome(std::chrono::milliseconds(0), std::chrono::milliseconds(500)).empty());
  EXPECT_EQ(c->Publish("t", "x").message(), "mqtt: transport stopped");
  EXPECT_EQ(c->Connect(base::Context::Background(), "m", "k").message(), "mqtt: transport stopped");
}

TEST(MqttClientFake, RefusedSubscriptionIsAnError) {
  fakes::MqttFakeBroker broker;
  broker.SetSubackReason(0x87);
  ASSERT_FALSE(broker.Start());
  auto c = client(broker.URL());
  ASSERT_FALSE(c->Connect(base::Context::Background(), "m", "k"));
  base::Error err = c->Subscribe("plovex/m/cmd", [](const std::string&) {});
  ASSERT_TRUE(err);
  // 0x87 is 135 in decimal, the form in which the message gives the broker's reason.
  EXPECT_NE(err.message().find("135"), std::string::npos) << err.message();
}

// The client keeps at most the broker's receive maximum unacknowledged on the wire and queues as
// much again itself. With a maximum of 3 that makes 3 sent and 3 queued, so six calls return and
// the seventh blocks until an acknowledgement frees a place.
TEST(MqttClientFake, PipelinedPublishesFillTheReceiveMaximumInOrderAndFlushWaitsForEveryAck) {
  fakes::MqttFakeBroker broker;
  broker.SetReceiveMaximum(3);
  broker.HoldAcks(true);
  ASSERT_FALSE(broker.Start());
  auto c = client(broker.URL());
  ASSERT_FALSE(c->Connect(base::Context::Background(), "m", "k"));
  // Twice the window is handed over without an acknowledgement; three of
  // them are on the wire, as the broker allows.
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(c->PublishPipelined("plovex/m/resp/r", std::to_string(i)));
  ASSERT_TRUE(broker.WaitFor([&] { return broker.Publishes().size() == 3; }));
  // The seventh waits for room, a flush for every acknowledgement.
  std::atomic<bool> seventh{false}, flushed{false};
  base::Error flushErr;
  // The seventh publish blocks, so it needs its own thread; on the test's thread nobody would be
  // left to release the acknowledgements.
  std::thread publisher([&] {
    (void)c->PublishPipelined("plovex/m/resp/r", "6");
    seventh = true;
    flushErr = c->Flush();
    // Set after flushErr is written, so whoever sees it true can read the result.
    flushed = true;
  });
  EXPECT_EQ(broker.Publishes().size(), 3u);
  EXPECT_FALSE(seventh);
  broker.HoldAcks(false);  // the held acknowledgements go, later ones at once
  ASSERT_TRUE(broker.WaitFor([&] { return flushed.load(); }));
  publisher.join();
  EXPECT_FALSE(flushErr);
  std::vector<std::string> order;
  for (const auto& p : broker.Publishes()) {
    EXPECT_EQ(p.qos, 1);
    order.push_back(p.payload);
  }
  // The queued payloads follow those already on the wire, and the blocked one comes last: the
  // window must not reorder anything.
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6"}));

  // A connection lost with publishes unacknowledged: the flush says so.
  broker.HoldAcks(true);
  ASSERT_FALSE(c->PublishPipelined("plovex/m/resp/r", "7"));
  // Seven from before plus this one. Waiting for it puts the publish on the wire, unacknowledged,
  // before the connection is dropped.
  ASSERT_TRUE(broker.WaitFor([&] { return broker.Publishes().size() == 8; }));
  broker.Drop();
  EXPECT_EQ(c->Flush().message(), "mqtt publish: connection lost");
}

TEST(MqttClientFake, CancelledContextEndsAConnectThatGetsNoAnswer) {
  // A listener that never answers CONNECT.
  int port = fakes::FreeLoopbackPort();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening is enough for the kernel to complete the TCP handshake although nobody calls accept,
  // so Connect gets past dialling and hangs waiting for CONNACK.
  ASSERT_EQ(::listen(fd, 1), 0);
  auto c = client("mqtt://127.0.0.1:" + std::to_string(port));
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The init-capture copies cancel, because C++17 does not let a lambda capture a structured
  // binding by its name.
  std::thread t([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  base::Error err = c->Connect(ctx, "m", "k");
  t.join();
  ::close(fd);
  // The caller has to find the context's own error, not a timeout or a socket failure.
  EXPECT_TRUE(err.Is(base::Context::Canceled())) << err.message();
}

class MqttClientBroker : public ::testing::Test {
 protected:
  // A failed assertion in SetUp makes gtest skip the test body, so no test runs against a broker
  // that did not start.
  void SetUp() override { ASSERT_FALSE(broker_.Start()); }
  fakes::MosquittoBroker broker_;
};

TEST_F(MqttClientBroker, SubscribeAndPublishRoundTrip) {
  base::Channel<std::string> got(16);  // outlives the clients feeding it
  auto a = client(broker_.URL());
  auto b = client(broker_.URL());
  ASSERT_FALSE(a->Connect(base::Context::Background(), "ma", "k"));
  ASSERT_FALSE(b->Connect(base::Context::Background(), "mb", "k"));
  ASSERT_FALSE(a->Subscribe("plovex/ma/cmd", [&](const std::string& p) { got.TrySend(p); }));
  ASSERT_FALSE(a->Subscribe("plovex/ma/cancel", [&](const std::string& p) { got.TrySend("cancel:" + p); }));
  ASSERT_FALSE(b->Publish("plovex/ma/cmd", "hello"));
  ASSERT_FALSE(b->Publish("plovex/ma/cancel", "{}"));
  // A message no subscription matches is acknowledged with reason 16: it
  // reached nobody, which the publisher learns.
  base::Error nobody = b->Publish("plovex/ma/other", "ignored");
  EXPECT_TRUE(cmd::daemon::IsNoMatchingSubscribers(nobody)) << nobody.message();
  EXPECT_EQ(nobody.message(), "mqtt publish: no matching subscribers");
  // 4 MiB is 4194304 bytes, above the 2097151 that a three-byte MQTT length can express, so this
  // also exercises the four-byte form.
  std::string big(4 * 1024 * 1024, 'x');
  ASSERT_FALSE(b->Publish("plovex/ma/cmd", big));
  // The order checks delivery too: had "ignored" reached this client, it would show up before the
  // big payload. An empty default turns a timeout into a failed comparison.
  EXPECT_EQ(got.RecvFor(std::chrono::seconds(5)).value_or(""), "hello");
  EXPECT_EQ(got.RecvFor(std::chrono::seconds(5)).value_or(""), "cancel:{}");
  EXPECT_EQ(got.RecvFor(std::chrono::seconds(5)).value_or("").size(), big.size());
}

TEST_F(MqttClientBroker, SecondClientWithTheSameIdentityEndsTheFirst) {
  base::Channel<std::string> will(4);  // outlives the client feeding it
  auto first = client(broker_.URL());
  Losses losses;
  losses.attach(*first);
  ASSERT_FALSE(first->Connect(base::Context::Background(), "same", "k"));
  auto watcher = client(broker_.URL());
  ASSERT_FALSE(watcher->Connect(base::Context::Background(), "watch", "k"));
  // Subscribed before the second client connects, since a will that is not retained reaches only
  // those subscribed when it is published.
  ASSERT_FALSE(watcher->Subscribe("plovex/same/session-lost", [&](const std::string& p) { will.TrySend(p); }));

  auto second = client(broker_.URL());
  ASSERT_FALSE(second->Connect(base::Context::Background(), "same", "k"));
  auto got = losses.waitSome();
  // This broker closes the old session without DISCONNECT 0x8E: a plain loss.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], LossReason::Lost);
  EXPECT_EQ(will.RecvFor(std::chrono::seconds(5)).value_or(""), R"({"v":1,"type":"session_lost"})");
}

TEST_F(MqttClientBroker, BrokerStopIsALoss) {
  auto c = client(broker_.URL());
  Losses losses;
  losses.attach(*c);
  ASSERT_FALSE(c->Connect(base::Context::Background(), "m", "k"));
  broker_.Stop();
  auto got = losses.waitSome();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], LossReason::Lost);
  // With the broker down Connect fails, but the client stays usable. It keeps the URL it was built
  // with, so the later Connect relies on the broker coming back at the same address.
  EXPECT_TRUE(c->Connect(base::Context::Background(), "m", "k"));
  ASSERT_FALSE(broker_.Start());
  EXPECT_FALSE(c->Connect(base::Context::Background(), "m", "k"));
  // Nobody subscribes to "t", so this particular error is the proof of a full round trip: the
  // broker itself had to answer.
  EXPECT_TRUE(cmd::daemon::IsNoMatchingSubscribers(c->Publish("t", "x")));
}

}  // namespace

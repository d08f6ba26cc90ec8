// An MQTT 5 client of the fakes (libmosquitto) that keeps itself connected:
// after a loss it connects again every `retry`, subscribes its topic filters
// (wildcards allowed) on every connection and hands each message to one
// callback. The relay service and the bridge probe of the emulator use it; a
// broker restart costs them a moment, never the rest of the run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/channel.h"
#include "internal/base/error.h"

struct mosquitto;

namespace fakes {

class MqttPeer {
 public:
  using MessageFunc = std::function<void(const std::string& topic, const std::string& payload)>;
  struct Options {
    std::string brokerURL;  // mqtt://host:port (plain loopback brokers only)
    std::string clientID;
    std::vector<std::string> filters;  // subscribed at QoS 1 on every connection
    MessageFunc onMessage;             // runs on the peer's network task
    std::chrono::milliseconds retry{200};
  };

  explicit MqttPeer(Options opts);
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  // Starts the network task and waits up to `wait` for the first connection
  // with every filter subscribed.
  base::Error Start(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Stops the network task (DISCONNECT sent when connected).
  void Stop();
  // Queues a QoS 1 PUBLISH; an error when not connected right now.
  base::Error Publish(const std::string& topic, const std::string& payload);
  // Publishes at QoS 1 and waits up to `limit` for the broker's PUBACK: its
  // reason code (0 delivered, 16 no matching subscribers, 0x80 and above
  // refused). An error when not connected, or when the connection ends or
  // `limit` passes first.
  base::Result<int> PublishAcked(const std::string& topic, const std::string& payload,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Connected with every filter subscribed.
  bool Ready() const { return ready_; }

  // Used by the library's callbacks.
  void onConnected(int rc);
  void onSubscribed();
  void onMessage(const char* topic, const void* payload, int len);
  void onPublished(int mid, int reason);

 private:
  void run();

  Options opts_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<int> pendingSubs_{0};
  base::Once firstReady_;
  std::mutex mu_;                // guards mosq_ against the network task's teardown
  struct mosquitto* mosq_ = nullptr;
  // PUBACK reasons by message id (-1 while awaited) of the current
  // connection; cleared, waking the waiters, when it ends.
  std::mutex ackMu_;
  std::condition_variable ackCv_;
  std::map<int, int> acks_;
  std::uint64_t connection_ = 0;  // guarded by ackMu_: counts connections that ended
};

}  // namespace fakes

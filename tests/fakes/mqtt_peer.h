// An MQTT 5 client of the fakes (libmosquitto) that keeps itself connected:
// after a loss it connects again every `retry`, subscribes its topic filters
// (wildcards allowed) on every connection and hands each message to one
// callback. The relay service and the bridge probe of the emulator use it; a
// broker restart costs them a moment, never the rest of the run.
#pragma once

#include <atomic>
#include <chrono>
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
  // Connected with every filter subscribed.
  bool Ready() const { return ready_; }

  // Used by the library's callbacks.
  void onConnected(int rc);
  void onSubscribed();
  void onMessage(const char* topic, const void* payload, int len);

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
};

}  // namespace fakes

// A tiny MQTT 5 broker of our own for what a stock broker never sends: a
// CONNACK with a chosen refusal, a SUBACK refusal, a DISCONNECT with a chosen
// reason (0x8E, session taken over), or no CONNACK at all. It records every
// CONNECT and PUBLISH it receives and acknowledges QoS 1 publishes. No routing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace fakes {

struct MqttConnect {
  int protocolVersion = 0;
  std::string clientID;
  int keepAlive = 0;
  bool cleanStart = false;
  std::size_t propertiesLength = 0;
  bool hasUsername = false, hasPassword = false;
  std::string username, password;
  bool hasWill = false;
  int willQoS = 0;
  bool willRetain = false;
  std::string willTopic, willPayload;
};

struct MqttPublish {
  std::string topic, payload;
  int qos = 0;
};

class MqttFakeBroker {
 public:
  MqttFakeBroker() = default;
  ~MqttFakeBroker();
  MqttFakeBroker(const MqttFakeBroker&) = delete;
  MqttFakeBroker& operator=(const MqttFakeBroker&) = delete;

  // The CONNACK reason code sent to every client (0 accepts).
  void SetConnackReason(std::uint8_t rc) { connack_ = rc; }
  // The SUBACK reason code for every subscription (1: granted QoS 1).
  void SetSubackReason(std::uint8_t rc) { suback_ = rc; }
  // While set, a CONNECT is recorded and never answered: the connection
  // stays open without a CONNACK.
  void SetSilent(bool silent) { silent_ = silent; }
  // The Receive Maximum the CONNACK names (0: none).
  void SetReceiveMaximum(std::uint16_t n) { receiveMax_ = n; }
  // While held, QoS 1 publishes are recorded but not acknowledged; releasing
  // sends every acknowledgement held back, in order.
  void HoldAcks(bool hold);

  base::Error Start();
  void Stop();
  int Port() const { return port_; }
  std::string URL() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // Sends DISCONNECT with `reason` to every connected client, then closes them.
  void Disconnect(std::uint8_t reason);
  // Closes every client connection without a word.
  void Drop();

  std::vector<MqttConnect> Connects();
  std::vector<std::string> Subscriptions();
  std::vector<MqttPublish> Publishes();
  // Waits (real time, up to `limit`) until `pred` holds on the records.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void serve(int fd);
  void record(const std::function<void()>& fn);

  std::atomic<std::uint8_t> connack_{0};
  std::atomic<std::uint8_t> suback_{1};
  std::atomic<std::uint16_t> receiveMax_{0};
  std::atomic<bool> silent_{false};
  bool holdAcks_ = false;                      // guarded by mu_
  std::vector<std::pair<int, int>> heldAcks_;  // (connection, packet id), guarded by mu_
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> clients_;
  std::vector<std::thread> threads_;
  std::vector<MqttConnect> connects_;
  std::vector<std::string> subs_;
  std::vector<MqttPublish> pubs_;
};

}  // namespace fakes

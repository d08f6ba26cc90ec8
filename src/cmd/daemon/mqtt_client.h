// The daemon's connection to the MQTT broker (MQTT 5 over libmosquitto).
//
// `MqttClient` dials the broker over TCP or TLS, logs in with the machine
// string as user name and the API key as password, registers the
// session-lost will message, routes subscribed topics to handlers, publishes
// at QoS 1 waiting for the broker's acknowledgement, and reports the loss of a
// connection at most once per connection, with a `LossReason`.
//
// Each connection runs its own network task; handlers and the loss callback
// run on it. Any operation may be called from a handler or the loss callback.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/core/env.h"

namespace cmd::daemon {

// Why a connection ended: 0 a transport error or a broker DISCONNECT with any
// reason but 0x8E; 1 the broker handed the client identifier to another
// connection (DISCONNECT 0x8E, session taken over).
enum class LossReason : int { Lost = 0, TakenOver = 1 };

using MessageHandler = std::function<void(const std::string& payload)>;
using LossCallback = std::function<void(LossReason)>;

// The broker connection as the daemon and the run loop use it.
class MQTTClient {
 public:
  virtual ~MQTTClient() = default;
  virtual base::Error Connect(const base::Context& ctx, const std::string& machine, const std::string& apiKey) = 0;
  virtual void Disconnect() = 0;
  virtual base::Error Publish(const std::string& topic, const std::string& payload) = 0;
  virtual void SetOnConnectionLost(LossCallback cb) = 0;
  virtual void StopTransport() = 0;
  virtual base::Error Subscribe(const std::string& topic, MessageHandler handler) = 0;
  // Publishes at QoS 1 without waiting for the acknowledgement once fewer
  // than the broker's Receive Maximum of them are in flight; messages leave
  // in call order. Errors are those of sending; a refusal in a later
  // acknowledgement is not reported.
  virtual base::Error PublishPipelined(const std::string& topic, const std::string& payload) {
    return Publish(topic, payload);
  }
  // Waits until every pipelined message is acknowledged; an error when the
  // connection ended first.
  virtual base::Error Flush() { return {}; }
};

// A PUBACK that says no subscription matched: the message reached nobody
// (an error of Publish, text "mqtt publish: no matching subscribers").
struct noMatchingSubscribers {};
bool IsNoMatchingSubscribers(const base::Error& err);

// The payload of a refused CONNACK; its error text is
// "mqtt connect refused: reason %d".
struct connectRefusedError {
  std::uint8_t Reason = 0;
};
base::Error NewConnectRefusedError(std::uint8_t reason);
// The refusal anywhere in err's chain, or nullptr.
const connectRefusedError* AsConnectRefused(const base::Error& err);

// Makes a fresh TLS client context holding the trusted authorities that
// checks the peer's certificate against `serverName`.
using TLSContextFactory = std::function<base::Result<std::shared_ptr<SSL_CTX>>(const std::string& serverName)>;
// The factory of the program's transport security settings (TLS_CA_FILE on
// top of the system's authorities, TLS 1.2 at least).
TLSContextFactory DefaultTLSContext(std::shared_ptr<const core::Env> env);

// "host:port" to dial for a broker URL: the port as written, else 8883 for
// mqtts/ssl and 1883 otherwise; an IPv6 host is bracketed. Errors: the
// parser's, or "broker host empty".
base::Result<std::string> brokerDialAddr(const std::string& brokerURL);
// True when the error text names a certificate problem ("x509:",
// "certificate" or "tls:").
bool looksLikeCertErr(const base::Error& err);

// The longest one Connect waits (dial, TLS handshake and CONNACK together)
// before it gives up with "mqtt connect <address>: no answer from the broker
// within 10s": a broker that takes the connection and never answers cannot
// hold its caller.
inline constexpr std::chrono::seconds kConnectTimeout{10};

class MqttClient : public MQTTClient {
 public:
  struct Conn;  // one connection and its network task

  // A client that is not connected. `tls` makes the TLS context for mqtts/ssl
  // brokers (required for those). kConnectTimeout runs on `clock` (the real
  // clock when null).
  MqttClient(std::string broker, TLSContextFactory tls, std::shared_ptr<base::Clock> clock = nullptr);
  ~MqttClient() override;

  base::Error Connect(const base::Context& ctx, const std::string& machine, const std::string& apiKey) override;
  void Disconnect() override;
  base::Error Publish(const std::string& topic, const std::string& payload) override;
  void SetOnConnectionLost(LossCallback cb) override;
  void StopTransport() override;
  base::Error Subscribe(const std::string& topic, MessageHandler handler) override;
  base::Error PublishPipelined(const std::string& topic, const std::string& payload) override;
  base::Error Flush() override;

  bool Stopped() const { return permStop_; }
  // Reports a loss of the connection `c` (at most once per connection).
  void fireLost(const std::shared_ptr<Conn>& c, LossReason reason);

 private:
  std::shared_ptr<Conn> current();  // the current connection, if any

  std::string broker_;
  TLSContextFactory tls_;
  std::shared_ptr<base::Clock> clock_;
  std::mutex mu_;
  std::shared_ptr<Conn> client_;  // the current connection (with its router)
  LossCallback onLost_;
  std::atomic<bool> permStop_{false};
};

// "empty broker" for an empty URL; the URL check's error when it is refused;
// else a client that is not connected.
base::Result<std::unique_ptr<MqttClient>> NewMqttClient(const core::Env& env, const std::string& brokerURL,
                                                        TLSContextFactory tls);

}  // namespace cmd::daemon

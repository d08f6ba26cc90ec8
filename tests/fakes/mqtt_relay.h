// The relay service over a real MQTT broker, for the emulator and tests:
// POST /v1/execute (bearer key checked) publishes an Instruction on
// "plovex/<machine>/cmd" and streams the chunks that arrive on
// "plovex/<machine>/resp/<request id>" back as server-sent events until the
// final one. A client that goes away gets a CancelMessage published for its
// run. The terminal code of the request is used as the machine string.
//
// The relay holds one broker connection with one wildcard subscription for
// every run's answers (a run costs no subscription of its own), connects again
// after a broker restart, and serves many streams at once.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/base/channel.h"
#include "internal/base/error.h"

namespace httplib {
class Server;
}

namespace fakes {

class MqttPeer;

class MqttRelay {
 public:
  // Serves on 127.0.0.1:port (0: a free one), publishing through `brokerURL`
  // and accepting requests that carry `apiKey`.
  MqttRelay(std::string brokerURL, std::string apiKey);
  ~MqttRelay();
  MqttRelay(const MqttRelay&) = delete;
  MqttRelay& operator=(const MqttRelay&) = delete;

  base::Error Start(int port = 0);
  void Stop();
  int Port() const { return port_; }
  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Runs whose stream is still open.
  size_t OpenRuns();

  // Streams served at once (each open stream holds one worker).
  static constexpr size_t kWorkers = 256;

 private:
  using Chunks = base::Channel<std::string>;
  void deliver(const std::string& topic, const std::string& payload);

  std::string broker_, apiKey_;
  std::unique_ptr<MqttPeer> mqtt_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::uint64_t> next_{0};
  std::mutex runsMu_;
  std::map<std::string, std::shared_ptr<Chunks>> runs_;  // by request id
};

}  // namespace fakes

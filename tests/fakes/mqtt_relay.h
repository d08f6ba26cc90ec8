// The relay service over a real MQTT broker, for the emulator and tests:
// POST /v1/execute (bearer key checked) publishes an Instruction on
// "plovex/<machine>/cmd" and streams the chunks that arrive on
// "plovex/<machine>/resp/<request id>" back as server-sent events until the
// final one. A client that goes away gets a CancelMessage published for its
// run. The terminal code of the request is used as the machine string.
//
// A terminal that cannot take the run is told at once: when the broker
// acknowledges the instruction with "no matching subscribers" (no daemon is
// attached, or it is reconnecting) the answer is 503 with type "offline". A
// SessionLost on "plovex/<machine>/session-lost" (the daemon's, or the
// broker's will after the daemon died) ends that terminal's open runs, the
// one it names or all of them: the caller gets a stderr chunk saying the
// terminal's connection was lost and an "end" chunk with exit code 1,
// numbered after the chunks it already has.
//
// The relay holds one broker connection with one wildcard subscription for
// every run's answers (a run costs no subscription of its own), connects again
// after a broker restart, and serves many streams at once.
#pragma once

#include <atomic>
#include <cstdint>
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
  // One open run: where its chunks go, its terminal, and the next sequence
  // number its caller expects.
  struct Run {
    std::shared_ptr<Chunks> chunks;
    std::string machine;
    std::int64_t next = 0;
    bool ended = false;  // its final chunk is queued: anything later is dropped
  };
  void deliver(const std::string& topic, const std::string& payload);
  // Ends the open runs of `machine` (only `requestID` when not empty).
  void endLostRuns(const std::string& machine, const std::string& requestID);

  std::string broker_, apiKey_;
  std::unique_ptr<MqttPeer> mqtt_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::uint64_t> next_{0};
  std::mutex runsMu_;
  std::map<std::string, Run> runs_;  // by request id
};

}  // namespace fakes

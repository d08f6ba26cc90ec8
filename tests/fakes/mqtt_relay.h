// The relay service over a real MQTT broker, for the emulator and tests:
// POST /v1/execute (bearer key checked) publishes an Instruction on
// "plovex/<machine>/cmd", subscribes "plovex/<machine>/resp/<request id>"
// and streams the chunks back as server-sent events until the final one. A
// client that goes away gets a CancelMessage published for its run. The
// terminal code of the request is used as the machine string.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "internal/base/error.h"

namespace httplib {
class Server;
}

namespace cmd::daemon {
class MqttClient;
}

namespace fakes {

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

 private:
  std::string broker_, apiKey_;
  std::shared_ptr<cmd::daemon::MqttClient> mqtt_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace fakes

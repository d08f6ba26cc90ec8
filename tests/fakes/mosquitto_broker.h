// A real mosquitto broker on a free loopback port, for tests, the emulator and
// the demo: started with a generated configuration (anonymous access, no
// persistence) and stopped by its process id.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/base/process.h"

namespace fakes {

class MosquittoBroker {
 public:
  MosquittoBroker() = default;
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Adds lines to the configuration the next Start writes (a bridge section,
  // limits), after the generated ones.
  void AddConfig(const std::string& lines) { extra_ += lines; }
  // Starts the broker on `port` (0: a free one) and waits until it accepts
  // connections. Starting again after Stop reuses the same port.
  base::Error Start(int port = 0);
  // Stops the broker (SIGTERM, then SIGKILL) and reaps it.
  void Stop();
  int Port() const { return port_; }
  // "mqtt://127.0.0.1:PORT".
  std::string URL() const;
  pid_t Pid() const;

  // The broker program ("mosquitto" from PATH or /usr/sbin/mosquitto).
  static std::string Program();

 private:
  int port_ = 0;
  std::string dir_;
  std::string extra_;
  std::unique_ptr<base::process::Process> proc_;
};

// A free loopback TCP port (bound and released at once).
int FreeLoopbackPort();

}  // namespace fakes

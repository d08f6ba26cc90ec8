// A real mosquitto broker on a free loopback port, for tests, the emulator and
// the demo: started with a generated configuration (anonymous access, no
// persistence) and stopped by its process id. It listens in plain text, or
// with TLS on a certificate the test made (see test_certs.h).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/sys/process.h"

namespace fakes {

// A TLS listener: the certificate and key to serve, on which loopback address.
struct BrokerTLS {
  std::string CertFile, KeyFile;
  std::string Bind = "127.0.0.1";  // or "::1"
};

class MosquittoBroker {
 public:
  MosquittoBroker() = default;
  // A broker whose one listener speaks TLS.
  explicit MosquittoBroker(BrokerTLS tls) : tls_(std::move(tls)) {}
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
  // "mqtt://127.0.0.1:PORT" ("mqtts://" with TLS; an IPv6 address bracketed).
  std::string URL() const;
  // The listener's host ("127.0.0.1", "[::1]").
  std::string Host() const;
  pid_t Pid() const;
  // The broker's log (errors, warnings and notices such as "New connection from").
  std::string Log() const;
  // Waits (up to 20 s) until `text` appears `times` times in the log.
  bool WaitForLog(const std::string& text, int times) const;

  // The broker program ("mosquitto" from PATH or /usr/sbin/mosquitto).
  static std::string Program();

 private:
  std::optional<BrokerTLS> tls_;
  int port_ = 0;
  std::string dir_;
  std::string extra_;
  std::unique_ptr<base::process::Process> proc_;
};

// A free loopback TCP port (bound and released at once).
int FreeLoopbackPort();

}  // namespace fakes

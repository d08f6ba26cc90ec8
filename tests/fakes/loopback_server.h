// A loopback HTTP server for client tests: routes are plain cpp-httplib
// handlers, and every request is recorded with the client port it came
// from, so tests can count connections.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remotePort = 0;

  // The first value of header `name` (case-insensitive), "" when absent.
  std::string Header(const std::string& name) const;
  // How many times header `name` was sent.
  size_t HeaderCount(const std::string& name) const;
};

class LoopbackServer {
 public:
  LoopbackServer();
  // Serves HTTPS with this certificate chain and key (PEM files).
  LoopbackServer(const std::string& certFile, const std::string& keyFile);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Add routes here before Start().
  httplib::Server& server() { return *server_; }
  // Binds a free port on 127.0.0.1 and serves in the background; false on failure.
  bool Start();
  // Raises Stopping(), stops the server and joins it (idempotent).
  void Stop();
  // True once Stop() began: long-running handlers should return.
  bool Stopping() const { return stopping_.load(); }

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" + path ("https://" for an HTTPS server).
  std::string URL(const std::string& path) const;

  std::vector<RecordedRequest> Requests() const;
  // Distinct client connections seen so far.
  size_t Connections() const;

 private:
  void setUp();

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::set<std::pair<std::string, int>> peers_;
};

}  // namespace fakes

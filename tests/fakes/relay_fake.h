// A loopback fake of the relay service: POST /v1/execute answered with a
// server-sent event stream of output chunks (or an error status), as scripted
// by a responder, with every request recorded. Streams can be slowed down,
// held open at a chosen point, cut short or broken on purpose.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/loopback_server.h"
#include "internal/relay/envelope.h"

namespace fakes {

inline constexpr const char* kRelayExecutePath = "/v1/execute";

// One request as the relay received it.
struct RelayRequest {
  std::string authorization;
  std::string accept;
  std::string contentType;
  std::string body;
  std::optional<relay::ExecuteRequest> parsed;  // when the body decodes
};

// What the relay sends back.
struct RelayReply {
  int status = 200;
  std::string contentType = "text/event-stream";
  // Written in order, each flushed on its own (chunked transfer).
  std::vector<std::string> pieces;
  // Pause before every piece after the first.
  std::chrono::milliseconds gap{0};
  // After this many pieces the stream waits for Release() (or Stop()).
  size_t holdAfter = std::numeric_limits<size_t>::max();
  // After the last piece the stream stays open until Stop().
  bool hang = false;
};

// Output of a command run: each entry is ("stdout" | "stderr", text).
using RunOutput = std::vector<std::pair<std::string, std::string>>;

// "data: <chunk JSON>\n\n".
std::string SSEData(const relay::Chunk& c);
// Chunks for `output` with seq from 0, then an "end" chunk with `exitCode`
// and final true, one event per piece.
RelayReply RelayRun(const RunOutput& output, std::int64_t exitCode, const std::string& requestID = "req-1");
// An error answer with this status and body ("" for none).
RelayReply RelayError(int status, std::string body, std::string contentType = "application/json");

using RelayResponder = std::function<RelayReply(const RelayRequest&)>;

class RelayServer {
 public:
  RelayServer();
  // Serves HTTPS with this certificate chain and key (PEM files).
  RelayServer(const std::string& certFile, const std::string& keyFile);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Binds a free port on 127.0.0.1 and serves in the background.
  base::Error Start();
  void Stop();
  // "http(s)://127.0.0.1:PORT".
  std::string BaseURL() const;

  // Without a responder every call answers a run that prints nothing and exits 0.
  void SetResponder(RelayResponder r);
  // Lets held streams go on.
  void Release();
  std::vector<RelayRequest> Requests() const;

 private:
  void install();
  bool waitReleased();

  std::unique_ptr<LoopbackServer> server_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopping_ = false;
  RelayResponder responder_;
  std::vector<RelayRequest> requests_;
};

}  // namespace fakes

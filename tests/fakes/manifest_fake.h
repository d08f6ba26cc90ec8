// A loopback fake of the release store's program manifest: it serves
// {"version": ...} (or any reply a test sets) at kManifestPath and counts the
// requests it got.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "fakes/tiny_http.h"
#include "internal/base/error.h"

namespace fakes {

inline constexpr const char* kManifestPath = "/plovex-cli/latest.json";

class ManifestServer {
 public:
  // Serves {"version": version, "download": {...}} at kManifestPath.
  explicit ManifestServer(std::string version = "1.3.0", int port = 0);
  ~ManifestServer();
  ManifestServer(const ManifestServer&) = delete;
  ManifestServer& operator=(const ManifestServer&) = delete;

  const base::Error& StartError() const { return startError_; }
  // "http://127.0.0.1:PORT" + kManifestPath.
  std::string URL() const;

  // Serves this version from now on.
  void SetVersion(std::string version);
  // Answers every request with exactly this status and body from now on.
  void SetReply(int status, std::string body);
  // Answers after `d` (cut short when the server stops).
  void SetDelay(std::chrono::milliseconds d);

  // Requests received so far (any path).
  int Requests() const;
  // Waits until at least n requests arrived; false after `limit`.
  bool WaitForRequests(int n, std::chrono::milliseconds limit) const;

  // The manifest body for a version.
  static std::string Body(const std::string& version);

 private:
  HttpResponse handle(const HttpRequest& req);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int status_ = 200;
  std::string body_;
  std::chrono::milliseconds delay_{0};
  int requests_ = 0;
  TinyHttpServer http_;
  base::Error startError_;
};

}  // namespace fakes

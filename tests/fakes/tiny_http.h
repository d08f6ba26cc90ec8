// A small HTTP/1.1 server on loopback for the fakes. Unlike general-purpose
// servers it reads a request body whatever the method (a GET may carry a
// JSON body), and it can answer slowly or drop the connection on purpose.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "internal/base/error.h"

namespace fakes {

// One request as received. Header names are lower-cased.
struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::string query;   // text after '?', without it
  std::map<std::string, std::string> headers;
  std::string body;

  // The header's value ("" when absent); the name is matched case-insensitively.
  std::string Header(const std::string& name) const;
};

// What to send back.
struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};  // wait this long before answering (cut short by Stop)
  bool dropConnection = false;         // close the connection without answering
  // When set, the head announces the whole body but only this many bytes of
  // it are sent before the connection is closed (a download that breaks off).
  std::optional<size_t> cutBodyAt;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Serves `handler` on 127.0.0.1, one thread per connection, keep-alive honoured.
class TinyHttpServer {
 public:
  explicit TinyHttpServer(HttpHandler handler);
  ~TinyHttpServer();
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

  // Binds 127.0.0.1:port (0 picks a free port) and starts accepting in the background.
  base::Error Start(int port = 0);
  // Stops accepting, closes every open connection, cuts waits short and joins all threads.
  void Stop();
  // The bound port (0 before Start succeeded).
  int Port() const { return port_; }

 private:
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void serveConn(Conn* c);
  void reapFinished(bool all);
  bool sleepUnlessStopped(std::chrono::milliseconds d);

  HttpHandler handler_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mu_;
  std::condition_variable stopCv_;
  std::list<std::unique_ptr<Conn>> conns_;
};

// A port that was free a moment ago on 127.0.0.1 (0 when none could be found).
int FreePort();

}  // namespace fakes

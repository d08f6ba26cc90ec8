/*
 * Serves HTTP over plain sockets: an accept thread polls the listening socket and gives each
 * connection a thread, which parses requests, calls the handler and writes the answers until
 * either side ends the connection. The list of connections is guarded by mu_, which also backs the
 * condition variable that delayed answers wait on. A finished connection only marks itself done;
 * the accept thread or Stop joins its thread and closes its socket. stopping_ is never set back,
 * so a stopped server cannot be started again.
 */
#include "fakes/tiny_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/text/format.h"

namespace fakes {
namespace {

constexpr size_t kMaxHeaderBytes = 1 << 20;

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, which a plain char above 127 may have, hence
  // the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

bool sendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // could end the whole test process.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Buffered reads from one connection.
class ConnReader {
 public:
  explicit ConnReader(int fd) : fd_(fd) {}

  // Fills until `delim` is in the buffer; false on end of stream.
  bool readUntil(const std::string& delim, size_t limit, size_t* pos) {
    for (;;) {
      size_t p = buf_.find(delim);
      if (p != std::string::npos) {
        *pos = p;
        return true;
      }
      // The limit is tested before each read, so the buffer can pass it by one read: with a limit
      // of 4096, 4096 bytes without `delim` still allow 16384 more.
      if (buf_.size() > limit || !fill()) return false;
    }
  }
  // Appends to `out` only once all `n` bytes are there. Bytes beyond them stay buffered for the
  // next read, which keeps a following request on the same connection intact.
  bool readExactly(size_t n, std::string* out) {
    while (buf_.size() < n) {
      if (!fill()) return false;
    }
    out->append(buf_, 0, n);
    buf_.erase(0, n);
    return true;
  }
  std::string take(size_t n) {
    std::string s = buf_.substr(0, n);
    buf_.erase(0, n);
    return s;
  }

 private:
  bool fill() {
    char tmp[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
      return true;
    }
  }
  int fd_;
  std::string buf_;
};

bool readChunked(ConnReader& r, std::string* body) {
  for (;;) {
    size_t pos = 0;
    if (!r.readUntil("\r\n", 4096, &pos)) return false;
    std::string line = r.take(pos + 2);
    // Parsing stops at the first character that is not a hex digit, so chunk extensions are
    // ignored: "1a;x=1" gives 26 bytes.
    size_t size = std::strtoul(line.c_str(), nullptr, 16);
    if (size == 0) {
      // Trailers end with an empty line.
      for (;;) {
        if (!r.readUntil("\r\n", 65536, &pos)) return false;
        std::string t = r.take(pos + 2);
        if (t == "\r\n") return true;
      }
    }
    if (!r.readExactly(size, body)) return false;
    std::string crlf;
    // The line break after the data must be taken off here; left in the buffer, it would read as a
    // size line of 0 and end the body early.
    if (!r.readExactly(2, &crlf)) return false;
  }
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

TinyHttpServer::TinyHttpServer(HttpHandler handler) : handler_(std::move(handler)) {}

TinyHttpServer::~TinyHttpServer() { Stop(); }

base::Error TinyHttpServer::Start(int port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return base::Errorf("socket: %s", std::strerror(errno));
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0) {
    // The message is built before the socket is closed, because close may change errno.
    base::Error e = base::Errorf("listen on 127.0.0.1:%d: %s", port, std::strerror(errno));
    ::close(listenFd_);
    listenFd_ = -1;
    return e;
  }
  // Asks for the bound address, since with port 0 the kernel has just chosen the port.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) return base::Errorf("pipe: %s", std::strerror(errno));
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return {};
}

// Only the first call does the work, so the destructor may follow an explicit Stop. A running
// handler is waited for, not interrupted, and must not call Stop itself, as its own thread is
// among those joined.
void TinyHttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (wakePipe_[1] >= 0) {
    char b = 'x';
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &b, 1);
  }
  stopCv_.notify_all();
  // Joined before the connections are shut down, so that none can be added after the loop below
  // has run.
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Wakes threads blocked in recv or send. The descriptor stays open until its thread is joined,
    // so its number cannot be reused under a running thread.
    for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
  }
  // Repeated because a waiter may have checked stopping_ just before it was set and missed the
  // first call. Having held mu_ in between, this one finds such a waiter already waiting.
  stopCv_.notify_all();
  reapFinished(true);
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  listenFd_ = -1;
}

// Moves the connections out under the lock but joins outside it: a serving thread may need mu_ to
// leave sleepUnlessStopped, and joining with the lock held would deadlock.
void TinyHttpServer::reapFinished(bool all) {
  std::list<std::unique_ptr<Conn>> finished;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
}

void TinyHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    // The pipe ends the wait at once on Stop; the 500 ms timeout lets finished connections be
    // reaped while no client connects.
    int n = ::poll(fds, 2, 500);
    reapFinished(false);
    if (n <= 0 || stopping_) continue;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    Conn* raw = c.get();
    std::lock_guard<std::mutex> lk(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    conns_.push_back(std::move(c));
    // The list owns the Conn, so `raw` stays valid until reapFinished has joined this thread.
    raw->thread = std::thread([this, raw] { serveConn(raw); });
  }
}

bool TinyHttpServer::sleepUnlessStopped(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lk(mu_);
  // wait_for returns the predicate's value, so the result is true when the full time passed
  // without a stop. mu_ is released while waiting.
  return !stopCv_.wait_for(lk, d, [this] { return stopping_.load(); });
}

void TinyHttpServer::serveConn(Conn* c) {
  // One reader serves the whole connection, as it may already hold the start of the next request.
  ConnReader r(c->fd);
  while (!stopping_) {
    size_t end = 0;
    if (!r.readUntil("\r\n\r\n", kMaxHeaderBytes, &end)) break;
    std::string head = r.take(end + 4);
    HttpRequest req;
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // The target is what lies between the first and last space: "GET /a?b=1 HTTP/1.1" has them at
    // 3 and 10, giving "/a?b=1". With fewer than two spaces the connection is dropped unanswered.
    size_t sp1 = first.find(' ');
    size_t sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) break;
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = first.substr(sp2 + 1);
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos || e == pos) break;
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      // A repeated header keeps its last value.
      req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    // Such a client may hold back the body until it sees this interim answer, so it must go out
    // before the body is read.
    if (lower(req.Header("expect")) == "100-continue") {
      if (!sendAll(c->fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
    }
    bool ok = true;
    if (lower(req.Header("transfer-encoding")).find("chunked") != std::string::npos) {
      ok = readChunked(r, &req.body);
    } else if (std::string cl = req.Header("content-length"); !cl.empty()) {
      ok = r.readExactly(std::strtoull(cl.c_str(), nullptr, 10), &req.body);
    }
    if (!ok) break;

    // Runs on the connection's own thread, so a handler must guard state it shares between
    // connections.
    HttpResponse res = handler_(req);
    if (res.delay.count() > 0 && !sleepUnlessStopped(res.delay)) break;
    if (res.dropConnection) break;
    bool close = version == "HTTP/1.0" || lower(req.Header("connection")) == "close";
    std::string out = base::Format("HTTP/1.1 %d %s\r\n", res.status, reason(res.status));
    if (!res.contentType.empty()) out += "Content-Type: " + res.contentType + "\r\n";
    out += base::Format("Content-Length: %d\r\n", res.body.size());
    out += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (res.cutBodyAfter) {
      out += res.body.substr(0, *res.cutBodyAfter);
      sendAll(c->fd, out);
      break;
    }
    // An answer to HEAD still announces the body's length but must not carry the body, which the
    // client would take for the next answer.
    if (req.method != "HEAD") out += res.body;
    if (!sendAll(c->fd, out) || close) break;
  }
  ::shutdown(c->fd, SHUT_RDWR);
  // Set last, because from here on the accept thread may join this thread and free `c`.
  c->done = true;
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose. The close below releases the port again, so another process can
  // take it before the caller does.
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace fakes

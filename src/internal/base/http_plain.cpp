#include "internal/base/http_plain.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/base/format.h"

namespace base::http {
namespace {

using TimePoint = Context::Clock::time_point;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Target {
  std::string host;      // without brackets
  std::string port;      // "80" when none is written
  std::string hostPort;  // as dialled: "127.0.0.1:9480", "[::1]:80"
  std::string hostHeader;
  std::string path;  // path and query, "/" at least
};

Result<Target> parseTarget(std::string_view url) {
  if (url.size() < 7 || lower(std::string(url.substr(0, 7))) != "http://") {
    size_t p = url.find("://");
    return Fail(Errorf("unsupported protocol scheme %q", p == std::string_view::npos ? "" : url.substr(0, p)));
  }
  std::string_view rest = url.substr(7);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? "" : rest.substr(end);
  tail = tail.substr(0, tail.find('#'));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  Target t;
  t.hostHeader = std::string(authority);
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(Error::New("missing ']' in host"));
    t.host = std::string(authority.substr(1, close - 1));
    if (authority.size() > close + 1 && authority[close + 1] == ':') t.port = std::string(authority.substr(close + 2));
  } else {
    size_t colon = authority.rfind(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) t.port = std::string(authority.substr(colon + 1));
  }
  if (t.host.empty()) return Fail(Error::New("no Host in request URL"));
  if (t.port.empty()) t.port = "80";
  t.hostPort = (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + t.port;
  t.path = tail.empty() ? "/" : tail.starts_with('?') ? "/" + std::string(tail) : std::string(tail);
  return t;
}

// One request's connection and its time limits.
class Exchange {
 public:
  Exchange(const Request& req, const PlainOptions& opts, std::string prefix)
      : req_(req), prefix_(std::move(prefix)) {
    if (opts.timeout.count() > 0) {
      end_ = Context::Clock::now() + opts.timeout;
      hasEnd_ = true;
    }
    if (TimePoint dl; req.ctx.Deadline(dl) && (!hasEnd_ || dl < end_)) {
      end_ = dl;
      hasEnd_ = true;
      ctxRules_ = true;
    }
  }
  ~Exchange() {
    if (fd_ >= 0) ::close(fd_);
  }

  Error dial(const Target& t) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found) != 0 || found == nullptr) {
      return fail("dial tcp: lookup " + t.host + ": no such host");
    }
    std::string why = "connection refused";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
      if (fd < 0) continue;
      int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
      int err = rc == 0 ? 0 : errno;
      if (err == EINPROGRESS) {
        if (Error e = wait(fd, POLLOUT, false)) {
          ::close(fd);
          ::freeaddrinfo(found);
          return e;
        }
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
      if (err == 0) {
        fd_ = fd;
        break;
      }
      why = lower(std::strerror(err));
      ::close(fd);
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) return fail("dial tcp " + t.hostPort + ": connect: " + why);
    return {};
  }

  Error send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (Error e = wait(fd_, POLLOUT, false)) return e;
      } else {
        return fail(std::string("write: ") + std::strerror(errno));
      }
    }
    return {};
  }

  // Reads more into buf_; false at the end of the connection.
  Result<bool> fill() {
    char tmp[16384];
    while (true) {
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n > 0) {
        buf_.append(tmp, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno != EAGAIN && errno != EINTR) return Fail(fail(std::string("read: ") + std::strerror(errno)));
      if (Error e = wait(fd_, POLLIN, headDone_)) return Fail(e);
    }
  }

  Error fail(const std::string& cause) const { return Error::New(prefix_ + ": " + cause); }

  std::string buf_;
  bool headDone_ = false;

 private:
  // Waits for `events` in slices, so that a cancelled context is seen soon.
  Error wait(int fd, short events, bool readingBody) {
    while (true) {
      if (Error e = req_.ctx.Err()) return Error::Wrap(prefix_, e);
      int slice = 50;
      if (hasEnd_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Context::Clock::now()).count();
        if (left <= 0) {
          if (ctxRules_) return Error::Wrap(prefix_, Context::DeadlineExceeded());
          return Error::WithCause(prefix_ + ": context deadline exceeded (Client.Timeout exceeded while " +
                                      (readingBody ? "reading body)" : "awaiting headers)"),
                                  ErrTimeout());
        }
        slice = static_cast<int>(std::min<long long>(slice, left));
      }
      pollfd p{fd, events, 0};
      int n = ::poll(&p, 1, slice);
      if (n > 0) return {};
      if (n < 0 && errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno));
    }
  }

  const Request& req_;
  std::string prefix_;
  TimePoint end_{};
  bool hasEnd_ = false;
  bool ctxRules_ = false;
  int fd_ = -1;
};

// Hands body bytes to the request's reader or the response, within the limit.
struct BodySink {
  const Request& req;
  Response& resp;
  std::uint64_t max;
  std::uint64_t got = 0;
  const std::string& prefix;

  Error put(std::string_view bytes) {
    if (bytes.empty()) return {};
    got += bytes.size();
    if (got > max) {
      return Error::WithCause(prefix + ": " + Format("response body exceeds the limit of %d bytes", max),
                              ErrBodyTooLarge());
    }
    if (req.onBody) {
      if (!req.onBody(bytes)) return Error::Wrap(prefix, ErrAborted());
    } else {
      resp.body.append(bytes);
    }
    return {};
  }
};

// Reads the body from `x` into `sink` as the headers describe it.
Error readBody(Exchange& x, BodySink& sink, bool chunked, std::optional<std::uint64_t> length) {
  auto more = [&]() -> Result<bool> { return x.fill(); };
  if (chunked) {
    while (true) {
      size_t eol;
      while ((eol = x.buf_.find("\r\n")) == std::string::npos) {
        auto r = more();
        if (!r) return r.error();
        if (!*r) return Error::New("unexpected EOF");
      }
      std::uint64_t size = std::strtoull(x.buf_.substr(0, eol).c_str(), nullptr, 16);
      x.buf_.erase(0, eol + 2);
      if (size == 0) return {};  // trailers are not read: the connection closes anyway
      while (x.buf_.size() < size + 2) {
        size_t take = std::min<size_t>(x.buf_.size(), size);
        if (Error e = sink.put(std::string_view(x.buf_).substr(0, take))) return e;
        x.buf_.erase(0, take);
        size -= take;
        auto r = more();
        if (!r) return r.error();
        if (!*r) return Error::New("unexpected EOF");
      }
      if (Error e = sink.put(std::string_view(x.buf_).substr(0, size))) return e;
      x.buf_.erase(0, size + 2);
    }
  }
  while (true) {
    std::string_view have = x.buf_;
    if (length && have.size() > *length - sink.got) have = have.substr(0, *length - sink.got);
    if (Error e = sink.put(have)) return e;
    x.buf_.clear();
    if (length && sink.got >= *length) return {};
    auto r = more();
    if (!r) return r.error();
    if (!*r) return length ? Error::New("unexpected EOF") : Error();
  }
}

}  // namespace

Result<Response> PlainClient::RoundTrip(const Request& req) {
  std::string word = req.method;
  for (size_t i = 0; i < word.size(); ++i) {
    word[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(word[i]))
                                       : std::tolower(static_cast<unsigned char>(word[i])));
  }
  const std::string prefix = word + " " + Quote(RedactURL(req.url));
  if (Error e = ValidateRequest(req)) return Fail(Error::Wrap(prefix, e));
  if (Error e = req.ctx.Err()) return Fail(Error::Wrap(prefix, e));
  auto target = parseTarget(req.url);
  if (!target) return Fail(Error::Wrap(prefix, target.error()));

  Exchange x(req, opts_, prefix);
  if (Error e = x.dial(*target)) return Fail(e);
  std::string head = req.method + " " + target->path + " HTTP/1.1\r\nHost: " + target->hostHeader + "\r\n";
  for (const auto& [k, v] : req.headers) {
    if (lower(k) != "host" && lower(k) != "connection" && lower(k) != "content-length") head += k + ": " + v + "\r\n";
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    head += Format("Content-Length: %d\r\n", req.body.size());
  }
  head += "Connection: close\r\n\r\n";
  if (Error e = x.send(head + req.body)) return Fail(e);

  Response resp;
  size_t headEnd;
  while (true) {
    while ((headEnd = x.buf_.find("\r\n\r\n")) == std::string::npos) {
      if (x.buf_.size() > 1 << 20) return Fail(x.fail("malformed HTTP response"));
      auto r = x.fill();
      if (!r) return Fail(r.error());
      if (!*r) return Fail(x.fail("EOF"));
    }
    std::string_view h = std::string_view(x.buf_).substr(0, headEnd);
    size_t lineEnd = h.find("\r\n");
    std::string_view status = h.substr(0, lineEnd);
    if (!status.starts_with("HTTP/1.") || status.size() < 12) return Fail(x.fail("malformed HTTP response"));
    resp.status = std::atoi(std::string(status.substr(9, 3)).c_str());
    resp.headers.clear();
    for (size_t p = lineEnd; p != std::string_view::npos && p + 2 <= h.size();) {
      size_t e = h.find("\r\n", p + 2);
      std::string_view line = h.substr(p + 2, e == std::string_view::npos ? std::string_view::npos : e - p - 2);
      if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
      }
      p = e;
    }
    x.buf_.erase(0, headEnd + 4);
    if (resp.status >= 200 || resp.status < 100) break;  // an interim answer: the real one follows
  }
  x.headDone_ = true;
  if (req.onHead && !req.onHead(resp)) return Fail(Error::Wrap(prefix, ErrAborted()));

  BodySink sink{req, resp, opts_.maxBodyBytes > 0 ? opts_.maxBodyBytes : DefaultMaxBodyBytes(), 0, prefix};
  if (req.method == "HEAD" || resp.status == 204 || resp.status == 304) return resp;
  const std::string coding = lower(GetHeader(resp.headers, "Transfer-Encoding").value_or(""));
  const bool chunked = coding.find("chunked") != std::string::npos;
  std::optional<std::uint64_t> length;
  if (auto cl = GetHeader(resp.headers, "Content-Length"); cl && !chunked) {
    length = std::strtoull(cl->c_str(), nullptr, 10);
  }
  if (Error e = readBody(x, sink, chunked, length)) return Fail(e);
  return resp;
}

}  // namespace base::http

#include "fakes/mqtt_fake_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fakes {
namespace {

bool readFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t r = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    off += static_cast<size_t>(r);
  }
}

// Reads the fixed header's variable length.
bool readVarint(int fd, size_t& out) {
  out = 0;
  for (int shift = 0; shift < 28; shift += 7) {
    unsigned char b;
    if (!readFull(fd, &b, 1)) return false;
    out |= static_cast<size_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// A cursor over one packet's body.
struct Body {
  std::string s;
  size_t pos = 0;
  bool ok = true;
  int u8() {
    if (pos >= s.size()) return ok = false, 0;
    return static_cast<unsigned char>(s[pos++]);
  }
  int u16() {
    int hi = u8();
    return (hi << 8) | u8();
  }
  size_t varint() {
    size_t v = 0;
    for (int shift = 0; shift < 28; shift += 7) {
      int b = u8();
      v |= static_cast<size_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    return v;
  }
  std::string bytes(size_t n) {
    if (pos + n > s.size()) return ok = false, std::string();
    std::string r = s.substr(pos, n);
    pos += n;
    return r;
  }
  std::string str() { return bytes(static_cast<size_t>(u16())); }
  void skip(size_t n) { pos = std::min(s.size(), pos + n); }
};

std::string packet(unsigned char type, const std::string& body) {
  std::string out(1, static_cast<char>(type));
  size_t n = body.size();
  do {
    unsigned char b = n % 128;
    n /= 128;
    if (n > 0) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (n > 0);
  return out + body;
}

std::string u16s(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

}  // namespace

MqttFakeBroker::~MqttFakeBroker() { Stop(); }

base::Error MqttFakeBroker::Start() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return base::Error::New("fake broker: cannot listen");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard<std::mutex> lk(mu_);
      clients_.push_back(c);
      threads_.emplace_back([this, c] { serve(c); });
    }
  });
  return {};
}

void MqttFakeBroker::Stop() {
  if (stop_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  Drop();
  std::vector<std::thread> ts;
  {
    std::lock_guard<std::mutex> lk(mu_);
    ts.swap(threads_);
  }
  for (auto& t : ts) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

void MqttFakeBroker::Disconnect(std::uint8_t reason) {
  std::lock_guard<std::mutex> lk(mu_);
  for (int c : clients_) {
    writeAll(c, packet(0xE0, std::string{static_cast<char>(reason), 0}));
    ::shutdown(c, SHUT_RDWR);
  }
}

void MqttFakeBroker::HoldAcks(bool hold) {
  std::lock_guard<std::mutex> lk(mu_);
  holdAcks_ = hold;
  if (hold) return;
  for (auto [fd, pid] : heldAcks_) writeAll(fd, packet(0x40, u16s(pid)));
  heldAcks_.clear();
}

void MqttFakeBroker::Drop() {
  std::lock_guard<std::mutex> lk(mu_);
  for (int c : clients_) ::shutdown(c, SHUT_RDWR);
}

void MqttFakeBroker::record(const std::function<void()>& fn) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    fn();
  }
  cv_.notify_all();
}

std::vector<MqttConnect> MqttFakeBroker::Connects() {
  std::lock_guard<std::mutex> lk(mu_);
  return connects_;
}
std::vector<std::string> MqttFakeBroker::Subscriptions() {
  std::lock_guard<std::mutex> lk(mu_);
  return subs_;
}
std::vector<MqttPublish> MqttFakeBroker::Publishes() {
  std::lock_guard<std::mutex> lk(mu_);
  return pubs_;
}

bool MqttFakeBroker::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, std::chrono::milliseconds(20));
  }
  return pred();
}

void MqttFakeBroker::serve(int fd) {
  while (!stop_) {
    unsigned char type;
    size_t len;
    if (!readFull(fd, &type, 1) || !readVarint(fd, len)) break;
    Body b;
    b.s.resize(len);
    if (len > 0 && !readFull(fd, b.s.data(), len)) break;
    switch (type & 0xF0) {
      case 0x10: {  // CONNECT
        MqttConnect c;
        b.str();  // protocol name
        c.protocolVersion = b.u8();
        int flags = b.u8();
        c.keepAlive = b.u16();
        c.propertiesLength = b.varint();
        b.skip(c.propertiesLength);
        c.clientID = b.str();
        c.cleanStart = flags & 0x02;
        c.hasWill = flags & 0x04;
        c.willQoS = (flags >> 3) & 0x03;
        c.willRetain = flags & 0x20;
        if (c.hasWill) {
          b.skip(b.varint());
          c.willTopic = b.str();
          c.willPayload = b.str();
        }
        c.hasUsername = flags & 0x80;
        c.hasPassword = flags & 0x40;
        if (c.hasUsername) c.username = b.str();
        if (c.hasPassword) c.password = b.str();
        record([&] { connects_.push_back(c); });
        if (silent_) break;  // takes the connection, never answers
        std::string props;
        if (std::uint16_t most = receiveMax_.load(); most > 0) props = std::string(1, 0x21) + u16s(most);
        writeAll(fd, packet(0x20, std::string{0, static_cast<char>(connack_.load()), static_cast<char>(props.size())} +
                                      props));
        break;
      }
      case 0x80: {  // SUBSCRIBE
        int pid = b.u16();
        b.skip(b.varint());
        std::string codes;
        while (b.ok && b.pos < b.s.size()) {
          std::string topic = b.str();
          b.u8();
          if (!b.ok) break;
          record([&] { subs_.push_back(topic); });
          codes.push_back(static_cast<char>(suback_.load()));
        }
        writeAll(fd, packet(0x90, u16s(pid) + std::string(1, 0) + codes));
        break;
      }
      case 0x30: {  // PUBLISH
        MqttPublish p;
        p.qos = (type >> 1) & 0x03;
        p.topic = b.str();
        int pid = p.qos > 0 ? b.u16() : 0;
        b.skip(b.varint());
        p.payload = b.s.substr(std::min(b.pos, b.s.size()));
        bool held = false;
        record([&] {
          pubs_.push_back(p);
          if (p.qos == 1 && holdAcks_) {
            heldAcks_.emplace_back(fd, pid);
            held = true;
          }
        });
        if (p.qos == 1 && !held) writeAll(fd, packet(0x40, u16s(pid)));
        break;
      }
      case 0xC0:  // PINGREQ
        writeAll(fd, packet(0xD0, ""));
        break;
      case 0xE0:  // DISCONNECT
        ::shutdown(fd, SHUT_RDWR);
        break;
      default:
        break;
    }
  }
  std::lock_guard<std::mutex> lk(mu_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
  ::close(fd);
}

}  // namespace fakes

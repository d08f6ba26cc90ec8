#include "fakes/mosquitto_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fakes {
namespace {

bool canConnect(const std::string& bind, int port) {
  bool v6 = bind.find(':') != std::string::npos;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    ok = ::inet_pton(AF_INET6, bind.c_str(), &a.sin6_addr) == 1 &&
         ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok = ::inet_pton(AF_INET, bind.c_str(), &a.sin_addr) == 1 &&
         ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

std::string MosquittoBroker::Program() {
  if (std::filesystem::exists("/usr/sbin/mosquitto")) return "/usr/sbin/mosquitto";
  return "mosquitto";
}

MosquittoBroker::~MosquittoBroker() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string MosquittoBroker::Host() const {
  std::string bind = tls_ ? tls_->Bind : "127.0.0.1";
  return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

std::string MosquittoBroker::URL() const {
  return (tls_ ? "mqtts://" : "mqtt://") + Host() + ":" + std::to_string(port_);
}

pid_t MosquittoBroker::Pid() const { return proc_ ? proc_->Pid() : -1; }

std::string MosquittoBroker::Log() const {
  std::ifstream in(dir_ + "/mosquitto.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool MosquittoBroker::WaitForLog(const std::string& text, int times) const {
  for (int i = 0; i < 2000; ++i) {
    std::string log = Log();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + text.size())) ++n;
    if (n >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

base::Error MosquittoBroker::Start(int port) {
  if (proc_) return base::Error::New("broker already running");
  if (port == 0) port = port_ != 0 ? port_ : FreeLoopbackPort();
  if (port == 0) return base::Error::New("no free port");
  port_ = port;
  if (dir_.empty()) {
    char tmpl[] = "/tmp/plovex-mosquitto-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return base::Error::New("mkdtemp failed");
    dir_ = tmpl;
  }
  std::string conf = dir_ + "/mosquitto.conf";
  {
    std::ofstream out(conf);
    out << "listener " << port_ << " " << (tls_ ? tls_->Bind : "127.0.0.1") << "\n";
    if (tls_) out << "certfile " << tls_->CertFile << "\nkeyfile " << tls_->KeyFile << "\n";
    // Run as root, the broker would switch to its own user and could no
    // longer read this private directory (certificates, log).
    if (::geteuid() == 0) out << "user root\n";
    out << "allow_anonymous true\n"
        << "persistence false\n"
        << "log_dest file " << dir_ << "/mosquitto.log\n"
        << "log_type error\nlog_type warning\nlog_type notice\n"
        // A run's output is a burst of QoS 1 chunks; past mosquitto's default
        // queue of 1000 per client it drops the rest for a subscriber (or a
        // bridge) that lags, and the caller sees a gap in the sequence.
        << "max_queued_messages 100000\n";
    out << extra_;
  }
  base::process::SpawnOptions opts;
  opts.argv = {Program(), "-c", conf};
  opts.in = base::process::Stdio::Null();
  opts.out = base::process::Stdio::Null();
  opts.err = base::process::Stdio::Null();
  auto started = base::process::Spawn(opts);
  if (!started) return started.error();
  proc_ = std::move(*started);
  for (int i = 0; i < 500; ++i) {
    if (canConnect(tls_ ? tls_->Bind : "127.0.0.1", port_)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Stop();
  return base::Error::New("mosquitto did not start on port " + std::to_string(port_));
}

void MosquittoBroker::Stop() {
  if (!proc_) return;
  (void)proc_->Kill(SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // The broker ends within moments of SIGTERM; make sure of it.
  std::thread killer([&, pid = proc_->Pid()] {
    while (std::chrono::steady_clock::now() < deadline) {
      if (::kill(pid, 0) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
  });
  (void)proc_->Wait();
  killer.join();
  proc_.reset();
}

}  // namespace fakes

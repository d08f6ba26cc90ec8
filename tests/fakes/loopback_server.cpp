#include "fakes/loopback_server.h"

#include <strings.h>

namespace fakes {

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

size_t RecordedRequest::HeaderCount(const std::string& name) const {
  size_t n = 0;
  for (const auto& kv : headers) {
    if (strcasecmp(kv.first.c_str(), name.c_str()) == 0) ++n;
  }
  return n;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { setUp(); }

LoopbackServer::LoopbackServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), tls_(true) {
  setUp();
}

void LoopbackServer::setUp() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& kv : req.headers) r.headers.emplace_back(kv.first, kv.second);
    r.remotePort = req.remote_port;
    std::lock_guard<std::mutex> lk(mu_);
    peers_.emplace(req.remote_addr, req.remote_port);
    requests_.push_back(std::move(r));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Bodies are read after routing starts: fill them in once answered.
  server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
      if (it->remotePort == req.remote_port && it->path == req.path) {
        it->body = req.body;
        break;
      }
    }
  });
  server_->set_keep_alive_timeout(30);
  server_->set_keep_alive_max_count(1000);
  server_->set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the server runs: wait for it so Stop() always ends it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void LoopbackServer::Stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::URL(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

size_t LoopbackServer::Connections() const {
  std::lock_guard<std::mutex> lk(mu_);
  return peers_.size();
}

}  // namespace fakes

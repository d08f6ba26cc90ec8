/*
 * Answers each request with the given handler after noting its target in targets_. The lock covers
 * only the note, so a handler may call Targets() itself without deadlock.
 */
#include "fakes/proxy_fake.h"

#include "internal/text/format.h"

namespace fakes {

ProxyFake::ProxyFake(HttpHandler upstream)
    : upstream_(std::move(upstream)), http_([this](const HttpRequest& req) {
        {
          std::lock_guard<std::mutex> lk(mu_);
          targets_.push_back(req.target);
        }
        return upstream_(req);
      }) {
  startError_ = http_.Start(0);
}

ProxyFake::~ProxyFake() { http_.Stop(); }

std::string ProxyFake::URL() const { return base::Format("http://127.0.0.1:%d", http_.Port()); }

std::vector<std::string> ProxyFake::Targets() const {
  std::lock_guard<std::mutex> lk(mu_);
  return targets_;
}

}  // namespace fakes

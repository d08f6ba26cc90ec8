// A forward HTTP proxy fake: records every request it is asked to carry (the
// absolute target, e.g. "http://portal.example/rest/...") and answers it
// with a handler instead of going out to the network.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fakes/tiny_http.h"
#include "internal/base/error.h"

namespace fakes {

class ProxyFake {
 public:
  // `upstream` plays every host behind the proxy.
  explicit ProxyFake(HttpHandler upstream);
  ~ProxyFake();
  ProxyFake(const ProxyFake&) = delete;
  ProxyFake& operator=(const ProxyFake&) = delete;

  const base::Error& StartError() const { return startError_; }
  // "http://127.0.0.1:PORT", the value for HTTP_PROXY.
  std::string URL() const;
  // The targets carried so far, in order.
  std::vector<std::string> Targets() const;

 private:
  HttpHandler upstream_;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  base::Error startError_;
  TinyHttpServer http_;
};

}  // namespace fakes

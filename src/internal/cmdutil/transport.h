// The transport wrapper that stamps every request of the factory's client
// with the program's User-Agent.
#pragma once

#include <memory>
#include <string>

#include "internal/net/http.h"

namespace cmdutil {

class userAgentTransport : public base::http::Transport {
 public:
  userAgentTransport(std::string version, std::shared_ptr<base::http::Transport> base)
      : version(std::move(version)), base(std::move(base)) {}

  // Sends a copy of `req` whose "User-Agent" is "plovex-cli/<version>"
  // (replacing any value the caller set) through `base`; its response and
  // error come back unchanged. The caller's request is never modified.
  base::Result<base::http::Response> RoundTrip(const base::http::Request& req) override;

  std::string version;
  std::shared_ptr<base::http::Transport> base;
};

}  // namespace cmdutil

// The one command factory every command constructor receives: the current
// profile (loaded lazily, once), the shared HTTP client (built lazily, once),
// the streams and the keychain.
#pragma once

#include <functional>
#include <memory>

#include "internal/base/error.h"
#include "internal/base/http.h"
#include "internal/cmdutil/iostreams.h"
#include "internal/core/config.h"

namespace keychain {
class KeychainAccess;
}

namespace cmdutil {

struct Factory {
  // The current profile, loaded on first call; every call returns the same
  // shared record (or the same error).
  std::function<base::Result<std::shared_ptr<core::CliConfig>>()> Config;
  // The shared client (30 s limit, User-Agent "plovex-cli/<version>"), built on first call.
  std::function<std::shared_ptr<base::http::Transport>()> HttpClient;
  ::cmdutil::IOStreams IOStreams;
  // Secret storage of the system (Secret Service, or a fake in tests).
  std::shared_ptr<keychain::KeychainAccess> Keychain;
};

// The process's factory: default streams, lazy configuration and client.
std::shared_ptr<Factory> NewDefault();

}  // namespace cmdutil

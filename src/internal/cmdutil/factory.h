// The one command factory every command constructor receives: the current
// profile (loaded lazily, once), the shared HTTP client (built lazily, once),
// the streams and the keychain.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/cmdutil/iostreams.h"
#include "internal/core/config.h"
#include "internal/core/env.h"

namespace keychain {
class KeychainAccess;
}

namespace cmdutil {

struct Factory {
  // Directories, environment variables, outside addresses and the clock.
  std::shared_ptr<const core::Env> Env;
  // The current profile, loaded on first call; every call returns the same
  // shared record (or the same error).
  std::function<base::Result<std::shared_ptr<core::CliConfig>>()> Config;
  // The shared client (Env's limit, 30 s by default; User-Agent
  // "plovex-cli/<version>"), built on first call.
  std::function<std::shared_ptr<base::http::Transport>()> HttpClient;
  ::cmdutil::IOStreams IOStreams;
  // Secret storage of the system (Secret Service, or a fake in tests).
  std::shared_ptr<keychain::KeychainAccess> Keychain;
};

// The process's factory: the system environment (with the command-line
// arguments `args`, without the program name), default streams, lazy
// configuration and client.
std::shared_ptr<Factory> NewDefault(std::vector<std::string> args = {});
// A factory over the given environment and streams (the system keychain
// unless one is given); configuration and client are lazy as in NewDefault.
std::shared_ptr<Factory> NewWith(std::shared_ptr<const core::Env> env, IOStreams streams,
                                 std::shared_ptr<keychain::KeychainAccess> keychain = nullptr);

// The configuration directory of the factory's environment.
std::string ConfigDir(const Factory& f);

}  // namespace cmdutil

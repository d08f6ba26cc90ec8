#include "internal/cmdutil/factory.h"

#include <mutex>

#include "internal/build/version.h"
#include "internal/cmdutil/transport.h"
#include "internal/keychain/keychain.h"

namespace cmdutil {

namespace {

// The client every command shares: 30 s per request, up to 100 idle
// connections closed after 90 s, no proxy from the environment.
std::shared_ptr<base::http::Transport> newDefaultHttpClient() {
  base::http::ClientOptions opts;
  opts.timeout = std::chrono::seconds(30);
  opts.maxIdleConnections = 100;
  opts.idleTimeout = std::chrono::seconds(90);
  opts.proxyFromEnvironment = false;
  auto client = std::make_shared<base::http::Client>(std::move(opts));
  return std::make_shared<userAgentTransport>(build::Version(), std::move(client));
}

// Lazily initialised values shared by every copy of the factory's functions.
struct LazyState {
  std::once_flag configOnce;
  base::Result<std::shared_ptr<core::CliConfig>> config = std::shared_ptr<core::CliConfig>();
  std::once_flag clientOnce;
  std::shared_ptr<base::http::Transport> client;
};

}  // namespace

std::shared_ptr<Factory> NewDefault() {
  auto f = std::make_shared<Factory>();
  auto state = std::make_shared<LazyState>();
  f->IOStreams = DefaultIOStreams();
  f->Config = [state]() -> base::Result<std::shared_ptr<core::CliConfig>> {
    std::call_once(state->configOnce, [&] {
      auto loaded = core::LoadConfig();
      if (loaded) {
        state->config = std::make_shared<core::CliConfig>(std::move(*loaded));
      } else {
        state->config = base::Fail(loaded.error());
      }
    });
    return state->config;
  };
  f->HttpClient = [state]() {
    std::call_once(state->clientOnce, [&] { state->client = newDefaultHttpClient(); });
    return state->client;
  };
  f->Keychain = keychain::NewSystemKeychain();
  return f;
}

}  // namespace cmdutil

/*
 * Assembles the Factory that commands work from. NewDefault prepares the process streams and
 * environment and hands them to NewWith, which stores them with the keychain and leaves
 * configuration and HTTP client to two closures. Both closures hold the same LazyState, so a
 * copied Factory or function reuses the first result instead of loading or building again.
 */
#include "internal/cmdutil/factory.h"

#include <mutex>

#include "internal/build/version.h"
#include "internal/cmdutil/transport.h"
#include "internal/keychain/keychain.h"

namespace cmdutil {

namespace {

// The client every command shares: 30 s per request, up to 100 idle
// connections closed after 90 s, no proxy from the environment.
std::shared_ptr<base::http::Transport> newDefaultHttpClient(const core::Env& env) {
  base::http::ClientOptions opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(env.Clock->RealSpan(env.HttpTimeout));
  opts.maxIdleConnections = 100;
  opts.idleTimeout = std::chrono::seconds(90);
  opts.proxyFromEnvironment = false;
  opts.maxBodyBytes = env.MaxResponseBytes;
  auto client = std::make_shared<base::http::Client>(std::move(opts));
  return std::make_shared<userAgentTransport>(build::Version(), std::move(client));
}

// Lazily initialised values shared by every copy of the factory's functions.
struct LazyState {
  std::once_flag configOnce;
  // Holds a null pointer until configOnce has run, so read it through Config only.
  base::Result<std::shared_ptr<core::CliConfig>> config = std::shared_ptr<core::CliConfig>();
  std::once_flag clientOnce;
  std::shared_ptr<base::http::Transport> client;
};

}  // namespace

std::shared_ptr<Factory> NewWith(std::shared_ptr<const core::Env> env, IOStreams streams,
                                 std::shared_ptr<keychain::KeychainAccess> keychain) {
  auto f = std::make_shared<Factory>();
  auto state = std::make_shared<LazyState>();
  // Copied, not moved: both closures below capture env as well, and so may outlive the Factory.
  f->Env = env;
  f->IOStreams = std::move(streams);
  f->Config = [state, env]() -> base::Result<std::shared_ptr<core::CliConfig>> {
    // A failed load also completes the flag, so the error is returned again on later calls and a
    // file written afterwards is not picked up by this factory.
    std::call_once(state->configOnce, [&] {
      auto loaded = core::LoadConfig(*env);
      if (loaded) {
        state->config = std::make_shared<core::CliConfig>(std::move(*loaded));
      } else {
        state->config = base::Fail(loaded.error());
      }
    });
    return state->config;
  };
  f->HttpClient = [state, env]() {
    std::call_once(state->clientOnce, [&] { state->client = newDefaultHttpClient(*env); });
    return state->client;
  };
  f->Keychain = keychain ? std::move(keychain) : keychain::NewSystemKeychain();
  return f;
}

std::shared_ptr<Factory> NewDefault(std::vector<std::string> args) {
  auto streams = DefaultIOStreams();
  auto env = core::SystemEnv();
  // Args and Warn are set here because NewWith takes the environment as const.
  env->Args = std::move(args);
  // Warnings about the environment go to the error stream like every other.
  env->Warn = [errOut = streams.ErrOut](const std::string& text) {
    if (errOut) (void)errOut->Write(text);
  };
  return NewWith(std::move(env), std::move(streams));
}

std::string ConfigDir(const Factory& f) { return core::GetConfigDir(*f.Env); }

}  // namespace cmdutil

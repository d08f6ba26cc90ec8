// The desktop client's login-state service on this machine.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/core/env.h"

namespace auth {

struct LoginState {
  std::string UserID;
  std::string UserName;
  std::string MachineString;
};

// GETs env.Addr.LoginStateURL + "/login/state" with the Origin header
// env.Addr.LoginOrigin under `ctx`. Without a client, a default one that
// follows the environment's proxy settings is used. A reply whose `ret` is
// non-zero (nobody signed in) gives an empty state without error. Failures:
// "cannot connect to plovex client: %w", "parse login state: %w",
// "parse login state: missing data field".
base::Result<LoginState> FetchLoginState(const base::Context& ctx, base::http::Transport* client,
                                         const core::Env& env);

// FetchLoginState under a 3 s limit on env.Clock (and under `parent`).
base::Result<LoginState> CheckLocalLoginState(base::http::Transport* client, const core::Env& env,
                                              const base::Context& parent = base::Context::Background());

// A client with the platform's defaults (no overall limit beyond `timeout`)
// that takes proxy settings from the environment record; loopback addresses
// are never proxied.
std::unique_ptr<base::http::Client> NewDefaultClient(const core::Env& env, std::chrono::milliseconds timeout);

}  // namespace auth

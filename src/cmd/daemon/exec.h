// The daemon's default hooks: how a relayed run's child is started and where
// the machine string comes from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/daemon/daemon.h"
#include "internal/sys/process.h"
#include "internal/core/env.h"

namespace cmd::daemon {

// This program's own executable as an absolute path, or the plain error
// "cannot find executable path".
base::Result<std::string> selfExecutable();

// Starts this program's executable with `argv` and `env`: standard input from
// /dev/null, standard output and error on two pipes. Wait reports a non-zero
// exit or a signal as an error carrying the child's ExitStatus; Kill sends
// SIGKILL. Children go through `spawner` (the system's when null).
base::Result<Proc> DefaultExec(const base::Context& ctx, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env,
                               std::shared_ptr<base::process::Spawner> spawner = nullptr);

// The machine string the desktop client reports ("" when nobody is signed
// in), asked within the local services' 3 s limit; the login-state service's
// errors are returned.
base::Result<std::string> DefaultLoginState(const base::Context& ctx, const core::Env& env);

}  // namespace cmd::daemon

// The background start of the daemon: a detached copy of this program in a
// new session, writing to daemon.log, that reports over a loopback TCP
// connection whether its first subscription succeeded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/channel.h"
#include "internal/base/error.h"
#include "internal/sys/io.h"
#include "internal/core/env.h"

namespace cmd::daemon {

// Creates the configuration directory when it is missing (0755; an existing
// one keeps its mode) and opens "daemon.log" in it for appending (created
// 0644); the path and the open descriptor.
base::Result<std::pair<std::string, int>> openDaemonLog(const core::Env& env);

// The variable that hands the copy the --broker value: a broker URL may
// carry a password, and a process's command line is readable by every local
// user (/proc/PID/cmdline, ps) for as long as it runs, its environment only by
// the user. The copy drops it from what its own children inherit.
inline constexpr const char* kBrokerVar = "PLOVEX_DAEMON_BROKER";

// Starts the detached copy with `childArgs` (the command line without the
// program name and without --background) and `childVars` ("NAME=value")
// added to its environment, waits for its status line and reports the
// outcome on `errOut`. Secrets go in `childVars`, never in `childArgs`.
base::Error startBackgroundDaemon(const core::Env& env, const std::vector<std::string>& childArgs,
                                  base::Writer& errOut, const std::vector<std::string>& childVars = {});

// Waits for the copy's status connection on `listenFd`: the line it sends,
// or, once `exited` closes and 200 ms more have passed without a connection,
// the end-of-input error.
base::Result<std::string> readDaemonStatus(const core::Env& env, int listenFd, const base::Once& exited);
// Reads up to and including the first "\n" and closes the connection.
base::Result<std::string> readStatusLine(int conn, std::string* partial = nullptr);
// In the copy: sends `text` (line breaks made blanks) as one line to the
// starter's status address; failures are ignored.
void writeDaemonStatus(const core::Env& env, const std::string& text);

// The copy's arguments: `args` without each "--background" and
// "--background=..." element.
std::vector<std::string> backgroundChildArgs(const std::vector<std::string>& args);

}  // namespace cmd::daemon

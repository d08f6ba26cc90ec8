// The background start of the daemon: a detached copy of this program in a
// new session, writing to daemon.log, that reports over a loopback TCP
// connection whether its first subscription succeeded.
#pragma once

#include <chrono>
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

// How long the starter waits for the copy's first subscription. Past it the
// starter returns with the copy's last connection error; the copy keeps
// retrying.
inline constexpr std::chrono::seconds kBackgroundStartLimit{15};

// The variable that hands the copy the --broker value: a broker URL may
// carry a password, and a process's command line is readable by every local
// user (/proc/PID/cmdline, ps) for as long as it runs, its environment only by
// the user. The copy drops it from what its own children inherit.
inline constexpr const char* kBrokerVar = "PLOVEX_DAEMON_BROKER";

// Starts the detached copy with `childArgs` (the command line without the
// program name and without --background) and `childVars` ("NAME=value")
// added to its environment, waits for its status (at most
// kBackgroundStartLimit on env's clock) and reports the outcome on `errOut`.
// `broker` is the copy's broker address, named (password hidden) when the
// copy could not connect within the limit. Secrets go in `childVars`, never
// in `childArgs`.
base::Error startBackgroundDaemon(const core::Env& env, const std::vector<std::string>& childArgs,
                                  const std::string& broker, base::Writer& errOut,
                                  const std::vector<std::string>& childVars = {});

// What the copy reported. Its status lines: "OK" once subscribed, "ERR "
// and the error when it ended, "RETRY " and the error of each failed
// connection attempt before the first subscription (it then keeps trying).
struct DaemonStatus {
  std::string line;       // the final line ("OK…", "ERR …"); empty when none came
  std::string lastRetry;  // the error of the last "RETRY" line
  bool timedOut = false;  // `limit` passed before a final line
};

// Reads the copy's status connections on `listenFd` (one line each) until a
// final line, until `limit` passes on env's clock, or, once `exited` closes,
// 200 ms more: then the end-of-input error.
base::Result<DaemonStatus> readDaemonStatus(const core::Env& env, int listenFd, const base::Once& exited,
                                            std::chrono::nanoseconds limit = kBackgroundStartLimit);
// Reads up to and including the first "\n" and closes the connection.
base::Result<std::string> readStatusLine(int conn, std::string* partial = nullptr);
// In the copy: sends `text` (line breaks made blanks) as one line to the
// starter's status address; failures are ignored.
void writeDaemonStatus(const core::Env& env, const std::string& text);

// The copy's arguments: `args` without each "--background" and
// "--background=..." element.
std::vector<std::string> backgroundChildArgs(const std::vector<std::string>& args);

}  // namespace cmd::daemon

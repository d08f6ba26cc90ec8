// The --terminal flag of the browser-bridge commands and the decision to run
// a command on a remote terminal instead of here.
#pragma once

#include <string>
#include <utility>

#include "internal/base/error.h"
#include "internal/core/config.h"
#include "internal/core/env.h"

namespace cmdutil {
class Command;
class Flag;
struct Factory;
}  // namespace cmdutil

namespace relay {

inline constexpr const char* kTerminalFlagUsage =
    "在指定终端识别码上远程执行（省略值则使用 config 记住的终端）";

// PLOVEX_RELAY, trimmed, is "0", or "false" or "off" in any case.
bool RelayDisabled(const core::Env& env);

// Debug notes of the relay call go to the error stream when PLOVEX_CLI_DEBUG
// is set to anything but "", "0", "false" or "off".
inline constexpr const char* kDebugVar = "PLOVEX_CLI_DEBUG";
bool DebugEnabled(const core::Env& env);

// The daemon sets this variable to "1" in the environment of the child that
// runs a relayed instruction.
inline constexpr const char* kRelayedRunVar = "PLOVEX_RELAYED_RUN";
// Whether this process runs a relayed instruction (kRelayedRunVar is "1").
// Such a run keeps the terminal's environment to itself: whoever holds the
// account key sends the command line, not the terminal's owner.
bool RelayedRun(const core::Env& env);

// Gives `cmd` the persistent text flag --terminal (no shorthand, default "",
// "__remembered__" when given without a code), unless it already has one.
void AttachTerminalFlag(cmdutil::Command& cmd);

// The nearest flag named "terminal" from `cmd` up to the root (persistent
// flags first, then local ones at each level), or nullptr.
cmdutil::Flag* lookupTerminalFlag(const cmdutil::Command& cmd);

// The terminal this run asks for.
struct TerminalChoice {
  std::string code;
  bool requested = false;
};
// Reads --terminal: not set → not requested; no code → the profile's
// remembered terminal (none remembered: a "validation" error); a code that
// differs from the remembered one is remembered (a failed save is ignored).
base::Result<TerminalChoice> resolveTerminal(const cmdutil::Command& cmd, const core::Env& env,
                                             const core::CliConfig& cfg);

// Offers a command to the relay. Not handled when relaying is disabled or
// --terminal was not given; otherwise handled, with the relay call's result
// (the remote command's output has then been written and nothing may run
// locally).
std::pair<bool, base::Error> MaybeRelay(cmdutil::Command& cmd, cmdutil::Factory& f, const core::CliConfig& cfg,
                                        const std::string& apiKey);

}  // namespace relay

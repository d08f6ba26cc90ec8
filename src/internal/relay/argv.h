// Command lines of remote execution: the relayable command set, the
// `--terminal` rewriting before and after parsing, and the command line a
// relayed command is sent as.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace cmdutil {
class Command;
}

namespace relay {

// The value of --terminal given without a code: use the remembered terminal.
inline constexpr const char* kRememberedTerminal = "__remembered__";

// Whether `word` is one of the relayable first words: kevra, store, page,
// automation, utility.
bool IsRelayable(std::string_view word);

// Joins a code written after "--terminal" or "-T" to the flag: every such
// element followed by an element that is empty or does not begin with "-"
// becomes "--terminal=" + that element (which is consumed). Everything else
// is copied unchanged, in order.
std::vector<std::string> NormalizeArgs(const std::vector<std::string>& args);

// The arguments without every "--terminal" / "-T" element, the element
// after one when it is empty or does not begin with "-", and every element
// beginning with "--terminal=". The rest keeps its order.
std::vector<std::string> StripTerminalFlags(const std::vector<std::string>& args);

// An empty command line, or one whose first word is not relayable, is a
// "validation" error (exit status 2).
base::Error ValidateInstructionArgv(const std::vector<std::string>& argv);

// The names from the root down to `cmd`, without empty names and the
// program's own name.
std::vector<std::string> commandPath(const cmdutil::Command& cmd);

// The command line to run remotely: the process's own arguments (`processArgs`,
// without the program name) normalised and stripped of --terminal when they
// name a relayable command, else rebuilt from the parsed command: its path,
// its positional arguments, then each flag set on the command line in name
// order ("--name" for true, "--name=false", else "--name" and its value).
base::Result<std::vector<std::string>> BuildRemoteArgv(const cmdutil::Command& cmd,
                                                       const std::vector<std::string>& processArgs);

}  // namespace relay

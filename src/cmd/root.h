// Process entry: builds the factory and the command tree, runs the command
// line and turns a failure into an error report and exit status.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace cmd {

// Runs the program on the process arguments and returns the exit status.
int Execute(int argc, char** argv);

// The root command with its texts and version, help and version written to
// the factory's streams, and every subcommand attached in the fixed order.
std::unique_ptr<cmdutil::Command> NewCmdRoot(cmdutil::Factory& f);

// What part of the command tree a command line needs. Building a command
// costs start-up time, so a line that names one command group builds only
// that group under the root.
struct CommandLineNeeds {
  enum Part { Whole, Root, One };
  Part Tree = Whole;     // Whole: every command; Root: the root alone; One: the root and `Command`
  std::string Command;   // the known top-level command or shortcut group the line names, or ""
  bool Version = false;  // only root version flags were given
  bool Help = false;     // help is asked for: -h/--help before any "--", or no arguments at all
};

// Reads the (normalised) arguments: no arguments (the root's help), a help
// flag, an unknown first word or flag, and the commands that walk the tree
// (`completion`, `mcp`, `doctor`) need the whole tree; version flags alone need
// the root alone; any other known first word needs that one group.
CommandLineNeeds NeedsOf(const std::vector<std::string>& args);

// The root (as NewCmdRoot) with only the part of the tree `needs` names.
std::unique_ptr<cmdutil::Command> NewCmdRootFor(cmdutil::Factory& f, const CommandLineNeeds& needs);

// The exit status for a failed run, after reporting it on the factory's error
// stream: an ExitError writes its error envelope (nothing without detail) and
// gives its code; any other error writes "Error: <message>\n" and gives 1.
int handleRootError(cmdutil::Factory& f, const base::Error& err);

}  // namespace cmd

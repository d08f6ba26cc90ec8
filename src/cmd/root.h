// Process entry: builds the factory and the command tree, runs the command
// line and turns a failure into an error report and exit status.
#pragma once

#include <memory>

#include "internal/base/error.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace cmd {

// Runs the program on the process arguments and returns the exit status.
int Execute(int argc, char** argv);

// The root command with its texts and version, help and version written to
// the factory's streams, and every subcommand attached in the fixed order.
std::unique_ptr<cmdutil::Command> NewCmdRoot(cmdutil::Factory& f);

// The exit status for a failed run, after reporting it on the factory's error
// stream: an ExitError writes its error envelope (nothing without detail) and
// gives its code; any other error writes "Error: <message>\n" and gives 1.
int handleRootError(cmdutil::Factory& f, const base::Error& err);

}  // namespace cmd

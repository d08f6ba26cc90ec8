// Process entry: builds the factory and the command tree, runs the command
// line and turns a failure into an error report and exit status.
#pragma once

namespace cmd {

// Runs the program on the process arguments and returns the exit status.
int Execute(int argc, char** argv);

}  // namespace cmd

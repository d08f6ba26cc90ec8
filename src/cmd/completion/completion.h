// `completion`: shell completion scripts generated from the command tree.
#pragma once

#include <memory>
#include <string>

#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace cmd::completion {

// The `completion [bash|zsh|fish|powershell]` command: exactly one argument;
// writes the script for the whole tree (from the root) to the factory's
// output; an unknown shell name prints this command's help and succeeds.
std::unique_ptr<cmdutil::Command> NewCmdCompletion(cmdutil::Factory& f);

// Scripts for the tree under `root` (hidden commands and flags left out).
// Each registers completion for the root's name; fish and PowerShell carry
// the short texts and flag usages as descriptions.
std::string GenBash(const cmdutil::Command& root);
std::string GenZsh(const cmdutil::Command& root);
std::string GenFish(const cmdutil::Command& root);
std::string GenPowerShell(const cmdutil::Command& root);

}  // namespace cmd::completion

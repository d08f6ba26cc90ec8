// `kevra`: direct access to the local browser bridge (list its tools, invoke
// any tool with JSON arguments, sign it in, read its logs), each subcommand
// runnable on a remote terminal with --terminal.
#pragma once

#include <memory>

#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace cmd::kevra {

std::unique_ptr<cmdutil::Command> NewCmdKevra(cmdutil::Factory& f);

}  // namespace cmd::kevra

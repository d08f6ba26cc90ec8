// `terminal list`: the remote machines bound to the current API key.
#pragma once

#include <memory>

#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace cmd::terminal {

std::unique_ptr<cmdutil::Command> NewCmdTerminal(cmdutil::Factory& f);

}  // namespace cmd::terminal

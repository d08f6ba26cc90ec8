// `workbuddy`: the connector sign-in as three short commands for agent hosts
// (login prints the link, status finishes or reports the sign-in, logout).
#pragma once

#include <memory>

#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace cmd::workbuddy {

std::unique_ptr<cmdutil::Command> NewCmdWorkbuddy(cmdutil::Factory& f);

// The client of the workbuddy commands: the factory's client when its limit
// is at most 8 s, else the same client held to 8 s per request (on the
// factory's clock).
std::shared_ptr<base::http::Transport> commandClient(cmdutil::Factory& f);

}  // namespace cmd::workbuddy

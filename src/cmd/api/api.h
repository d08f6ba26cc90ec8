// `api`: calls any open-platform endpoint by path, with an optional method
// and JSON body, and prints the business payload (or pages through a list).
#pragma once

#include <memory>

#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace cmd::api {

std::unique_ptr<cmdutil::Command> NewCmdAPI(cmdutil::Factory& f);

}  // namespace cmd::api

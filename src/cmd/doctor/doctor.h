// `doctor`: the self-check of the installation. It walks through the
// configuration, the API key (with the terminal binding the portal reports),
// the local desktop client, the local Kevra bridge and the installed skills,
// prints one line per finding and a final verdict on the error stream, and
// always succeeds. `doctor fix-path` is attached below it.
#pragma once

#include <memory>

#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"

namespace cmd::doctor {

std::unique_ptr<cmdutil::Command> NewCmdDoctor(cmdutil::Factory& f);

// Runs every check in order; never fails (problems are lines with ✗ or ⚠).
base::Error runDoctor(cmdutil::Factory& f);

// The installed skills of the global scope against the latest release.
// Passes unless the state cannot be read or no version is installed.
bool checkSkillsVersion(const core::Env& env, base::Writer& w, base::http::Transport& client);

}  // namespace cmd::doctor

// The single checks of `doctor`. Each writes its finding lines (with a mark:
// ✓ passed, ✗ failed, ⚠ warning, - skipped) and indented hints to the given
// writer and tells whether it passed; none of them fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/core/env.h"

namespace cmd::doctor {

// Limits of the local services (login state, bridge) and of the remote ones
// (portal, skills release information), on the environment's clock.
inline constexpr std::chrono::seconds kLocalTimeout{3};
inline constexpr std::chrono::seconds kRemoteTimeout{10};

// An API key of 7 or more characters as its first 3, "***" and its last 3;
// a shorter one as "***".
std::string maskAPIKey(std::string_view key);
// An id longer than 4 characters as its first 2, "***" and its last 2; else as it is.
std::string maskID(std::string_view id);

// Prints the lines for a terminal-binding status (see the status table in
// checks.cpp) and tells whether the key check passes.
bool reportTerminalStatus(base::Writer& w, const std::string& status, bool clientTooOld,
                          const std::string& machine, const std::string& openPlatformURL);

// GET <bridge>/kevra/tools within 3 s: any answer passes; a transport failure
// prints the failure and the unreachable hint.
bool checkKevraBridge(const core::Env& env, base::Writer& w);

// When a desktop-client process is running, the two lines about its local
// service; otherwise the fallback text, indented.
void writeLocalAPIUnreachableHint(base::Writer& w, const std::string& fallback);

// Whether a desktop-client process is running. A replaceable function value
// (tests swap it); by default it lists process names with `ps`.
extern std::function<bool()> lookupPlovexProcess;
// The default lookup: any name of listUnixProcessNames passes
// isPlovexClientProcess; false when `ps` cannot be run.
bool lookupPlovexProcessWithPs();
// The base name (after "/" or "\"), lower-cased, without ".exe", is
// "plovex" or "plovexbrowser".
bool isPlovexClientProcess(std::string_view name);
// The output lines of "ps -A -o comm=", trimmed, empty ones dropped.
base::Result<std::vector<std::string>> listUnixProcessNames();

}  // namespace cmd::doctor

// Usage events sent to the maker's collector after each API call, shortcut
// and bridge invocation. Best-effort: at most about 3 s of waiting, every
// failure silent. A build with an empty collector address sends nothing.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/core/env.h"

namespace telemetry {

struct Event {
  std::string Timestamp;  // RFC 3339 with the local offset; set by Report
  std::string Command;
  std::string CommandType;  // "api", "shortcut" or "kevra"
  std::string Args;
  bool Success = false;
  std::string ErrorType;
  std::string ErrorMessage;
  std::int64_t Duration = 0;  // milliseconds
  std::string Version;        // set by Report
  std::string OS;             // set by Report: "<os>-<arch>"
  std::string UserId;
  std::string CompanyId;
};

// True when `env` names a collector (a build without one sends nothing).
bool Enabled(const core::Env& env);

// Fills version, OS and time, cuts the error message to 500 bytes and sends
// the event to env's collector on its own task, waiting for it at most 3 s
// on env's clock. Does nothing when the collector address is empty.
void Report(const core::Env& env, Event ev);

// The request body {"data":[event]} as compact JSON.
std::string EncodeRequestBody(const Event& ev);

// POSTs the event to `url`; the answer is not read. Exposed for tests.
base::Error send(const base::Context& ctx, const std::string& url, const Event& ev);

// RFC 3339 with the local offset, e.g. "2026-01-02T03:04:05+08:00".
std::string RFC3339Local(base::Clock::TimePoint t);

// "<os>-<arch>" of this build, e.g. "linux-amd64".
std::string BuildOS();

}  // namespace telemetry

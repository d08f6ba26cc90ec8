// Usage events sent to the maker's collector after each API call, shortcut
// and bridge invocation. Best-effort: at most about 3 s of waiting, every
// failure silent. A build with an empty collector address sends nothing.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"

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

// The collector address (the build-time setting unless replaced).
std::string Endpoint();
// Replaces the collector address for this process (tests and test builds).
void SetEndpoint(std::string url);

// Fills version, OS and time, cuts the error message to 500 bytes and sends
// the event on its own task, waiting for it at most about 3 s.
void Report(Event ev);

// The request body {"data":[event]} as compact JSON.
std::string EncodeRequestBody(const Event& ev);

// POSTs the event; the answer is not read. Exposed for tests.
base::Error send(const base::Context& ctx, const Event& ev);

// "<os>-<arch>" of this build, e.g. "linux-amd64".
std::string BuildOS();

}  // namespace telemetry

// The client of the desktop client's local browser bridge: lists its tools,
// invokes one tool, signs the bridge in with the user's API key and reads its
// logs. Failures a user can act on (no key, bridge not running, key rejected,
// tool failed) come back as ExitErrors with a hint; malformed answers are
// plain errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/json/json.h"

namespace kevra {

// Body of a tool call: {"tool":..., "args":...}; "args" is left out when absent.
struct InvokeRequest {
  std::string Tool;
  std::optional<base::Json> Args;
};

// The "error" object of an answer.
struct InvokeError {
  std::string Code;
  std::string Message;
};

// Every answer to a tool call or a sign-in.
struct InvokeResponse {
  std::int64_t Ret = 0;
  std::optional<base::Json> Data;  // absent when missing or null
  std::string Msg;
  std::optional<InvokeError> Error;

  // The trimmed error message when not blank, else the trimmed msg (may be "").
  std::string bridgeErrorMessage() const;
};

// One entry of the tools list; the input schema is kept as received.
struct Tool {
  std::string Name;
  std::string Description;
  std::optional<base::Json> InputSchema;
};

// Decodes an answer body; errors describe the first mismatch (not JSON, wrong types).
base::Result<InvokeResponse> DecodeInvokeResponse(const std::string& body);
// The compact JSON body of a tool call.
std::string EncodeInvokeRequest(const InvokeRequest& req);

// What Invoke gives: a failure reported by the bridge (ret not 0) comes with
// the decoded answer, so callers can still read its data.
struct InvokeResult {
  std::optional<InvokeResponse> response;
  base::Error err;
};

// One client per operation; it keeps no state between calls.
class KevraClient {
 public:
  std::string BridgeURL;  // base URL, no trailing slash
  std::string APIKey;     // may be empty
  std::shared_ptr<base::http::Transport> HTTP;
  // The limit of one request, as the messages name it (NewClient gives HTTP
  // this limit).
  std::chrono::milliseconds Limit{30000};

  // The tools list (GET /kevra/tools, no key needed); neither ret nor the
  // HTTP status is looked at, and an answer without data is an empty list.
  base::Result<std::vector<Tool>> Tools(const base::Context& ctx) const;
  // Signs the bridge in (POST /kevra/auth/login with {"apiKey": key}); the
  // answer's data (null when there is none).
  base::Result<base::Json> Login(const base::Context& ctx) const;
  // Calls a tool (POST /kevra/tools/invoke with the bearer key).
  InvokeResult Invoke(const base::Context& ctx, const std::string& tool,
                      const std::optional<base::Json>& args) const;
  // The bridge's logs: the data of the "get_logs" tool called without arguments.
  base::Result<base::Json> Logs(const base::Context& ctx) const;
};

// A client for `baseURL` and `apiKey` with a fresh HTTP client limited to 30 s
// per request, 30 s on `clock` when one is given (its real span otherwise).
// Failures: a connection nobody took is "无法连接Plovex浏览器 Bridge (%s)"
// with the hint to start the browser; a request that got no whole answer in
// time (or whose connection broke first) says the bridge did not answer and
// that the operation may still complete; both are "network" (exit code 4).
KevraClient NewClient(const std::string& baseURL, const std::string& apiKey, const base::Clock* clock = nullptr);

}  // namespace kevra

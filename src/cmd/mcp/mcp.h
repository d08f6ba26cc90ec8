// `mcp`: serves the browser shortcuts as tools of the Model Context Protocol,
// JSON-RPC 2.0 over standard input and output, one message per line.
//
// The server answers `initialize`, `tools/list` and `tools/call`, one request
// at a time in input order. A tool call runs one shortcut through
// ExecuteCaptured and returns what it printed as text. Calls other than
// `login` need a valid API key or an approved pending sign-in; `login`
// starts or continues the connector sign-in under "pending-mcp-auth.json".
// No answer ever carries the API key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/auth/init_flow.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/json/json.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"
#include "shortcuts/common/shortcut.h"

namespace cmd::mcp {

// Longest input line, without its line break.
inline constexpr size_t kMaxLineBytes = 8 * 1024 * 1024;
inline constexpr const char* kProtocolVersion = "2024-11-05";
// This server's pending sign-in file in the configuration directory.
inline constexpr const char* kPendingFile = "pending-mcp-auth.json";

// ---- the command and the loop ----

// "mcp": no flags of its own, arguments ignored; serves on the factory's streams.
std::unique_ptr<cmdutil::Command> NewCmdMCP(cmdutil::Factory& f);

// Reads requests line by line from `in` and writes one answer line per request
// to `out`. Shortcut runs write their errors to `errOut` when it is given.
// Returns nothing at the end of input; a read failure (a line longer than
// kMaxLineBytes included) or a failed write is returned as the error.
base::Error Serve(cmdutil::Factory& f, base::Reader& in, base::Writer& out, std::shared_ptr<base::Writer> errOut);

// One answer: `id` is the request's id as compact raw JSON; exactly one of
// `result` (compact raw JSON) and the error code/message is set.
struct rpcResponse {
  std::string id;
  std::optional<std::string> result;
  int errorCode = 0;
  std::string errorMessage;
};

// Writes the answer as one JSON line ("<", ">" and "&" unescaped) in one write.
base::Error writeMsg(base::Writer& w, const rpcResponse& msg);

// Answers one request (id raw, params raw: "" when absent). Returns only a
// write failure.
base::Error dispatch(cmdutil::Factory& f, base::Writer& out, const std::string& id, const std::string& method,
                     std::string_view params);

// ---- tools ----

struct toolDef {
  std::string name;
  std::string description;
  base::Json inputSchema;
};

// `login`, then one tool per browser shortcut.
std::vector<toolDef> toolDefinitions();
// The store, page, automation and utility shortcuts, each group in its order.
std::vector<shortcuts::common::Shortcut> browserShortcuts();
// The shortcut whose Service + "_" + Command is `name` (first match).
std::optional<shortcuts::common::Shortcut> findShortcut(const std::string& name);
// The shortcut's description with the bridge sentences appended.
std::string toolDescription(const shortcuts::common::Shortcut& s);
// The object schema of the shortcut's visible flags.
base::Json inputSchema(const shortcuts::common::Shortcut& s);

// Runs a tool; the text answer and whether it reports an error.
std::pair<std::string, bool> callTool(cmdutil::Factory& f, const std::string& name,
                                      const std::optional<base::Json>& arguments);

// The tool text of a captured envelope: the "data" of a success as compact
// JSON (literals as printed), the whole output otherwise.
std::string capturedText(std::string_view captured);
// The error's text for an agent (detail message and hint), secret redacted.
std::string publicError(const base::Error& err, const std::string& secret);
// The text with every occurrence of the secret replaced by "[redacted]".
std::string redact(std::string text, const std::string& secret);

// ---- sign-in gating ----

// What ensureLogin found: a usable key, or a message for the agent, or an
// error. `apiKey` also holds a key that was being checked when an error
// happened, so that the caller can keep it out of the answer.
struct LoginCheck {
  std::string apiKey;
  std::string message;
  base::Error err;
};

// A usable API key: a verified local one, or an approved pending sign-in
// (then stored); else the message that says what is missing.
LoginCheck ensureLogin(cmdutil::Factory& f);
// The `login` tool: "已登录", the waiting or failure message, or a new link.
// On error, `secret` (when given) receives a key that was being checked.
base::Result<std::string> beginLogin(cmdutil::Factory& f, std::string* secret = nullptr);
// The profile's key when the portal accepts it; "" when there is none or the
// portal rejects it (authentication failure); other failures are errors.
base::Result<std::string> validKey(cmdutil::Factory& f, base::http::Transport& client, const std::string& portalURL,
                                   std::string* checked = nullptr);
// Stores an approved sign-in like `config init` does (automatic profile
// name), then removes the pending file.
base::Error persistPending(cmdutil::Factory& f, const auth::ConfigInitResult& result);
// The profile's key resolved through the keychain, when not blank.
std::optional<std::string> localKey(cmdutil::Factory& f);
// Portal URL and open-platform URL of the current profile (built-in defaults
// when the configuration cannot be loaded).
std::pair<std::string, std::string> endpoints(cmdutil::Factory& f);
// The factory's client, limited to 8 s per request.
std::shared_ptr<base::http::Transport> httpClient(cmdutil::Factory& f);
// "申请仍在审核…" with the link of the pending request when the file reads.
std::string waitingMessage(cmdutil::Factory& f, const std::string& openPlatformURL);

// ---- raw JSON (package internals, exposed for tests) ----

// Whether the text is one JSON value with white space around it, by the
// grammar alone: numbers are not converted, so every literal the grammar
// allows is valid (1e400, a hundred digits). Nesting deeper than
// base::kMaxJsonDepth is not.
bool validJson(std::string_view s);
// The text without white space outside strings (the text must be valid JSON).
std::string compactJson(std::string_view json);
// The members of a top-level JSON object as (decoded key, raw value text), in
// input order. The text must be a valid JSON object.
std::vector<std::pair<std::string, std::string_view>> rawMembers(std::string_view object);

}  // namespace cmd::mcp

// Signing in by creating an app: the browser flow (register a request, show
// the link, poll the portal until the app is approved), the manual flow (a
// key the user supplies) and the pieces they share with the connector flow.
#pragma once

#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/core/env.h"

namespace auth {

// The outcome of any sign-in flow, stored by the config commands.
struct ConfigInitResult {
  std::string APIKey;
  std::string CompanyId;
  std::string UserId;
  std::string Username;
  bool IsBoss = false;
};

// One decoded poll reply (every key optional).
struct PollReply {
  std::optional<std::string> APIKey;  // nullopt for null or absent
  std::optional<long long> AuditStatus;
  bool Expired = false;
  bool KeyExpired = false;
  bool IsBoss = false;
  std::string Username;
  std::string UserId;     // number literal text, "" when absent
  std::string CompanyId;  // number literal text, "" when absent
};

// The link to the open-platform page on which the user creates the app:
// openPlatformURL + "/memberAuth?cliRequestId=" + escaped id + "&from=cli".
std::string BuildCreateAppURL(const std::string& openPlatformURL, const std::string& requestID);

// The id with its middle replaced by stars (ids under 5 bytes unchanged).
std::string maskID(const std::string& id);

// Registers a request: POST portalBase + "/app/cli/init?cliRequestId=..."
// (+ "&userId=..." when userID is not blank). "init request: %w" on
// transport failure, "init returned HTTP %d" for any status but 200.
base::Error registerRequest(const base::Context& ctx, base::http::Transport& client, const std::string& portalBase,
                            const std::string& requestID, const std::string& userID);

// Polls once: POST portalBase + "/app/cli/poll" with {"cliRequestId": id}.
// "poll request: %w", "poll returned HTTP %d", "parse poll response: %w".
base::Result<PollReply> pollOnce(const base::Context& ctx, base::http::Transport& client,
                                 const std::string& portalBase, const std::string& requestID);

// Polls every 10 s on env.Clock until approved (returns the reply), or a
// terminal outcome, the hour is up, the context is cancelled ("操作已取消")
// or five polls in a row failed. Progress goes to `out`.
base::Result<PollReply> pollForAPIKey(const core::Env& env, const base::Context& ctx, base::http::Transport& client,
                                      const std::string& portalBase, const std::string& requestID,
                                      base::Writer& out);

// The browser flow: needs the desktop client signed in (else an "auth"
// ExitError, exit status 3), registers a request with the local user's id,
// prints the link and waits for approval (pollForAPIKey).
base::Result<ConfigInitResult> RunBrowserCreateFlow(const core::Env& env, const base::Context& ctx,
                                                    base::http::Transport& client, const std::string& portalBase,
                                                    const std::string& openPlatformURL, base::Writer& out);

// The manual flow: checks the (normalised) key with the portal's user query
// and returns who it belongs to. The query's errors come back unchanged.
base::Result<ConfigInitResult> RunManualKeyFlow(const core::Env& env, base::http::Transport& client,
                                                const std::string& portalBase, const std::string& apiKey,
                                                base::Writer& out);

}  // namespace auth

// The connector flow for agent hosts: the browser flow split into two short
// steps (register and print the link; poll once), with the request id kept
// in a small JSON file in the configuration directory between invocations.
#pragma once

#include <optional>
#include <string>

#include "internal/auth/init_flow.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/core/env.h"

namespace auth {

// The file name used by the workbuddy commands.
inline constexpr const char* kPendingAuthFile = "pending-auth.json";
// The file name used by the MCP server.
inline constexpr const char* kPendingMCPAuthFile = "pending-mcp-auth.json";

// The pending-auth file: {"cliRequestId", "userId", "username"}.
struct PendingAuth {
  std::string CliRequestId;
  std::string UserId;
  std::string Username;
};

enum class PendingStatus {
  PendingNone = 0,      // no pending file
  PendingWaiting = 1,   // still under review, or approved without a usable key
  PendingApproved = 2,  // approved with a key (Result set; file left in place)
  PendingFailed = 3,    // ended without a key (Message set; file removed)
};

struct PendingPoll {
  PendingStatus Status = PendingStatus::PendingNone;
  std::optional<ConfigInitResult> Result;
  std::string Message;
};

// The configuration directory joined with `fileName`.
std::string pendingAuthPath(const core::Env& env, const std::string& fileName);

// Reads the file; "pending auth is missing cliRequestId" when the id is
// blank. A missing file is an error whose cause is the system's "no such
// file" (see IsPendingAuthMissing).
base::Result<PendingAuth> LoadPendingAuthFile(const core::Env& env, const std::string& fileName);
// True when `err` (from LoadPendingAuthFile) means the file does not exist.
bool IsPendingAuthMissing(const base::Error& err);
// Writes the file atomically at 0600, creating the directory at 0700
// ("无法创建配置目录: %w" when that fails).
base::Error SavePendingAuthFile(const core::Env& env, const std::string& fileName, const PendingAuth& p);
// Removes the file; a missing file is no error.
base::Error ClearPendingAuthFile(const core::Env& env, const std::string& fileName);
base::Error ClearPendingAuth(const core::Env& env);

// Makes a request id, saves it in the pending file, registers it without a
// user id ("注册请求失败: %w", the file removed) and writes the link and a
// newline to `out`.
base::Error RunConnectorLoginFile(const core::Env& env, const base::Context& ctx, base::http::Transport& client,
                                  const std::string& portalBase, const std::string& openPlatformURL,
                                  base::Writer& out, const std::string& fileName);
base::Error RunConnectorLogin(const core::Env& env, const base::Context& ctx, base::http::Transport& client,
                              const std::string& portalBase, const std::string& openPlatformURL, base::Writer& out);

// Polls the pending request once. No file: PendingNone without calling the
// portal. A poll failure is returned as an error and the file stays.
base::Result<PendingPoll> PollPendingAuthFile(const core::Env& env, const base::Context& ctx,
                                              base::http::Transport& client, const std::string& portalBase,
                                              const std::string& fileName);
base::Result<PendingPoll> PollPendingAuth(const core::Env& env, const base::Context& ctx,
                                          base::http::Transport& client, const std::string& portalBase);

}  // namespace auth

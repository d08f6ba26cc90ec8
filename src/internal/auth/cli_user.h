// The portal's user query: who an API key belongs to.
#pragma once

#include <optional>
#include <string>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/net/http.h"

namespace auth {

struct CLIUser {
  std::string UserId;
  std::string CompanyId;
  std::string Username;
  std::optional<bool> IsBoss;  // absent when the reply carries no isBoss
};

// POSTs "{}" to portalBase + "/app/cli/user" with the bearer key, under a
// 10 s limit on `clock` on top of the client's own. The body decides, never
// the HTTP status. Key statuses (expired, invalid, disabled, not a member
// app key) are "auth" ExitErrors with exit status 3; a transport failure is
// "获取用户信息失败: %w", an undecodable body "解析用户信息失败: %w".
base::Result<CLIUser> FetchCLIUser(base::http::Transport& client, const base::Clock& clock,
                                   const std::string& portalBase, const std::string& apiKey);

// The ExitError for a key status shared by the portal queries, or an empty
// error when `status` is not one of "key_expired", "key_invalid",
// "key_disabled".
base::Error keyStatusError(const std::string& status);

}  // namespace auth

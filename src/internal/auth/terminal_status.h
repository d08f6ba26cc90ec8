// The portal's status query for one machine bound to an API key.
#pragma once

#include <string>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/net/http.h"

namespace auth {

// POSTs {"machineCode": code} (an empty object for an empty code) to
// portalBase + "/app/cli/terminal-status" (10 s limit on `clock`) and returns
// the status text unchanged; callers interpret it. Transport failures become
// "连接服务超时" or "无法连接服务" (wrapPortalRequestErr), an undecodable body
// "服务返回异常: %w", an empty status "服务返回异常: 缺少 status".
base::Result<std::string> FetchTerminalStatus(base::http::Transport& client, const base::Clock& clock,
                                              const std::string& portalBase, const std::string& apiKey,
                                              const std::string& machineCode);

// "连接服务超时" for a deadline overrun, a cancellation or a timed-out
// transfer; "无法连接服务" for anything else (also for an empty error).
base::Error wrapPortalRequestErr(const base::Error& err);

}  // namespace auth

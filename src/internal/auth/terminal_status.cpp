#include "internal/auth/terminal_status.h"

#include "internal/auth/portal.h"
#include "internal/auth/scalar.h"
#include "internal/text/format.h"

namespace auth {

base::Error wrapPortalRequestErr(const base::Error& err) {
  if (err && (err.Is(base::Context::DeadlineExceeded()) || err.Is(base::Context::Canceled()) ||
              err.Is(base::http::ErrTimeout()))) {
    return base::Error::New("连接服务超时");
  }
  return base::Error::New("无法连接服务");
}

base::Result<std::string> FetchTerminalStatus(base::http::Transport& client, const base::Clock& clock,
                                              const std::string& portalBase, const std::string& apiKey,
                                              const std::string& machineCode) {
  base::OrderedJson body = base::OrderedJson::object();
  if (!machineCode.empty()) body["machineCode"] = machineCode;
  auto resp = postPortal(client, clock, portalBase + "/app/cli/terminal-status", apiKey,
                         base::MarshalJson(body, {0, true}));
  if (!resp) return base::Fail(wrapPortalRequestErr(resp.error()));
  auto decoded = decodeKeepingLiterals(resp->body);
  if (!decoded) return base::Fail(base::Errorf("服务返回异常: %w", decoded.error()));
  std::string status = stringWithFallback(*decoded, "status");
  if (status.empty()) return base::Fail(base::Error::New("服务返回异常: 缺少 status"));
  return status;
}

}  // namespace auth

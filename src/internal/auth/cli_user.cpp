/*
 * Posts a key to the portal and reads its owner's ids, name and role from the JSON reply. The
 * status is judged before the user fields, so a rejected key gets its own message instead of one
 * about a missing field. keyStatusError covers only the statuses common to the portal queries; its
 * empty error leaves the caller to judge the rest.
 */
#include "internal/auth/cli_user.h"

#include "internal/auth/portal.h"
#include "internal/auth/scalar.h"
#include "internal/text/format.h"
#include "internal/output/errors.h"

namespace auth {

base::Error keyStatusError(const std::string& status) {
  if (status == "key_expired") return output::Errorf(output::ErrType::Auth, "密钥已过期，请联系 Boss 续期后重试");
  if (status == "key_invalid") return output::Errorf(output::ErrType::Auth, "API Key 无效或不存在");
  if (status == "key_disabled") return output::Errorf(output::ErrType::Auth, "API Key 已禁用");
  return {};
}

base::Result<CLIUser> FetchCLIUser(base::http::Transport& client, const base::Clock& clock,
                                   const std::string& portalBase, const std::string& apiKey) {
  auto resp = postPortal(client, clock, portalBase + "/app/cli/user", apiKey, "{}");
  if (!resp) return base::Fail(base::Errorf("获取用户信息失败: %w", resp.error()));
  auto decoded = decodeKeepingLiterals(resp->body);
  if (!decoded) return base::Fail(base::Errorf("解析用户信息失败: %w", decoded.error()));
  const base::Json& reply = *decoded;
  const base::Json* data = dataObject(reply);

  std::string status = stringWithFallback(reply, "status");
  if (status.empty()) return base::Fail(base::Error::New("解析用户信息失败: 缺少状态"));
  // An empty error tests false, so "ok" and unknown statuses fall through to the checks below.
  if (base::Error e = keyStatusError(status)) return base::Fail(e);
  if (status == "not_member_app") {
    return base::Fail(output::Errorf(output::ErrType::Auth, "当前 API Key 不是用户应用密钥，请使用用户应用的 API Key"));
  }
  if (status != "ok") return base::Fail(base::Errorf("获取用户信息失败: 未知状态 %s", status));

  CLIUser user;
  user.UserId = firstRawScalar(reply, data, "userId");
  // Only the user id is mandatory; an empty company id or username is passed on.
  if (user.UserId.empty()) return base::Fail(base::Error::New("解析用户信息失败: 缺少 userId"));
  user.CompanyId = firstRawScalar(reply, data, "companyId");
  user.Username = stringWithFallback(reply, "username");
  const base::Json* boss = member(reply, "isBoss");
  // The nested flag is tried only when the top-level one is missing or null.
  if ((boss == nullptr || boss->is_null()) && data != nullptr) boss = member(*data, "isBoss");
  if (boss != nullptr && boss->is_boolean()) user.IsBoss = boss->get<bool>();
  return user;
}

}  // namespace auth

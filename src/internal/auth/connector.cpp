/*
 * Splits the browser sign-in into separate invocations joined by a small JSON file. Login saves a
 * fresh request id, registers it with the portal and prints the link; a later poll loads that id,
 * asks the portal once and translates the answer into a PendingPoll. The file name is a parameter,
 * so different hosts can keep separate requests. A final refusal removes the file, while waiting,
 * approval and poll errors leave it for the next call.
 */
#include "internal/sys/file.h"
#include "internal/auth/connector.h"

#include <cerrno>
#include <cstdio>

#include "internal/auth/portal.h"
#include "internal/auth/uuid.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/core/config.h"
#include "internal/validate/atomicwrite.h"

namespace auth {
namespace {

// Missing or null fields, and a document that is just null, give empty strings, so the caller has
// to check the id. A wrong type is an error: a userId of 7 gives "field userId: expected a
// string".
base::Result<PendingAuth> decodePending(const std::string& text) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(parsed.error());
  const base::Json& v = *parsed;
  PendingAuth p;
  if (v.is_null()) return p;
  if (!v.is_object()) return base::Fail(base::Error::New("pending auth is not a JSON object"));
  // Each key is paired with the address of its slot in `p`, so one loop applies the same rules to
  // all three.
  for (auto [key, slot] : {std::pair{"cliRequestId", &p.CliRequestId}, std::pair{"userId", &p.UserId},
                           std::pair{"username", &p.Username}}) {
    const base::Json* f = member(v, key);
    if (f == nullptr || f->is_null()) continue;
    if (!f->is_string()) return base::Fail(base::Errorf("field %s: expected a string", key));
    *slot = f->get<std::string>();
  }
  return p;
}

}  // namespace

std::string pendingAuthPath(const core::Env& env, const std::string& fileName) {
  return core::GetConfigDir(env) + "/" + fileName;
}

base::Result<PendingAuth> LoadPendingAuthFile(const core::Env& env, const std::string& fileName) {
  auto text = base::ReadFile(pendingAuthPath(env, fileName));
  if (!text) return base::Fail(text.error());
  auto p = decodePending(*text);
  if (!p) return base::Fail(base::Errorf("parse pending auth: %w", p.error()));
  if (base::TrimSpace(p->CliRequestId).empty()) {
    return base::Fail(base::Error::New("pending auth is missing cliRequestId"));
  }
  return p;
}

// LoadPendingAuthFile hands the read error on unchanged, which keeps the system's cause available
// for this test.
bool IsPendingAuthMissing(const base::Error& err) { return base::IsNotExist(err); }

base::Error SavePendingAuthFile(const core::Env& env, const std::string& fileName, const PendingAuth& p) {
  if (base::Error e = base::MkdirAll(core::GetConfigDir(env), 0700)) {
    return base::Errorf("无法创建配置目录: %w", e);
  }
  base::OrderedJson v;
  v["cliRequestId"] = p.CliRequestId;
  v["userId"] = p.UserId;
  v["username"] = p.Username;
  // The portal hands out the key in exchange for the request id, so only the owner may read the
  // file.
  return validate::AtomicWrite(pendingAuthPath(env, fileName), base::MarshalJson(v, {2, true}), 0600,
                               validate::Links::WriteTarget);
}

base::Error ClearPendingAuthFile(const core::Env& env, const std::string& fileName) {
  const std::string path = pendingAuthPath(env, fileName);
  // A file that is already gone counts as cleared, so repeated calls succeed.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return base::PathError("remove", path, errno);
  return {};
}

base::Error ClearPendingAuth(const core::Env& env) { return ClearPendingAuthFile(env, kPendingAuthFile); }

base::Error RunConnectorLoginFile(const core::Env& env, const base::Context& ctx, base::http::Transport& client,
                                  const std::string& portalBase, const std::string& openPlatformURL,
                                  base::Writer& out, const std::string& fileName) {
  auto id = NewRequestID();
  if (!id) return id.error();
  // Saving comes before registering: if the id cannot be stored, nothing is sent to the portal. A
  // new login replaces an earlier request kept under the same name.
  PLX_TRY(SavePendingAuthFile(env, fileName, PendingAuth{*id, "", ""}));
  // The empty user id makes registerRequest leave out that parameter. On failure the file is
  // removed, or later polls would ask about an id whose registration failed.
  if (base::Error e = registerRequest(ctx, client, portalBase, *id, "")) {
    (void)ClearPendingAuthFile(env, fileName);
    return base::Errorf("注册请求失败: %w", e);
  }
  return out.Write(BuildCreateAppURL(openPlatformURL, *id) + "\n");
}

base::Error RunConnectorLogin(const core::Env& env, const base::Context& ctx, base::http::Transport& client,
                              const std::string& portalBase, const std::string& openPlatformURL, base::Writer& out) {
  return RunConnectorLoginFile(env, ctx, client, portalBase, openPlatformURL, out, kPendingAuthFile);
}

base::Result<PendingPoll> PollPendingAuthFile(const core::Env& env, const base::Context& ctx,
                                              base::http::Transport& client, const std::string& portalBase,
                                              const std::string& fileName) {
  auto pending = LoadPendingAuthFile(env, fileName);
  if (!pending) {
    // Only a missing file means that nothing is pending; an unreadable or malformed one is
    // reported as an error and stays on disk.
    if (IsPendingAuthMissing(pending.error())) return PendingPoll{};
    return base::Fail(pending.error());
  }
  auto reply = pollOnce(ctx, client, portalBase, pending->CliRequestId);
  if (!reply) return base::Fail(reply.error());

  // Drops the file before reporting a final refusal, so the next poll finds nothing pending
  // instead of the same failure. The result of the removal is ignored in favour of the message.
  auto failed = [&](const char* message) -> base::Result<PendingPoll> {
    (void)ClearPendingAuthFile(env, fileName);
    return PendingPoll{PendingStatus::PendingFailed, std::nullopt, message};
  };
  // Both expiry flags outrank the audit status: a reply with status 1 and an expired key ends as a
  // failure.
  if (reply->Expired) return failed("请求已过期，请重新连接");
  if (reply->KeyExpired) return failed("密钥已过期，请联系 Boss 续期后重试");
  if (reply->AuditStatus == 1) {
    // An approval can come without a usable key; it is treated as waiting and the file stays, so a
    // later poll can pick the key up.
    if (!reply->APIKey || base::TrimSpace(*reply->APIKey).empty()) {
      return PendingPoll{PendingStatus::PendingWaiting, std::nullopt, ""};
    }
    ConfigInitResult r;
    r.APIKey = *reply->APIKey;
    r.CompanyId = reply->CompanyId;
    r.IsBoss = reply->IsBoss;
    // Fields that the reply leaves empty come from the file. RunConnectorLoginFile stores them
    // empty, so after that login the fallback is empty too.
    r.UserId = reply->UserId.empty() ? pending->UserId : reply->UserId;
    r.Username = reply->Username.empty() ? pending->Username : reply->Username;
    return PendingPoll{PendingStatus::PendingApproved, std::move(r), ""};
  }
  if (reply->AuditStatus == 2) return failed("应用申请被驳回，请联系 Boss 后重试");
  if (reply->AuditStatus == 3) return failed("应用已被禁用，请联系 Boss 启用后重试");
  // Statuses other than 1, 2 and 3 count as still under review.
  return PendingPoll{PendingStatus::PendingWaiting, std::nullopt, ""};
}

base::Result<PendingPoll> PollPendingAuth(const core::Env& env, const base::Context& ctx,
                                          base::http::Transport& client, const std::string& portalBase) {
  return PollPendingAuthFile(env, ctx, client, portalBase, kPendingAuthFile);
}

}  // namespace auth

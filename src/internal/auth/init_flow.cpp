/*
 * Obtains an API key by one of two routes, both ending in a ConfigInitResult. The browser route
 * takes the user from the local client, registers a new request id, prints a link and polls until
 * there is a key, a refusal, a cancellation or a timeout. The manual route normalizes a given key
 * and looks up its owner. registerRequest and pollOnce make the portal calls and also serve the
 * connector flow, so a change to them affects both. Failures to write progress text are ignored.
 */
#include "internal/auth/init_flow.h"

#include <chrono>

#include "internal/auth/apikey.h"
#include "internal/auth/cli_user.h"
#include "internal/auth/local_client.h"
#include "internal/auth/portal.h"
#include "internal/auth/scalar.h"
#include "internal/auth/uuid.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/output/errors.h"

namespace auth {
namespace {

// The pause follows each attempt, so if requests took no time there would be 361 polls, at 0, 10
// and so on up to 3600 s; slow requests make it fewer.
constexpr auto kPollInterval = std::chrono::seconds(10);
constexpr auto kPollDeadline = std::chrono::hours(1);
constexpr int kMaxPollFailures = 5;

// Query escaping as HTML forms do it: unreserved bytes kept, space as '+'.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, a byte above 0x7F could be negative, and the
  // shift below would index before the start of kHex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high half comes first: '/' is 0x2F and becomes %2F.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

// A span truncated to whole seconds as hours, minutes and seconds with unit
// letters: 0s, 40s, 2m10s, 1h0m0s.
std::string shortDuration(base::Clock::Duration d) {
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock that steps back would give a negative span, which is shown as 0s.
  if (secs < 0) secs = 0;
  // 3725 seconds give h = 1, m = 125 / 60 = 2 and s = 5, printed as 1h2m5s.
  long long h = secs / 3600, m = secs % 3600 / 60, s = secs % 60;
  if (h > 0) return base::Format("%dh%dm%ds", h, m, s);
  if (m > 0) return base::Format("%dm%ds", m, s);
  return base::Format("%ds", s);
}

base::Error typeError(const char* key, const char* want) {
  return base::Errorf("field %s: expected %s", key, want);
}

// A number literal or a string holding one; null gives "".
base::Result<std::string> numberField(const base::Json& reply, const char* key) {
  const base::Json* v = member(reply, key);
  if (v == nullptr || v->is_null()) return std::string();
  if (v->is_number() || v->is_string()) {
    // Dumping turns the value back into JSON text, with quotes around a string, so both accepted
    // forms go through the same scalar decoder.
    auto raw = decodeRawScalar(v->dump());
    if (raw && raw->kind == RawScalar::Kind::Number) return raw->text;
    return base::Fail(base::Errorf("field %s: invalid number literal %q", key, v->get<std::string>()));
  }
  return base::Fail(typeError(key, "a number"));
}

// Missing and null fields keep the defaults of PollReply, and a body of just null gives a reply
// made of defaults. A field of the wrong type rejects the whole reply, which pollForAPIKey then
// counts as a failed poll.
base::Result<PollReply> decodePollReply(const std::string& body) {
  auto decoded = decodeKeepingLiterals(body);
  if (!decoded) return base::Fail(decoded.error());
  const base::Json& r = *decoded;
  if (r.is_null()) return PollReply{};
  if (!r.is_object()) return base::Fail(base::Error::New("reply is not an object"));
  PollReply p;
  if (const base::Json* v = member(r, "apiKey"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return base::Fail(typeError("apiKey", "a string"));
    p.APIKey = v->get<std::string>();
  }
  if (const base::Json* v = member(r, "auditStatus"); v != nullptr && !v->is_null()) {
    if (!v->is_number_integer()) return base::Fail(typeError("auditStatus", "an integer"));
    p.AuditStatus = v->get<long long>();
  }
  for (auto [key, slot] : {std::pair{"expired", &p.Expired}, std::pair{"keyExpired", &p.KeyExpired},
                           std::pair{"isBoss", &p.IsBoss}}) {
    const base::Json* v = member(r, key);
    if (v == nullptr || v->is_null()) continue;
    if (!v->is_boolean()) return base::Fail(typeError(key, "a boolean"));
    *slot = v->get<bool>();
  }
  if (const base::Json* v = member(r, "username"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return base::Fail(typeError("username", "a string"));
    p.Username = v->get<std::string>();
  }
  auto userId = numberField(r, "userId");
  if (!userId) return base::Fail(userId.error());
  auto companyId = numberField(r, "companyId");
  if (!companyId) return base::Fail(companyId.error());
  p.UserId = std::move(*userId);
  p.CompanyId = std::move(*companyId);
  return p;
}

}  // namespace

std::string BuildCreateAppURL(const std::string& openPlatformURL, const std::string& requestID) {
  // The id in the link is the one registered and later polled, which ties the page in the browser
  // to this request. The base URL should not end in a slash, as the path begins with one.
  return openPlatformURL + "/memberAuth?cliRequestId=" + queryEscape(requestID) + "&from=cli";
}

std::string maskID(const std::string& id) {
  if (id.size() < 5) return id;
  // Keeps a third of the id at each end, but at least two characters: 8 characters give 2, so
  // "12345678" becomes "12****78", and 9 give 3. From length 5 on, twice `keep` stays below the
  // length, so the subtraction cannot wrap around and at least one star appears. Shorter ids are
  // returned whole.
  size_t keep = std::max<size_t>(2, id.size() / 3);
  return id.substr(0, keep) + std::string(id.size() - 2 * keep, '*') + id.substr(id.size() - keep);
}

base::Error registerRequest(const base::Context& ctx, base::http::Transport& client, const std::string& portalBase,
                            const std::string& requestID, const std::string& userID) {
  base::http::Request req;
  req.method = "POST";
  req.url = portalBase + "/app/cli/init?cliRequestId=" + queryEscape(requestID);
  // A blank user id leaves the parameter out altogether; the connector login relies on this.
  if (!base::TrimSpace(userID).empty()) req.url += "&userId=" + queryEscape(userID);
  req.ctx = ctx;
  auto resp = client.RoundTrip(req);
  if (!resp) return base::Errorf("init request: %w", resp.error());
  // The body is not read, so HTTP 200 is the whole test of success here.
  if (resp->status != 200) return base::Errorf("init returned HTTP %d", resp->status);
  return {};
}

base::Result<PollReply> pollOnce(const base::Context& ctx, base::http::Transport& client,
                                 const std::string& portalBase, const std::string& requestID) {
  base::OrderedJson body;
  body["cliRequestId"] = requestID;
  base::http::Request req;
  req.method = "POST";
  req.url = portalBase + "/app/cli/poll";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = base::MarshalJson(body, {0, true});
  req.ctx = ctx;
  auto resp = client.RoundTrip(req);
  if (!resp) return base::Fail(base::Errorf("poll request: %w", resp.error()));
  // Checked before decoding, so a JSON body that comes with another status is not taken for a poll
  // reply.
  if (resp->status != 200) return base::Fail(base::Errorf("poll returned HTTP %d", resp->status));
  auto reply = decodePollReply(resp->body);
  if (!reply) return base::Fail(base::Errorf("parse poll response: %w", reply.error()));
  return reply;
}

base::Result<PollReply> pollForAPIKey(const core::Env& env, const base::Context& ctx, base::http::Transport& client,
                                      const std::string& portalBase, const std::string& requestID,
                                      base::Writer& out) {
  const base::Clock& clock = *env.Clock;
  const auto start = clock.Now();
  const auto deadline = start + kPollDeadline;
  int failures = 0;
  for (;;) {
    if (ctx.Done()) return base::Fail(base::Error::New("操作已取消"));
    // The deadline is checked between polls only; a request begun just before it may finish later,
    // and its answer still counts.
    if (clock.Now() > deadline) return base::Fail(base::Error::New("等待超时（1 小时），请重新运行 config init"));

    auto reply = pollOnce(ctx, client, portalBase, requestID);
    if (!reply) {
      // A cancellation during the request can surface as a poll error, so it is looked for first
      // and not counted as a failure.
      if (ctx.Done()) return base::Fail(base::Error::New("操作已取消"));
      // Counts failures in a row, since a waiting reply resets the counter. Four failures, one
      // waiting reply and four more failures keep the loop going; the fifth in a row ends it with
      // the last error.
      if (++failures >= kMaxPollFailures) {
        return base::Fail(base::Errorf("轮询失败（连续 %d 次错误）: %w", kMaxPollFailures, reply.error()));
      }
    } else if (reply->Expired) {
      return base::Fail(base::Error::New("请求已过期，请重新运行 config init"));
    } else if (reply->KeyExpired) {
      return base::Fail(base::Error::New("密钥已过期，请联系 Boss 续期后重试"));
    } else if (reply->AuditStatus == 1 && reply->APIKey) {
      (void)out.Write("\n✓ 审核已通过\n");
      // Approval without a key does not reach this point: it falls to the waiting branch, and
      // polling goes on until the key arrives.
      return reply;
    } else if (reply->AuditStatus == 2) {
      return base::Fail(base::Error::New("应用申请被驳回，请联系 Boss 后重试"));
    } else if (reply->AuditStatus == 3) {
      return base::Fail(base::Error::New("应用已被禁用，请联系 Boss 启用后重试"));
    } else {
      (void)out.Write(base::Format("\r⏳ 等待中... 已等待 %s  ", shortDuration(clock.Since(start))));
      failures = 0;
    }
    // Cut short by Ctrl+C: the next cycle reports the cancellation at once.
    (void)clock.Sleep(ctx, kPollInterval);
  }
}

base::Result<ConfigInitResult> RunBrowserCreateFlow(const core::Env& env, const base::Context& ctx,
                                                    base::http::Transport& client, const std::string& portalBase,
                                                    const std::string& openPlatformURL, base::Writer& out) {
  auto state = CheckLocalLoginState(&client, env);
  // A failed lookup and an empty user id get the same message, as neither leaves a user to
  // register the request for.
  if (!state || state->UserID.empty()) {
    return base::Fail(output::Errorf(output::ErrType::Auth, "Plovex客户端未登录，请先启动并登录后再执行初始化"));
  }
  (void)out.Write(base::Format("✓ 客户端已登录：%s\n", base::EscapeControls(state->UserName)));

  auto id = NewRequestID();
  if (!id) return base::Fail(id.error());
  // Registration comes before the link is printed, so the user is not sent to a page for a request
  // that the portal has refused.
  if (base::Error e = registerRequest(ctx, client, portalBase, *id, state->UserID)) {
    return base::Fail(base::Errorf("注册请求失败: %w", e));
  }
  (void)out.Write(base::Format("\n请在浏览器中打开以下链接完成应用创建:\n\n  %s\n\n", BuildCreateAppURL(openPlatformURL, *id)));
  (void)out.Write("⚠ 此链接仅限本人使用，请勿转发给他人\n\n");
  (void)out.Write("⏳ 等待应用创建及审核... (按 Ctrl+C 取消)\n");

  // Blocks here, up to the polling deadline, until the review is decided or the context is
  // cancelled.
  auto reply = pollForAPIKey(env, ctx, client, portalBase, *id, out);
  if (!reply) return base::Fail(reply.error());
  ConfigInitResult r;
  // pollForAPIKey succeeds only with a key present, so the fallback merely unwraps the optional.
  r.APIKey = reply->APIKey.value_or("");
  r.IsBoss = reply->IsBoss;
  r.Username = reply->Username;
  r.UserId = reply->UserId;
  r.CompanyId = reply->CompanyId;
  // The role changes only the message; the company id is in the result either way, and is masked
  // when shown.
  if (r.IsBoss) {
    (void)out.Write(base::Format("✓ 企业 ID: %s\n", base::EscapeControls(maskID(r.CompanyId))));
  } else {
    (void)out.Write("✓ 成员账号，跳过企业信息获取\n");
  }
  return r;
}

base::Result<ConfigInitResult> RunManualKeyFlow(const core::Env& env, base::http::Transport& client,
                                                const std::string& portalBase, const std::string& apiKey,
                                                base::Writer& out) {
  // The normalized key is both sent to the portal and returned, so the caller receives exactly the
  // text that was checked.
  std::string key = NormalizeAPIKey(apiKey);
  (void)out.Write("⏳ 正在获取用户信息...\n");
  auto user = FetchCLIUser(client, *env.Clock, portalBase, key);
  if (!user) return base::Fail(user.error());
  ConfigInitResult r;
  r.APIKey = key;
  r.CompanyId = user->CompanyId;
  r.UserId = user->UserId;
  r.Username = user->Username;
  // A reply that does not state the role is treated as an ordinary member.
  r.IsBoss = user->IsBoss.value_or(false);
  // FetchCLIUser insists on the user id only, so the company id can be empty, and then no line is
  // printed for it.
  if (!r.CompanyId.empty()) (void)out.Write(base::Format("✓ 企业 ID: %s\n", base::EscapeControls(maskID(r.CompanyId))));
  return r;
}

}  // namespace auth

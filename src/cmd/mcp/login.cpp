// Sign-in gating of tool calls and the `login` tool: a local key the portal
// accepts, else the connector sign-in kept in this server's pending file.
#include "cmd/config/config.h"
#include "cmd/mcp/mcp.h"
#include "internal/auth/cli_user.h"
#include "internal/auth/connector.h"
#include "internal/base/context.h"
#include "internal/text/utf8.h"
#include "internal/output/errors.h"

namespace cmd::mcp {
namespace {

constexpr const char* kNotSignedIn = "未登录。请先调用 login 获取授权链接。";
constexpr const char* kSignedIn = "已登录";
constexpr const char* kOpenLink = "请在浏览器中打开以下链接完成授权：\n";

// What both entry points start from: the limited client, the addresses and
// the verified local key ("" when there is none).
struct gate {
  std::shared_ptr<base::http::Transport> client;
  std::string portal;
  std::string openPlatform;
};

// Built anew for each tool call, so a profile changed during the session supplies the addresses of
// the next call.
gate openGate(cmdutil::Factory& f) {
  auto [portal, openPlatform] = endpoints(f);
  return gate{httpClient(f), std::move(portal), std::move(openPlatform)};
}

// Both entry points poll through here, which ties them to the same pending file that
// persistPending clears.
base::Result<auth::PendingPoll> pollPending(cmdutil::Factory& f, const gate& g) {
  return auth::PollPendingAuthFile(*f.Env, base::Context::Background(), *g.client, g.portal, kPendingFile);
}

}  // namespace

base::Result<std::string> validKey(cmdutil::Factory& f, base::http::Transport& client, const std::string& portalURL,
                                   std::string* checked) {
  std::optional<std::string> key = localKey(f);
  if (!key) return std::string();
  // Handed out before the portal is asked, so that the caller can redact the key from an error. It
  // is also filled when the portal then refuses the key.
  if (checked) *checked = *key;
  auto user = auth::FetchCLIUser(client, *f.Env->Clock, portalURL, *key);
  if (user) return *key;
  // A key the portal refuses counts as no key; anything else is a failure.
  if (const output::ExitError* exit = output::AsExitError(user.error()); exit != nullptr && exit->Code == 3) {
    return std::string();
  }
  // Callers read "" as signed out and move on to the pending sign-in, so an unreachable portal
  // must not look like a refused key.
  return base::Fail(user.error());
}

base::Error persistPending(cmdutil::Factory& f, const auth::ConfigInitResult& result) {
  // The profile is stored first: if that fails, the pending file is left in place and the approval
  // can be polled again.
  PLX_TRY(cmd::config::PersistInitResult(f, result));
  return auth::ClearPendingAuthFile(*f.Env, kPendingFile);
}

std::string waitingMessage(cmdutil::Factory& f, const std::string& openPlatformURL) {
  // The file is read again just for the request ID in the link; when that fails, the message goes
  // out without a link.
  auto pending = auth::LoadPendingAuthFile(*f.Env, kPendingFile);
  if (!pending) return "申请仍在审核，请稍后重试";
  return "申请仍在审核，请在浏览器中完成授权后重试。\n" + auth::BuildCreateAppURL(openPlatformURL, pending->CliRequestId);
}

LoginCheck ensureLogin(cmdutil::Factory& f) {
  LoginCheck out;
  gate g = openGate(f);
  // out.apiKey may be filled before the verdict, so a non-empty key alone does not mean signed in:
  // the caller has to look at err and message as well.
  auto key = validKey(f, *g.client, g.portal, &out.apiKey);
  if (!key) {
    out.err = key.error();
    return out;
  }
  if (!key->empty()) {
    out.apiKey = *key;
    return out;
  }
  auto poll = pollPending(f, g);
  if (!poll) {
    out.err = poll.error();
    return out;
  }
  switch (poll->Status) {
    case auth::PendingStatus::PendingNone:
      out.message = kNotSignedIn;
      break;
    case auth::PendingStatus::PendingWaiting:
      out.message = waitingMessage(f, g.openPlatform);
      break;
    case auth::PendingStatus::PendingApproved:
      // Set before storing, so when persistPending fails the result carries both the error and the
      // key to keep out of the answer.
      out.apiKey = poll->Result ? poll->Result->APIKey : "";
      if (poll->Result) out.err = persistPending(f, *poll->Result);
      break;
    case auth::PendingStatus::PendingFailed:
      out.message = poll->Message;
      break;
  }
  return out;
}

base::Result<std::string> beginLogin(cmdutil::Factory& f, std::string* secret) {
  gate g = openGate(f);
  auto key = validKey(f, *g.client, g.portal, secret);
  if (!key) return base::Fail(key.error());
  if (!key->empty()) return std::string(kSignedIn);

  auto poll = pollPending(f, g);
  if (!poll) return base::Fail(poll.error());
  // Only PendingNone leaves the switch and starts a new sign-in. A waiting request returns its
  // existing link, so repeated calls do not open a second request, and a failed one is answered
  // with its message as ordinary text.
  switch (poll->Status) {
    case auth::PendingStatus::PendingWaiting:
      return waitingMessage(f, g.openPlatform);
    case auth::PendingStatus::PendingApproved:
      if (poll->Result) {
        if (secret) *secret = poll->Result->APIKey;
        if (base::Error err = persistPending(f, *poll->Result)) return base::Fail(err);
      }
      return std::string(kSignedIn);
    case auth::PendingStatus::PendingFailed:
      return poll->Message;
    case auth::PendingStatus::PendingNone:
      break;
  }
  // The sign-in output is collected in memory because standard output carries the protocol; its
  // trimmed text becomes part of the tool's answer.
  base::StringWriter link;
  if (base::Error err = auth::RunConnectorLoginFile(*f.Env, base::Context::Background(), *g.client, g.portal,
                                                    g.openPlatform, link, kPendingFile)) {
    return base::Fail(err);
  }
  return kOpenLink + base::TrimSpace(link.str());
}

}  // namespace cmd::mcp

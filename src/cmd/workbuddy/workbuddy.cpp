/*
 * Implements login, status and logout for the `workbuddy` connector. Login starts an authorization
 * request; status polls that request, stores its result once approved, and otherwise tests the
 * stored API key; logout clears the pending request and the current profile. Login and status send
 * their requests through commandClient, which holds each one to a short limit. The steps share no
 * variables but meet through the pending request and the configuration on disk.
 */
#include "cmd/workbuddy/workbuddy.h"

#include <chrono>
#include <cstdio>

#include "cmd/config/config.h"
#include "internal/auth/cli_user.h"
#include "internal/auth/connector.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/cmdutil/apikey.h"
#include "internal/cmdutil/transport.h"
#include "internal/core/credentials.h"
#include "internal/core/lock.h"
#include "internal/output/errors.h"
#include "internal/output/human.h"

namespace cmd::workbuddy {
namespace {

constexpr auto kClientLimit = std::chrono::seconds(8);

// The same transport with every request held to a limit on a clock.
class limitedTransport : public base::http::Transport {
 public:
  limitedTransport(std::shared_ptr<base::http::Transport> base, std::shared_ptr<base::Clock> clock,
                   base::Clock::Duration limit)
      : base_(std::move(base)), clock_(std::move(clock)), limit_(limit) {}
  base::Result<base::http::Response> RoundTrip(const base::http::Request& req) override {
    // The request is const, so a copy carries the context with the deadline; it derives from
    // req.ctx, so the caller's own cancellation still applies.
    base::http::Request copy = req;
    auto [ctx, cancel] = clock_->WithTimeout(req.ctx, limit_);
    copy.ctx = ctx;
    auto resp = base_->RoundTrip(copy);
    // Called once the transport has returned, whether it succeeded or not, so the derived context
    // does not linger until its deadline.
    cancel();
    return resp;
  }

 private:
  std::shared_ptr<base::http::Transport> base_;
  std::shared_ptr<base::Clock> clock_;
  base::Clock::Duration limit_;
};

// The overall limit of a client in real time; nullopt when unknown or none.
std::optional<std::chrono::milliseconds> clientLimit(base::http::Transport* t) {
  while (auto* ua = dynamic_cast<cmdutil::userAgentTransport*>(t)) t = ua->base.get();
  // The loop above peels off user agent wrappers to reach the real client. Another transport type,
  // or a timeout of 0, gives nullopt, and commandClient then adds its own limit.
  if (auto* c = dynamic_cast<base::http::Client*>(t)) {
    if (c->options().timeout.count() > 0) return c->options().timeout;
  }
  return std::nullopt;
}

struct Endpoints {
  std::string PortalURL;
  std::string OpenPlatformURL;
};

// A configuration that can't be loaded is no error here: each address left empty falls back to the
// environment's on its own, so login works before any configuration exists.
Endpoints endpoints(cmdutil::Factory& f) {
  std::string server, web;
  if (auto cfg = f.Config()) {
    server = (*cfg)->ServerUrl;
    web = (*cfg)->OpenPlatformUrl;
  }
  if (server.empty()) server = f.Env->Addr.ServerURL;
  if (web.empty()) web = f.Env->Addr.OpenPlatformURL;
  return {server + "/rest/sop-portal", web};
}

// A name of only spaces counts as missing; a usable one is returned untrimmed.
std::string displayName(const std::string& username, const std::string& userId) {
  if (!base::TrimSpace(username).empty()) return username;
  if (!base::TrimSpace(userId).empty()) return userId;
  return "user";
}

base::Error writeLoggedIn(cmdutil::Factory& f, const std::string& username, const std::string& userId) {
  return output::WriteLine(*f.IOStreams.Out, "Logged in as " + displayName(username, userId));
}

// Only an auth ExitError itself counts, not one wrapped by another error.
bool isAuthFailure(const base::Error& err) {
  const output::ExitError* e = err.Payload<output::ExitError>();
  return e != nullptr && e->Code == 3;
}

base::Error runLogin(cmdutil::Factory& f) {
  auto client = commandClient(f);
  Endpoints ep = endpoints(f);
  return auth::RunConnectorLogin(*f.Env, base::Context::Background(), *client, ep.PortalURL, ep.OpenPlatformURL,
                                 *f.IOStreams.Out);
}

// The pending request comes first, since an approval may have arrived since login. Only if there
// is none to store does the saved key decide the answer.
base::Error runStatus(cmdutil::Factory& f) {
  auto client = commandClient(f);
  Endpoints ep = endpoints(f);
  base::Writer& err = *f.IOStreams.ErrOut;

  auto poll = auth::PollPendingAuth(*f.Env, base::Context::Background(), *client, ep.PortalURL);
  if (!poll) return poll.error();
  if (poll->Status == auth::PendingStatus::PendingApproved) {
    // Stored before the pending request is cleared: if storing fails, the request remains and a
    // later status can pick it up again.
    PLX_TRY(config::PersistInitResult(f, *poll->Result));
    PLX_TRY(auth::ClearPendingAuth(*f.Env));
    return writeLoggedIn(f, poll->Result->Username, poll->Result->UserId);
  }
  // A failed request is reported but does not end the check, as an earlier key may still be valid.
  if (poll->Status == auth::PendingStatus::PendingFailed) (void)output::WriteLine(err, poll->Message);

  if (f.Config()) {
    auto key = cmdutil::ResolveAPIKey(f);
    if (key && !base::TrimSpace(*key).empty()) {
      auto user = auth::FetchCLIUser(*client, *f.Env->Clock, ep.PortalURL, *key);
      if (user) return writeLoggedIn(f, user->Username, user->UserId);
      // Only a refused key means logged out. Other errors, such as a lost connection, prove
      // nothing about the login and are returned as they are.
      if (!isAuthFailure(user.error())) return user.error();
    }
  }
  if (poll->Status == auth::PendingStatus::PendingWaiting) (void)err.Write("application pending review\n");
  return output::Errorf(output::ErrType::Auth, "Not authenticated");
}

base::Error runLogout(cmdutil::Factory& f) {
  const core::Env& env = *f.Env;
  (void)auth::ClearPendingAuth(env);
  // The pending request is dropped before this, so it is attempted even when the lock can't be
  // had. The lock comes before the load so that the profiles read here are the ones acted on.
  auto lock = core::LockConfig(env);
  if (!lock) return lock.error();
  auto mc = core::LoadMultiConfig(env);
  if (!mc) {
    (void)std::remove(core::GetConfigPath(env).c_str());
    return {};
  }
  auto it = mc->Profiles.find(mc->CurrentProfile);
  // Without a current profile there is nothing to log out of, which counts as success.
  if (it == mc->Profiles.end()) return {};
  // Copied because the key belongs to the map inside *mc, which is handed to ForgetProfileSecrets
  // next.
  const std::string name = it->first;
  // Has to run while the loaded profile is at hand, before its entry or the files are removed.
  config::ForgetProfileSecrets(f, *mc, name);
  // The last profile takes both files with it; with two or more, only the current one is removed
  // and the others stay logged in.
  if (mc->Profiles.size() < 2) {
    (void)std::remove(core::GetConfigPath(env).c_str());
    (void)std::remove(core::GetCredentialsPath(env).c_str());
    return {};
  }
  return core::RemoveProfile(env, name);
}

}  // namespace

// Returns a client whose requests end within kClientLimit. A missing factory client is replaced by
// a new one, a client already strict enough is reused, and any other is wrapped.
std::shared_ptr<base::http::Transport> commandClient(cmdutil::Factory& f) {
  std::shared_ptr<base::http::Transport> client = f.HttpClient ? f.HttpClient() : nullptr;
  // A client's own timeout runs in real time, so the limit is converted from the factory's clock
  // before the two are compared.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(f.Env->Clock->RealSpan(kClientLimit));
  if (!client) {
    base::http::ClientOptions opts;
    opts.timeout = limit;
    return std::make_shared<base::http::Client>(std::move(opts));
  }
  // If the clock runs at real speed, a client limited to 5 seconds is kept, while one with 30
  // seconds or no known limit is wrapped.
  if (auto own = clientLimit(client.get()); own && *own <= limit) return client;
  // Takes kClientLimit unconverted, because limitedTransport measures it on the clock itself.
  return std::make_shared<limitedTransport>(std::move(client), f.Env->Clock, kClientLimit);
}

std::unique_ptr<cmdutil::Command> NewCmdWorkbuddy(cmdutil::Factory& f) {
  auto group = std::make_unique<cmdutil::Command>("workbuddy", "WorkBuddy 连接器登录、状态和登出");
  struct Sub {
    const char* use;
    const char* short_text;
    base::Error (*run)(cmdutil::Factory&);
  };
  for (const Sub& s : {Sub{"login", "注册创建应用请求并输出浏览器链接", runLogin},
                       Sub{"status", "查看是否已登录", runStatus}, Sub{"logout", "清除本地登录态", runLogout}}) {
    auto c = std::make_unique<cmdutil::Command>(s.use, s.short_text);
    c->SetArgs(cmdutil::NoArgs());
    // The function pointer is copied into the callback, since the Sub entries are gone once the
    // loop ends; the factory is held by reference and must outlive the command.
    c->SetRun([&f, run = s.run](cmdutil::Command&, const std::vector<std::string>&) { return run(f); });
    group->AddCommand(std::move(c));
  }
  return group;
}

}  // namespace cmd::workbuddy

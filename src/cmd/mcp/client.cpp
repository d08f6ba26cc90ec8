// What the sign-in gating talks to: the profile's key, its addresses, and an
// HTTP client that gives up on a request after 8 s.
#include <chrono>

#include "cmd/mcp/mcp.h"
#include "internal/text/utf8.h"
#include "internal/cmdutil/apikey.h"
#include "internal/core/config.h"

namespace cmd::mcp {
namespace {

constexpr std::chrono::seconds kClientLimit{8};

// Sends every request through `base` with a deadline 8 s away on the clock
// (the caller's own deadline still applies when it is nearer).
class limitedTransport : public base::http::Transport {
 public:
  limitedTransport(std::shared_ptr<base::http::Transport> base, std::shared_ptr<base::Clock> clock)
      : base_(std::move(base)), clock_(std::move(clock)) {}

  base::Result<base::http::Response> RoundTrip(const base::http::Request& req) override {
    auto [ctx, cancel] = clock_->WithTimeout(req.ctx, kClientLimit);
    base::http::Request limited = req;
    limited.ctx = ctx;
    auto resp = base_->RoundTrip(limited);
    cancel();
    return resp;
  }

 private:
  std::shared_ptr<base::http::Transport> base_;
  std::shared_ptr<base::Clock> clock_;
};

}  // namespace

std::shared_ptr<base::http::Transport> httpClient(cmdutil::Factory& f) {
  std::shared_ptr<base::http::Transport> shared = f.HttpClient ? f.HttpClient() : nullptr;
  if (!shared) {
    base::http::ClientOptions opts;
    opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(f.Env->Clock->RealSpan(kClientLimit));
    return std::make_shared<base::http::Client>(std::move(opts));
  }
  // The shared client already gives up within 8 s: use it as it is.
  if (f.Env->HttpTimeout > std::chrono::milliseconds(0) && f.Env->HttpTimeout <= kClientLimit) return shared;
  return std::make_shared<limitedTransport>(std::move(shared), f.Env->Clock);
}

std::pair<std::string, std::string> endpoints(cmdutil::Factory& f) {
  auto cfg = core::LoadConfig(*f.Env);
  if (!cfg) return {f.Env->Addr.ServerURL + "/rest/sop-portal", f.Env->Addr.OpenPlatformURL};
  return {cfg->PortalURL(), cfg->OpenPlatformUrl};
}

std::optional<std::string> localKey(cmdutil::Factory& f) {
  // Read afresh: a sign-in approved during this session changes the profile.
  auto cfg = core::LoadConfig(*f.Env);
  if (!cfg) return std::nullopt;
  const core::SecretInput& secret = cfg->APIKey;
  base::Result<std::string> key = secret.Ref && secret.Ref->Source == "encrypted"
                                      ? cmdutil::resolveEncryptedAPIKey(f, *cfg)
                                      : cmdutil::ResolveSecret(f, secret.Plain, secret.Ref, "apiKey");
  if (!key || base::TrimSpace(*key).empty()) return std::nullopt;
  return *key;
}

}  // namespace cmd::mcp

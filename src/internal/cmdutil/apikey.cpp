#include "internal/cmdutil/apikey.h"

#include "internal/text/utf8.h"
#include "internal/core/credentials.h"
#include "internal/core/secret.h"
#include "internal/keychain/keychain.h"
#include "internal/output/errors.h"

namespace cmdutil {

namespace {

base::Error authError(const char* message, base::Error cause = {}) {
  return output::NewTypedError(output::ErrType::Auth, {.Message = message}, std::move(cause));
}

}  // namespace

core::KeychainGetter KeychainGetterOf(Factory& f) {
  std::shared_ptr<keychain::KeychainAccess> kc = f.Keychain;
  if (!kc) return {};
  return [kc](const std::string& service, const std::string& account) { return kc->Get(service, account); };
}

base::Result<std::string> ResolveSecret(Factory& f, const std::string& plain,
                                        const std::optional<core::SecretRef>& ref, const std::string& displayName) {
  return core::ResolveSecret(plain, ref, displayName, KeychainGetterOf(f));
}

std::string ResolveSecretSilent(Factory& f, const core::SecretInput& secret) {
  if (secret.IsZero()) return "";
  auto value = ResolveSecret(f, secret.Plain, secret.Ref, "");
  return value ? *value : "";
}

namespace {

base::Result<std::shared_ptr<core::CliConfig>> currentProfile(Factory& f) {
  if (!f.Config) return base::Fail(base::Error::New("configuration is not available"));
  auto cfg = f.Config();
  if (!cfg) return base::Fail(cfg.error());
  if (!*cfg) return base::Fail(base::Error::New("configuration is not available"));
  return *cfg;
}

base::Result<std::string> keyOf(Factory& f, const core::CliConfig& c) {
  if (c.APIKey.Ref && c.APIKey.Ref->Source == "encrypted") return resolveEncryptedAPIKey(f, c);
  return ResolveSecret(f, c.APIKey.Plain, c.APIKey.Ref, "apiKey");
}

}  // namespace

base::Result<std::string> ResolveAPIKey(Factory& f) {
  auto cfg = currentProfile(f);
  if (!cfg) return base::Fail(cfg.error());
  return keyOf(f, **cfg);
}

base::Result<ProfileKey> LoadProfileAndKey(Factory& f) {
  auto cfg = currentProfile(f);
  if (!cfg) return base::Fail(cfg.error());
  auto key = keyOf(f, **cfg);
  if (!key) return base::Fail(key.error());
  return ProfileKey{std::move(*cfg), std::move(*key)};
}

base::Result<std::string> resolveEncryptedAPIKey(Factory& f, const core::CliConfig& cfg) {
  std::string userID = base::TrimSpace(cfg.UserId.Plain);
  if (userID.empty()) return base::Fail(authError("配置缺少 userId，请重新执行 plovex-cli config init"));
  auto key = core::GetEncryptedAPIKey(*f.Env, userID);
  if (key) return key;
  if (key.error().Is(core::ErrCredentialDecrypt())) {
    return base::Fail(authError("无法解密 API Key，请重新执行 plovex-cli config init", key.error()));
  }
  return base::Fail(key.error());
}

}  // namespace cmdutil

// The factory's API-key lookup for the current profile.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/config.h"
#include "internal/core/secret.h"

namespace cmdutil {

// The factory keychain's Get as a getter (an empty getter without a keychain).
core::KeychainGetter KeychainGetterOf(Factory& f);

// The secret's value, or "" when it is empty or cannot be resolved (for
// reports that must never fail, such as telemetry).
std::string ResolveSecretSilent(Factory& f, const core::SecretInput& secret);

// The API key of the current profile: an "encrypted" reference goes through
// resolveEncryptedAPIKey; anything else through ResolveSecret ("apiKey").
// A configuration error comes back as it was.
base::Result<std::string> ResolveAPIKey(Factory& f);

// The current profile (shared with the factory) and its API key, as every
// command that calls a service needs them; failures as ResolveAPIKey's.
struct ProfileKey {
  std::shared_ptr<core::CliConfig> Config;
  std::string APIKey;
};
base::Result<ProfileKey> LoadProfileAndKey(Factory& f);

// The API key sealed in the credential file for the profile's (plain) user id.
// No user id, or an entry that cannot be decrypted: an "auth" ExitError (exit
// status 3); any other failure (such as "credential not found: <id>") unchanged.
base::Result<std::string> resolveEncryptedAPIKey(Factory& f, const core::CliConfig& cfg);

// core::ResolveSecret with the factory keychain's Get as the getter.
base::Result<std::string> ResolveSecret(Factory& f, const std::string& plain,
                                        const std::optional<core::SecretRef>& ref, const std::string& displayName);

}  // namespace cmdutil

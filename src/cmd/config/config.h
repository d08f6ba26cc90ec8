// `config`: sign in and create a profile (init), show the current profile,
// switch, list, rename and remove profiles; and storing any sign-in result.
#pragma once

#include <memory>
#include <string>

#include "internal/auth/init_flow.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/config.h"

namespace cmd::config {

std::unique_ptr<cmdutil::Command> NewCmdConfig(cmdutil::Factory& f);

// Stores a sign-in result as a profile: the name is `profileName`, else the
// result's user name, else "default"; the key goes to the encrypted store
// when the user id is known, to the keychain otherwise; the profile becomes
// current and "✓ 配置已保存 (profile: %s)\n" goes to the error stream.
base::Error saveConfigResult(cmdutil::Factory& f, const auth::ConfigInitResult& result,
                             const std::string& profileName);

// Forgets the stored secrets of profile `name` of `mc` (the file as read,
// that profile still in it): its sealed API key and the keychain items
// "apikey:", "companyid:" and "userid:" + name, each unless another profile
// of `mc` still refers to it. Failures, also of missing entries, are ignored.
// Call with the configuration lock held.
void ForgetProfileSecrets(cmdutil::Factory& f, const core::MultiConfig& mc, const std::string& name);

// saveConfigResult under the automatic profile name (for other commands).
base::Error PersistInitResult(cmdutil::Factory& f, const auth::ConfigInitResult& result);

}  // namespace cmd::config

// Resolving a profile secret (plain value or reference) to its value.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/core/config.h"

namespace core {

// Reads one keychain item: (service, account) → value or error.
using KeychainGetter = std::function<base::Result<std::string>(const std::string& service, const std::string& account)>;

// The value of a secret. A plain value is returned as stored; a "keychain"
// reference is read with `get` under service "plovex-cli"; "encrypted" and
// unknown sources, a missing secret, and an empty or unreadable keychain item
// fail with plain errors naming `displayName` (never the value).
base::Result<std::string> ResolveSecret(const std::string& plain, const std::optional<SecretRef>& ref,
                                        const std::string& displayName, const KeychainGetter& get);

}  // namespace core

// API-key text as users paste it.
#pragma once

#include <string>
#include <string_view>

namespace auth {

// The key with leading and trailing white space removed, then every backslash
// removed (terminals and agents sometimes paste keys with escapes).
std::string NormalizeAPIKey(std::string_view key);

}  // namespace auth

// The program version: one process-wide text, fixed once at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace build {

// The version rule: when the build-time version is exactly "DEV" and the
// embedded module version is present and not "(devel)", that module version;
// otherwise the build-time version; "DEV" when the result would be empty.
std::string ResolveVersion(std::string_view build_time, const std::optional<std::string>& module_version);

// The program version (the rule applied to the generated build settings; this
// executable embeds no module version). Computed on first call, then fixed.
const std::string& Version();

}  // namespace build

#include "internal/build/version.h"

#include "internal/build/build_config.h"

namespace build {

std::string ResolveVersion(std::string_view build_time, const std::optional<std::string>& module_version) {
  std::string v(build_time);
  if (v == "DEV" && module_version && !module_version->empty() && *module_version != "(devel)") v = *module_version;
  if (v.empty()) v = "DEV";
  return v;
}

const std::string& Version() {
  static const std::string version = ResolveVersion(config::kVersion, std::nullopt);
  return version;
}

}  // namespace build

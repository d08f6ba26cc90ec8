#include "internal/build/version.h"

#include <gtest/gtest.h>

namespace build {
namespace {

TEST(Version, Rule) {
  struct Case {
    std::string build_time;
    std::optional<std::string> module;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"1.2.0", std::nullopt, "1.2.0"},
      {"1.2.0", "v9.9.9", "1.2.0"},  // only a DEV build looks at the module version
      {"DEV", std::nullopt, "DEV"},
      {"DEV", "(devel)", "DEV"},
      {"DEV", "v1.3.0", "v1.3.0"},
      {"", std::nullopt, "DEV"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveVersion(c.build_time, c.module), c.want) << c.build_time;
}

TEST(Version, ReleaseBuildReportsItsBuildVersion) { EXPECT_EQ(Version(), "1.2.0"); }

}  // namespace
}  // namespace build

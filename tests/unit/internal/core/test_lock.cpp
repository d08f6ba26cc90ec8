// Processes that change the configuration and the credential file at the
// same time take turns under the directory's lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/core/config.h"
#include "internal/core/credentials.h"
#include "internal/core/lock.h"
#include "support/temp_config.h"

namespace {

class ConfigLockTest : public TempConfigDir {};

// Each process renames its own profile back and forth and stores sealed
// values of its own: a change lost to another process's stale copy makes its
// next rename fail, and a lost credential is missing at the end.
TEST_F(ConfigLockTest, ChangesOfManyProcessesAtOnceAreAllKept) {
  constexpr int kProcs = 4;
  constexpr int kRounds = 30;
  core::MultiConfig mc{"p0", {}};
  for (int i = 0; i < kProcs; ++i) mc.Profiles["p" + std::to_string(i)] = core::CliConfig{};
  ASSERT_FALSE(core::SaveMultiConfig(*env_, mc));

  std::vector<pid_t> children;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string p = "p" + std::to_string(i), q = "q" + std::to_string(i);
      for (int r = 0; r < kRounds; ++r) {
        if (core::RenameProfile(*env_, r % 2 ? q : p, r % 2 ? p : q)) ::_exit(1);
        if (core::PutEncryptedCredential(*env_, "c" + std::to_string(i) + "-" + std::to_string(r), "v", "w")) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  auto after = core::LoadMultiConfig(*env_);
  ASSERT_TRUE(after.has_value());
  std::vector<std::string> names;
  for (const auto& [name, cfg] : after->Profiles) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"p0", "p1", "p2", "p3"}));
  for (int i = 0; i < kProcs; ++i) {
    for (int r = 0; r < kRounds; ++r) {
      EXPECT_TRUE(core::GetEncryptedCredential(*env_, "c" + std::to_string(i) + "-" + std::to_string(r), "w").has_value())
          << i << "-" << r;
    }
  }
}

// Taking the lock again in the same thread nests instead of waiting for itself.
TEST_F(ConfigLockTest, NestedTakingInOneThreadDoesNotWait) {
  core::ConfigLock outer = core::LockConfig(*env_);
  ASSERT_TRUE(outer.Held());
  EXPECT_EQ(modeOf(path(core::kLockFileName)), 0600u);
  {
    core::ConfigLock inner = core::LockConfig(*env_);
    EXPECT_TRUE(inner.Held());
  }
  core::CliConfig cfg;
  cfg.APIKey.Plain = "k";
  EXPECT_FALSE(core::SaveConfig(*env_, cfg));  // takes it inside as well
}

}  // namespace

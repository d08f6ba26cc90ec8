// Processes that change the configuration and the credential file at the
// same time take turns under the directory's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "internal/core/config.h"
#include "internal/core/credentials.h"
#include "internal/core/lock.h"
#include "support/temp_config.h"

namespace {

using namespace std::chrono_literals;

class ConfigLockTest : public TempConfigDir {
 protected:
  // Another process's hold on the lock: an open file of its own with the flock.
  int holdAsAnotherProcess() {
    std::filesystem::create_directories(dir_);
    int fd = ::open(path(core::kLockFileName).c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
  }
  // Collects what the lock says on the error stream.
  void captureWarnings() {
    env_->Warn = [this](const std::string& text) {
      std::lock_guard<std::mutex> lk(mu_);
      warned_ += text;
    };
  }
  std::string warned() {
    std::lock_guard<std::mutex> lk(mu_);
    return warned_;
  }
  std::mutex mu_;
  std::string warned_;
};

// Each process renames its own profile back and forth and stores sealed
// values of its own: a change lost to another process's stale copy makes its
// next rename fail, and a lost credential is missing at the end.
TEST_F(ConfigLockTest, ChangesOfManyProcessesAtOnceAreAllKept) {
  env_ = core::NewTestEnv(vars_, base::RealClock());  // the processes' waits take real time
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
  auto outer = core::LockConfig(*env_);
  ASSERT_TRUE(outer && outer->Held());
  EXPECT_EQ(modeOf(path(core::kLockFileName)), 0600u);
  {
    auto inner = core::LockConfig(*env_);
    EXPECT_TRUE(inner && inner->Held());
  }
  core::CliConfig cfg;
  cfg.APIKey.Plain = "k";
  EXPECT_FALSE(core::SaveConfig(*env_, cfg));  // takes it inside as well
}

// A holder that never lets go: after a second the wait says why it waits,
// after the limit it gives up with a clear error, and nothing was written.
TEST_F(ConfigLockTest, WaitSaysWhyAndGivesUpAtTheLimit) {
  int other = holdAsAnotherProcess();
  captureWarnings();
  clock_->SetAutoAdvance(true);
  const auto start = clock_->Now();
  core::CliConfig cfg;
  cfg.APIKey.Plain = "k";
  base::Error err = core::SaveConfig(*env_, cfg);
  EXPECT_EQ(err.message(), "另一个 plovex-cli 正在修改配置，等待 30 秒后仍未完成，请稍后重试（锁文件 " +
                               path(core::kLockFileName) + "）");
  EXPECT_EQ(clock_->Now() - start, std::chrono::nanoseconds(core::kConfigLockLimit));
  EXPECT_EQ(warned(), "⚠ 另一个 plovex-cli 正在修改配置，等待其完成…\n");
  EXPECT_FALSE(std::filesystem::exists(path("config.json")));
  ::close(other);
}

// Ctrl+C inside an InterruptScope ends the wait at once, on any clock.
TEST_F(ConfigLockTest, InterruptEndsTheWait) {
  int other = holdAsAnotherProcess();
  base::InterruptScope scope;
  auto done = std::async(std::launch::async, [this] {
    base::InterruptScope inner;  // the innermost scope's context is the one waited on
    auto lock = core::LockConfig(*env_);
    return lock ? base::Error() : lock.error();
  });
  ASSERT_TRUE(clock_->WaitForPending(1));
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  base::Error err = done.get();
  EXPECT_EQ(err.message(), "操作已取消");
  EXPECT_TRUE(err.Is(base::Context::Canceled()));
  EXPECT_TRUE(scope.Ctx().Done());  // every live scope hears it
  ::close(other);
}

// Another thread of the process waits as another process does, and gets the
// lock once the holder lets go.
TEST_F(ConfigLockTest, OtherThreadsTakeTurnsToo) {
  std::future<bool> done;
  {
    auto held = core::LockConfig(*env_);
    ASSERT_TRUE(held && held->Held());
    done = std::async(std::launch::async, [this] {
      auto lock = core::LockConfig(*env_);
      return lock && lock->Held();
    });
    ASSERT_TRUE(clock_->WaitForPending(1));
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  }
  clock_->Advance(1s);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

// The same wait on the real clock: it is wired to it (the notice comes after
// about a second of real time), and the turn comes when the holder lets go.
TEST_F(ConfigLockTest, WaitRunsOnTheRealClock) {
  env_ = core::NewTestEnv(vars_, base::RealClock());
  int other = holdAsAnotherProcess();
  captureWarnings();
  const auto start = std::chrono::steady_clock::now();
  auto done = std::async(std::launch::async, [this] {
    auto lock = core::LockConfig(*env_);
    return lock && lock->Held();
  });
  while (warned().empty() && std::chrono::steady_clock::now() - start < 10s) std::this_thread::sleep_for(10ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(warned(), "⚠ 另一个 plovex-cli 正在修改配置，等待其完成…\n");
  ::close(other);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

}  // namespace

/*
 * Takes an exclusive lock on an open descriptor of the base folder and hands it out as a movable
 * RootLock whose destructor closes it. LockSkillsRoot can succeed with a lock that is not held, so
 * callers ask Held() before relying on it.
 */
#include "internal/skills/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/sys/file.h"
#include "internal/sys/lockwait.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"

namespace skills {

RootLock::RootLock(RootLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RootLock::~RootLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

base::Result<RootLock> LockSkillsRoot(const core::Env& env, const std::string& base, const std::string& root,
                                      const base::Context& ctx) {
  RootLock lock;
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lock;  // nothing to lock: the run meets the folder's trouble when it writes
  // Both a refused lock attempt and an ended wait come back as `err`; this flag tells them apart.
  bool unlockable = false;
  base::TurnWait wait{.clock = env.Clock.get(), .ctx = ctx, .limit = kRootLockLimit};
  wait.onSlow = [&env, &root] {
    if (env.Warn) env.Warn(base::Format("⚠ 另一个 plovex-cli 正在安装或更新 %s 中的 Skills，等待其完成…\n", base::EscapeControls(root)));
  };
  base::Error err = base::WaitTurn(wait, [&]() -> base::Result<bool> {
    auto taken = base::TryLockExclusive(fd);
    if (!taken) unlockable = true;
    return taken;
  });
  if (!err) {
    lock.fd_ = fd;
    return lock;
  }
  ::close(fd);
  // Tested before the other causes, or a folder without locks would be reported as a cancelled
  // run.
  if (unlockable) return lock;
  if (err.Is(base::TurnWaitExpired())) {
    return base::Fail(base::Errorf("另一个 plovex-cli 正在安装或更新 %s 中的 Skills，等待 %d 秒后仍未完成，请稍后重试", root,
                                   static_cast<int>(std::chrono::seconds(kRootLockLimit).count())));
  }
  return base::Fail(base::Error::WithCause("操作已取消", err));
}

}  // namespace skills

#include "internal/core/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "internal/sys/file.h"
#include "internal/sys/lockwait.h"
#include "internal/text/format.h"

namespace core {

namespace {

struct Held {
  int fd = -1;
  int depth = 0;
  std::thread::id owner;
};

// The locks this process holds, by lock-file path. A flock belongs to one
// open file, so a second open in the same process would wait for itself:
// nested takers in the owning thread count up instead, and other threads see
// the lock busy as other processes do.
struct Registry {
  std::mutex mu;
  std::map<std::string, Held> held;
};

// Never destroyed: a detached task may still hold a lock at exit.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// One try at the lock for this thread: true when taken (or nested), false
// while another thread or process holds it, an error when the file system
// offers no lock (the caller then goes on unlocked).
base::Result<bool> tryTake(const std::string& path, int& fd) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lk(reg.mu);
  if (auto it = reg.held.find(path); it != reg.held.end()) {
    if (it->second.owner != std::this_thread::get_id()) return false;
    ++it->second.depth;
    return true;
  }
  if (fd < 0) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  }
  auto taken = base::TryLockExclusive(fd);
  if (!taken) return taken;
  if (*taken) {
    reg.held[path] = Held{fd, 1, std::this_thread::get_id()};
    fd = -1;  // the registry owns it now
  }
  return taken;
}

}  // namespace

ConfigLock::ConfigLock(ConfigLock&& other) noexcept : path_(std::move(other.path_)), held_(other.held_) {
  other.held_ = false;
}

ConfigLock::~ConfigLock() {
  if (!held_) return;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lk(reg.mu);
  auto it = reg.held.find(path_);
  if (it != reg.held.end() && --it->second.depth == 0) {
    ::close(it->second.fd);  // releases the flock
    reg.held.erase(it);
  }
}

base::Result<ConfigLock> LockConfig(const Env& env, const base::Context& ctx) {
  ConfigLock lock;
  const std::string dir = env.ConfigDir();
  lock.path_ = (!dir.empty() && dir.back() == '/' ? dir : dir + "/") + kLockFileName;
  if (base::MkdirAll(dir, 0700)) return lock;

  int fd = -1;
  bool unlockable = false;
  base::TurnWait wait{.clock = env.Clock.get(), .ctx = ctx, .limit = kConfigLockLimit};
  wait.onSlow = [&env] {
    if (env.Warn) env.Warn("⚠ 另一个 plovex-cli 正在修改配置，等待其完成…\n");
  };
  base::Error err = base::WaitTurn(wait, [&]() -> base::Result<bool> {
    auto taken = tryTake(lock.path_, fd);
    if (!taken) unlockable = true;
    return taken;
  });
  if (fd >= 0) ::close(fd);
  if (!err) {
    lock.held_ = true;
    return lock;
  }
  if (unlockable) return lock;
  if (err.Is(base::TurnWaitExpired())) {
    return base::Fail(base::Errorf("另一个 plovex-cli 正在修改配置，等待 %d 秒后仍未完成，请稍后重试（锁文件 %s）",
                                   static_cast<int>(kConfigLockLimit.count()), lock.path_));
  }
  return base::Fail(base::Error::WithCause("操作已取消", err));
}

}  // namespace core

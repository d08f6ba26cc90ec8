#include "internal/core/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "internal/sys/file.h"

namespace core {

namespace {

struct Held {
  int fd = -1;
  int depth = 0;
};

// The locks this process holds, by lock-file path. A flock belongs to one
// open file, so a second open in the same process would wait for itself:
// nested takers count up instead.
struct Registry {
  std::recursive_mutex mu;
  std::map<std::string, Held> held;
};

// Never destroyed: a detached task may still hold a lock at exit.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

int lockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConfigLock::ConfigLock(ConfigLock&& other) noexcept
    : path_(std::move(other.path_)), engaged_(other.engaged_), held_(other.held_) {
  other.engaged_ = false;
  other.held_ = false;
}

ConfigLock::~ConfigLock() {
  if (!engaged_) return;
  Registry& reg = registry();
  if (held_) {
    auto it = reg.held.find(path_);
    if (it != reg.held.end() && --it->second.depth == 0) {
      ::close(it->second.fd);  // releases the flock
      reg.held.erase(it);
    }
  }
  reg.mu.unlock();
}

ConfigLock LockConfig(const Env& env) {
  Registry& reg = registry();
  reg.mu.lock();
  ConfigLock lock;
  lock.engaged_ = true;
  const std::string dir = env.ConfigDir();
  lock.path_ = (!dir.empty() && dir.back() == '/' ? dir : dir + "/") + kLockFileName;
  if (auto it = reg.held.find(lock.path_); it != reg.held.end()) {
    ++it->second.depth;
    lock.held_ = true;
    return lock;
  }
  if (base::MkdirAll(dir, 0700)) return lock;
  const int fd = lockFile(lock.path_);
  if (fd < 0) return lock;
  reg.held[lock.path_] = Held{fd, 1};
  lock.held_ = true;
  return lock;
}

}  // namespace core

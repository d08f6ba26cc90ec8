// The configuration directory's advisory lock: every read-modify-write of the
// configuration and credential files runs while holding it, so processes that
// change them at the same time take turns instead of losing each other's
// changes. Readers never take it.
#pragma once

#include <string>

#include "internal/core/env.h"

namespace core {

// The lock file in the configuration directory.
inline constexpr const char* kLockFileName = ".config.lock";

// Holds the lock until destroyed. Taking it again in the same thread while
// held nests (only the outermost release unlocks); other threads of the
// process wait as other processes do. Destroy it in the thread that took it.
class ConfigLock {
 public:
  ConfigLock(ConfigLock&& other) noexcept;
  ConfigLock& operator=(ConfigLock&&) = delete;
  ~ConfigLock();

  // Whether the lock is held. False when the directory or the lock file
  // cannot be made or the file system has no locks: the caller then goes on
  // unlocked and meets the same failure, if any, when it writes.
  bool Held() const { return held_; }

 private:
  friend ConfigLock LockConfig(const Env& env);
  ConfigLock() = default;
  std::string path_;
  bool engaged_ = false;  // owns a turn of the process-wide mutex
  bool held_ = false;
};

// Waits for and takes the lock of env's configuration directory (created at
// mode 0700 when missing; the lock file is made at mode 0600).
ConfigLock LockConfig(const Env& env);

}  // namespace core

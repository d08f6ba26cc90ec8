// The configuration directory's advisory lock: every read-modify-write of the
// configuration and credential files runs while holding it, so processes that
// change them at the same time take turns instead of losing each other's
// changes. Readers never take it.
#pragma once

#include <chrono>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/core/env.h"
#include "internal/sys/interrupt.h"

namespace core {

// The lock file in the configuration directory.
inline constexpr const char* kLockFileName = ".config.lock";

// How long a change waits for another process's change before giving up.
// Holders only read, change and write two small files, so a wait this long
// means the holder is stuck.
inline constexpr std::chrono::seconds kConfigLockLimit{30};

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
  friend base::Result<ConfigLock> LockConfig(const Env& env, const base::Context& ctx);
  ConfigLock() = default;
  std::string path_;
  bool held_ = false;
};

// Takes the lock of env's configuration directory (created at mode 0700 when
// missing; the lock file is made at mode 0600), waiting on env's clock while
// another process or thread holds it: after about a second env.Warn says that
// another plovex-cli is changing the configuration. Fails when `ctx` ends
// first ("操作已取消"; by default the innermost InterruptScope's context, so
// Ctrl+C ends the wait) or after kConfigLockLimit.
base::Result<ConfigLock> LockConfig(const Env& env, const base::Context& ctx = base::CurrentInterrupt());

}  // namespace core

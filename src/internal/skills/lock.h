// The lock of one skills root: an install, update or removal of skills holds
// it from reading the state to writing it, so two runs into the same root take
// turns, and the leftovers a run sweeps can only be those of a run that ended.
#pragma once

#include <chrono>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/core/env.h"
#include "internal/sys/interrupt.h"

namespace skills {

// How long a run waits for another run into the same root. The holder may be
// downloading the package (up to a minute) and copying it.
inline constexpr std::chrono::minutes kRootLockLimit{5};

class RootLock {
 public:
  RootLock(RootLock&& other) noexcept;
  RootLock& operator=(RootLock&&) = delete;
  ~RootLock();

  // False when the folder cannot be opened or its file system offers no
  // locks: the run then goes on alone and must not sweep anything.
  bool Held() const { return fd_ >= 0; }

 private:
  friend base::Result<RootLock> LockSkillsRoot(const core::Env&, const std::string&, const std::string&,
                                               const base::Context&);
  RootLock() = default;
  int fd_ = -1;
};

// Takes the lock of the skills root `root`, which hangs from the folder
// `base` (the home folder in the global scope, the working folder in a
// project). The lock is an advisory lock on `base` itself: it always exists
// (so nothing is created before the run changes anything) and is the same
// folder whichever path reaches it. While another run holds it, the wait runs
// on env's clock; after about a second env.Warn says that another plovex-cli
// is changing the skills in `root`. Fails when `ctx` ends first
// ("操作已取消") or after kRootLockLimit.
base::Result<RootLock> LockSkillsRoot(const core::Env& env, const std::string& base, const std::string& root,
                                      const base::Context& ctx = base::CurrentInterrupt());

}  // namespace skills

// Waiting for a turn that another process (or thread) holds: the one helper
// every lock wait goes through. It never blocks in the system: it tries
// without waiting and sleeps a short poll on the given clock between tries,
// so a fake clock drives it in tests; it says once, after about a second,
// that it is waiting; it ends at once when its context ends (Ctrl+C inside an
// InterruptScope); and it gives up after a limit.
#pragma once

#include <chrono>
#include <functional>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace base {

struct TurnWait {
  const Clock* clock = nullptr;  // the real clock when null
  Context ctx;                   // ends the wait; Background() waits up to the limit
  Clock::Duration noticeAfter = std::chrono::seconds(1);
  Clock::Duration limit = std::chrono::seconds(30);
  Clock::Duration poll = std::chrono::milliseconds(20);
  // Runs once, when the wait has lasted noticeAfter (e.g. a line on stderr).
  std::function<void()> onSlow;
};

// The wait's sentinel for "the limit passed", found with Error::Is.
const Error& TurnWaitExpired();

// Calls `tryTake` until it reports the turn taken (true). False means busy:
// try again after a poll. Returns {} once taken; tryTake's own error as it
// came; the context's error (Context::Canceled(), ...) as soon as the context
// ends; TurnWaitExpired() once `limit` has passed without a turn.
Error WaitTurn(const TurnWait& w, const std::function<Result<bool>()>& tryTake);

// One try at an exclusive advisory lock (flock) on `fd` without blocking:
// true when taken, false when another open file holds it, an error
// ("flock: ...") when the file system offers no such locks.
Result<bool> TryLockExclusive(int fd);

}  // namespace base

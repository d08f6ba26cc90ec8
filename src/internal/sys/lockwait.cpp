/*
 * Polls for a turn on a clock: WaitTurn decides when to try, notify and give up, and
 * TryLockExclusive is a single non-blocking attempt that suits its tryTake.
 */
#include "internal/sys/lockwait.h"

#include <sys/file.h>

#include <cerrno>

#include "internal/sys/file.h"

namespace base {

const Error& TurnWaitExpired() {
  static const Error e = Error::New("the wait for another process reached its limit");
  return e;
}

Error WaitTurn(const TurnWait& w, const std::function<Result<bool>()>& tryTake) {
  // Keeps the real clock alive while the raw pointer below refers to it.
  std::shared_ptr<Clock> real;
  const Clock* clock = w.clock;
  if (clock == nullptr) {
    real = RealClock();
    clock = real.get();
  }
  const Clock::TimePoint start = clock->Now();
  bool noticed = false;
  for (;;) {
    if (Error e = w.ctx.Err()) return e;
    auto taken = tryTake();
    if (!taken) return taken.error();
    if (*taken) return {};
    const Clock::Duration waited = clock->Since(start);
    // Tested after a try, so even a zero limit allows one attempt.
    if (waited >= w.limit) return TurnWaitExpired();
    if (!noticed && waited >= w.noticeAfter) {
      noticed = true;
      if (w.onSlow) w.onSlow();
    }
    // The next try comes after a poll, or when the notice or the limit falls
    // due if that is sooner.
    Clock::Duration next = w.poll;
    // With a 20 ms poll, a 1 s notice and 990 ms waited, the sleep shrinks to 10 ms.
    if (!noticed && w.noticeAfter - waited < next) next = w.noticeAfter - waited;
    if (w.limit - waited < next) next = w.limit - waited;
    if (Error e = clock->Sleep(w.ctx, next)) return e;
  }
}

Result<bool> TryLockExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return Fail(Error::WithPayload("flock: " + ErrnoText(errno), OsError{errno}));
  }
}

}  // namespace base

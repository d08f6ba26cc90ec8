// One relayed run as the daemon's tasks share it (private to the daemon).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "cmd/daemon/daemon.h"
#include "internal/text/format.h"

namespace cmd::daemon {

// A timer on `clock`, or the reason the system would not start one.
inline base::Result<std::unique_ptr<base::Clock::Timer>> startTimer(const base::Clock& clock, Duration d,
                                                                    std::function<void()> fn) {
  try {
    return clock.AfterFunc(d, std::move(fn));
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("start run timer: %s", e.what()));
  }
}

// One relayed run: its instruction, the publisher's sequence counter and lock,
// its timers, and the events the run waits for.
struct Daemon::Run : std::enable_shared_from_this<Daemon::Run> {
  relay::Instruction in;
  base::Context ctx;
  std::function<void(const base::Error&)> cancelCause;
  std::shared_ptr<base::Clock> clock;
  Duration idleSpan{0};

  std::mutex pubMu;  // the publisher's own lock
  std::int64_t seq = 0;       // guarded by pubMu
  bool endSent = false;       // guarded by pubMu: the broker acknowledged the run's end
  std::optional<std::int64_t> lostSeq;  // guarded by pubMu: where a lost run's end is numbered
  // The caller cancelled the run or its connection was lost: no more output
  // is published (the final chunk still is).
  std::atomic<bool> quiet{false};
  // The connection was lost during the run: its end is published on the next
  // connection instead of the one that is gone.
  std::atomic<bool> lost{false};
  base::Clock::TimePoint lostAt;  // when it was lost (set with `lost`, under the daemon's mu_)

  std::mutex evMu;
  std::condition_variable evCv;
  base::Clock::TimePoint lastActivity;  // when the child last wrote a line
  bool idleFired = false;
  bool cut = false;                    // a line was too long to deliver
  base::Error taskErr;                 // a timer could not be started
  std::optional<base::Error> result;   // the child's end
  base::Once waitDone, outDone, errDone;

  std::mutex timerMu;  // guards the timers and `stopped`
  std::unique_ptr<base::Clock::Timer> deadline, idle;
  bool stopped = false;

  void notify() {
    { std::lock_guard<std::mutex> lk(evMu); }
    evCv.notify_all();
  }

  void touch() {
    base::Clock::TimePoint now = clock->Now();
    std::lock_guard<std::mutex> lk(evMu);
    lastActivity = now;
  }

  // Arms the idle timer `after` from now. The timer is not restarted for
  // every line: when it falls due it looks at the last line's time and
  // either fires or waits for the rest of the span.
  void armIdle(Duration after) {
    std::lock_guard<std::mutex> lk(timerMu);
    if (stopped) return;
    auto t = startTimer(*clock, after, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->idleDue();
    });
    if (t) {
      idle = std::move(*t);
      return;
    }
    {
      std::lock_guard<std::mutex> ev(evMu);
      if (!taskErr) taskErr = t.error();
    }
    evCv.notify_all();
  }

  void idleDue() {
    base::Clock::TimePoint now = clock->Now();
    std::optional<Duration> left;
    {
      std::lock_guard<std::mutex> lk(evMu);
      Duration silent = now - lastActivity;
      if (silent >= idleSpan) {
        idleFired = true;
      } else {
        left = idleSpan - silent;
      }
    }
    if (left) return armIdle(*left);
    evCv.notify_all();
  }
};

}  // namespace cmd::daemon

// Time as a seam: every limit, poll interval, back-off and cache age reads the
// clock it is given, so tests run them on a fake clock instead of waiting.
//
// A Clock tells the wall time and runs a function once a span has passed on
// it. Sleeping and deadlines on a Context are built from those two. The real
// clock follows the system; the scaled clock runs faster (for end-to-end runs
// of the built program); the fake clock moves only when a test advances it.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace base {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::system_clock::time_point;

  // A scheduled function; Stop() keeps it from running when it has not begun.
  // Stop returns true when it stopped the function, false when it already ran.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual bool Stop() = 0;
  };

  virtual ~Clock() = default;

  // The wall time on this clock.
  virtual TimePoint Now() const = 0;
  // Runs `fn` on another thread once `d` has passed on this clock.
  virtual std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) const = 0;
  // How long `d` on this clock lasts in real time: for limits handed to
  // libraries that keep their own time (the HTTP client's request limit).
  virtual Duration RealSpan(Duration d) const { return d; }

  // A child of `parent` that ends with Context::DeadlineExceeded() once `d`
  // has passed on this clock (or earlier, with its parent or its cancel).
  virtual std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Duration d) const;
  // Waits `d` on this clock. Returns ctx.Err() when the context ends first,
  // an empty error otherwise.
  Error Sleep(const Context& ctx, Duration d) const;
  // Now() - t.
  Duration Since(TimePoint t) const { return Now() - t; }
};

// `ms` milliseconds as a clock span; counts beyond what the span can hold
// saturate at its longest (or shortest) value instead of overflowing.
Clock::Duration Millis(std::int64_t ms);

// The system clock (a shared instance).
std::shared_ptr<Clock> RealClock();

// A real clock running `scale` times faster than the system clock (limits,
// sleeps and timers take 1/scale of their span), whose wall time starts at
// the system time plus `offset`. Scale 1 and offset 0 behave as RealClock().
std::shared_ptr<Clock> NewScaledClock(double scale, Clock::Duration offset);

// A clock that moves only when Advance or Set is called. Timers that fall due
// run, in order of their due time, on the thread that moves the clock.
class FakeClock : public Clock {
 public:
  // Starts at `start` (default: 2026-01-01T00:00:00Z).
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1767225600)));

  TimePoint Now() const override;
  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) const override;

  // Moves the clock forward by `d`, running every timer that falls due.
  void Advance(Duration d);
  // Moves the clock to `t` (never backwards for timers: due ones run).
  void Set(TimePoint t);
  // In auto-advance mode a new timer moves the clock to its due time at once
  // (and runs due timers): sleeps pass instantly while Now() still shows the
  // time they took. For tests that only care how long was waited.
  void SetAutoAdvance(bool on);
  // Number of timers waiting (sleepers and deadlines included).
  size_t Pending() const;
  // Blocks until at least `n` timers are waiting, e.g. until a task under
  // test has started its sleep; returns false after `realLimit` of real time.
  bool WaitForPending(size_t n, std::chrono::milliseconds realLimit = std::chrono::seconds(10)) const;

  struct State;  // shared with the timers it hands out

 private:
  static void setOn(const std::shared_ptr<State>& s, TimePoint t);
  std::shared_ptr<State> s_;
};

}  // namespace base

#include "internal/base/clock.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace base {

std::pair<Context, std::function<void()>> Clock::WithTimeout(const Context& parent, Duration d) const {
  // Named variables, not a structured binding: lambdas below capture them.
  auto withCause = Context::WithCancelCause(parent);
  Context ctx = std::move(withCause.first);
  auto cancelCause = std::move(withCause.second);
  std::shared_ptr<Timer> timer = AfterFunc(d, [cancelCause] { cancelCause(Context::DeadlineExceeded()); });
  auto cancel = [timer, cancelCause] {
    timer->Stop();
    cancelCause(Context::Canceled());
  };
  return {ctx, std::move(cancel)};
}

Clock::Duration Millis(std::int64_t ms) {
  constexpr std::int64_t kPerMs = 1'000'000;
  constexpr std::int64_t kMost = Clock::Duration::max().count() / kPerMs;
  if (ms > kMost) return Clock::Duration::max();
  if (ms < -kMost) return Clock::Duration::min();
  return Clock::Duration(ms * kPerMs);
}

Error Clock::Sleep(const Context& ctx, Duration d) const {
  if (Error e = ctx.Err()) return e;
  if (d <= Duration::zero()) return {};
  auto [waiter, cancel] = WithTimeout(ctx, d);
  waiter.Wait();
  cancel();
  return ctx.Err();
}

namespace {

// A timer on the system clock: one thread that waits for its span or a stop.
class RealTimer : public Clock::Timer {
 public:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
    bool fired = false;
  };

  RealTimer(std::chrono::steady_clock::duration d, std::function<void()> fn) : s_(std::make_shared<Shared>()) {
    std::thread([s = s_, d, fn = std::move(fn)] {
      const auto until = std::chrono::steady_clock::now() + d;
      {
        std::unique_lock<std::mutex> lk(s->mu);
        s->cv.wait_until(lk, until, [&] { return s->stopped; });
        if (s->stopped) return;
        s->fired = true;
      }
      fn();
    }).detach();
  }

  bool Stop() override {
    std::lock_guard<std::mutex> lk(s_->mu);
    if (s_->fired || s_->stopped) return false;
    s_->stopped = true;
    s_->cv.notify_all();
    return true;
  }

 private:
  std::shared_ptr<Shared> s_;
};

std::chrono::steady_clock::duration clampSpan(Clock::Duration d) {
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  if (d < Clock::Duration::zero()) return {};
  if (d > kLongest) return kLongest;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

class ScaledClock : public Clock {
 public:
  ScaledClock(double scale, Duration offset)
      : scale_(scale > 0 ? scale : 1.0),
        offset_(offset),
        wallStart_(std::chrono::system_clock::now()),
        steadyStart_(std::chrono::steady_clock::now()) {}

  TimePoint Now() const override {
    if (scale_ == 1.0) return std::chrono::system_clock::now() + std::chrono::duration_cast<TimePoint::duration>(offset_);
    const auto elapsed = std::chrono::steady_clock::now() - steadyStart_;
    const auto scaled = std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::duration<double, std::nano>(std::chrono::duration<double, std::nano>(elapsed).count() * scale_));
    return wallStart_ + std::chrono::duration_cast<TimePoint::duration>(offset_) + scaled;
  }

  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) const override {
    return std::make_unique<RealTimer>(clampSpan(RealSpan(d)), std::move(fn));
  }

  Duration RealSpan(Duration d) const override {
    if (scale_ == 1.0) return d;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::nano>(
        static_cast<double>(d.count()) / scale_));
  }

  std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Duration d) const override {
    return Context::WithTimeout(parent, clampSpan(RealSpan(d)));
  }

 private:
  double scale_;
  Duration offset_;
  TimePoint wallStart_;
  std::chrono::steady_clock::time_point steadyStart_;
};

}  // namespace

std::shared_ptr<Clock> RealClock() {
  // Never destroyed: a detached task still running at exit may ask for it.
  static const auto* real = new std::shared_ptr<Clock>(std::make_shared<ScaledClock>(1.0, Clock::Duration::zero()));
  return *real;
}

std::shared_ptr<Clock> NewScaledClock(double scale, Clock::Duration offset) {
  if (scale == 1.0 && offset == Clock::Duration::zero()) return RealClock();
  return std::make_shared<ScaledClock>(scale, offset);
}

// ---- Fake clock ----

struct FakeClock::State {
  struct Entry {
    uint64_t id;
    std::function<void()> fn;
  };
  std::mutex mu;
  std::condition_variable cv;
  TimePoint now;
  uint64_t nextId = 1;
  bool autoAdvance = false;
  std::multimap<TimePoint, Entry> timers;

  bool removeLocked(uint64_t id) {
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->second.id == id) {
        timers.erase(it);
        return true;
      }
    }
    return false;
  }
};

namespace {

class FakeTimer : public Clock::Timer {
 public:
  FakeTimer(std::weak_ptr<FakeClock::State> s, uint64_t id) : s_(std::move(s)), id_(id) {}
  bool Stop() override;

 private:
  std::weak_ptr<FakeClock::State> s_;
  uint64_t id_;
};

}  // namespace

bool FakeTimer::Stop() {
  auto s = s_.lock();
  if (!s) return false;
  std::lock_guard<std::mutex> lk(s->mu);
  bool removed = s->removeLocked(id_);
  if (removed) s->cv.notify_all();
  return removed;
}

FakeClock::FakeClock(TimePoint start) : s_(std::make_shared<State>()) { s_->now = start; }

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard<std::mutex> lk(s_->mu);
  return s_->now;
}

namespace {

// t + d, held at the latest time point rather than wrapping past it.
Clock::TimePoint saturatingAdd(Clock::TimePoint t, Clock::Duration d) {
  const auto span = std::chrono::duration_cast<Clock::TimePoint::duration>(d);
  if (span > Clock::TimePoint::duration::zero() && span > Clock::TimePoint::max() - t) return Clock::TimePoint::max();
  return t + span;
}

}  // namespace

std::unique_ptr<Clock::Timer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) const {
  uint64_t id = 0;
  bool due = false;
  bool autoAdvance = false;
  TimePoint at;
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    id = s_->nextId++;
    autoAdvance = s_->autoAdvance;
    at = saturatingAdd(s_->now, d);
    if (d <= Duration::zero()) {
      due = true;
    } else {
      s_->timers.emplace(at, State::Entry{id, std::move(fn)});
    }
  }
  s_->cv.notify_all();
  if (due) {
    // Already due: run at once on a thread of its own, as a real timer would.
    std::thread(std::move(fn)).detach();
  } else if (autoAdvance) {
    std::thread([self = std::weak_ptr<State>(s_), at] {
      if (auto s = self.lock()) FakeClock::setOn(s, at);
    }).detach();
  }
  return std::make_unique<FakeTimer>(s_, id);
}

void FakeClock::SetAutoAdvance(bool on) {
  std::lock_guard<std::mutex> lk(s_->mu);
  s_->autoAdvance = on;
}

void FakeClock::Set(TimePoint t) { setOn(s_, t); }

void FakeClock::setOn(const std::shared_ptr<State>& s_, TimePoint t) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lk(s_->mu);
      auto it = s_->timers.begin();
      if (it == s_->timers.end() || it->first > t) {
        if (t > s_->now) s_->now = t;
        break;
      }
      if (it->first > s_->now) s_->now = it->first;
      fn = std::move(it->second.fn);
      s_->timers.erase(it);
    }
    s_->cv.notify_all();
    fn();
  }
  s_->cv.notify_all();
}

void FakeClock::Advance(Duration d) {
  TimePoint to;
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    to = saturatingAdd(s_->now, d);
  }
  Set(to);
}

size_t FakeClock::Pending() const {
  std::lock_guard<std::mutex> lk(s_->mu);
  return s_->timers.size();
}

bool FakeClock::WaitForPending(size_t n, std::chrono::milliseconds realLimit) const {
  std::unique_lock<std::mutex> lk(s_->mu);
  return s_->cv.wait_for(lk, realLimit, [&] { return s_->timers.size() >= n; });
}

}  // namespace base

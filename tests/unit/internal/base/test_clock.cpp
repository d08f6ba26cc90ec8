#include "internal/base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, AdvanceRunsDueTimersInOrderAtTheirDueTime) {
  FakeClock clock;
  const auto start = clock.Now();
  std::vector<std::string> ran;
  auto late = clock.AfterFunc(3s, [&] { ran.push_back("3s@" + std::to_string((clock.Now() - start) / 1s)); });
  auto early = clock.AfterFunc(1s, [&] { ran.push_back("1s@" + std::to_string((clock.Now() - start) / 1s)); });
  auto never = clock.AfterFunc(10s, [&] { ran.push_back("10s"); });
  EXPECT_EQ(clock.Pending(), 3u);

  clock.Advance(999ms);
  EXPECT_TRUE(ran.empty());
  clock.Advance(4s);
  EXPECT_EQ(ran, (std::vector<std::string>{"1s@1", "3s@3"}));
  EXPECT_EQ(clock.Now() - start, 4999ms);
  EXPECT_EQ(clock.Pending(), 1u);

  EXPECT_FALSE(early->Stop());  // already ran
  EXPECT_TRUE(never->Stop());
  EXPECT_FALSE(never->Stop());
  clock.Advance(1h);
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(FakeClock, SetNeverMovesBackwardsAndTimersMayRescheduleThemselves) {
  FakeClock clock;
  const auto start = clock.Now();
  clock.Set(start - 1h);
  EXPECT_EQ(clock.Now(), start);

  // A poll loop: every tick schedules the next one; one Advance runs all
  // ticks that fall due within it.
  int ticks = 0;
  std::function<void()> tick;
  std::unique_ptr<Clock::Timer> next;
  tick = [&] {
    ++ticks;
    next = clock.AfterFunc(10s, tick);
  };
  next = clock.AfterFunc(10s, tick);
  clock.Set(start + 35s);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(clock.Now(), start + 35s);
  EXPECT_EQ(clock.Pending(), 1u);
  next->Stop();
}

TEST(FakeClock, TimerDueNowRunsWithoutAdvance) {
  FakeClock clock;
  std::promise<void> ran;
  auto t = clock.AfterFunc(0s, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(t->Stop());
}

TEST(FakeClock, SleepEndsWhenTheClockReachesItsEnd) {
  auto clock = std::make_shared<FakeClock>();
  auto done = std::async(std::launch::async, [&] { return clock->Sleep(Context::Background(), 5s); });
  ASSERT_TRUE(clock->WaitForPending(1));
  clock->Advance(4s);
  EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
  clock->Advance(1s);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(clock->Pending(), 0u);
}

TEST(Millis, SaturatesInsteadOfOverflowing) {
  const std::int64_t most = Clock::Duration::max().count() / 1'000'000;
  EXPECT_EQ(Millis(200), 200ms);
  EXPECT_EQ(Millis(0), Clock::Duration::zero());
  EXPECT_EQ(Millis(most), std::chrono::milliseconds(most));
  EXPECT_EQ(Millis(most + 1), Clock::Duration::max());
  EXPECT_EQ(Millis(INT64_MAX), Clock::Duration::max());
  EXPECT_EQ(Millis(INT64_MIN), Clock::Duration::min());

  // The longest sleep waits: it does not end as if no time were asked for.
  auto clock = std::make_shared<FakeClock>();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto done = std::async(std::launch::async, [&, c = ctx] { return clock->Sleep(c, Millis(INT64_MAX)); });
  ASSERT_TRUE(clock->WaitForPending(1));
  clock->Advance(24h * 365 * 100);
  EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
  cancel();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get().Is(Context::Canceled()));
}

TEST(FakeClock, SleepEndsWithItsParent) {
  FakeClock clock;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto done = std::async(std::launch::async, [&, ctx = ctx] { return clock.Sleep(ctx, 1h); });
  ASSERT_TRUE(clock.WaitForPending(1));
  cancel();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  Error err = done.get();
  EXPECT_TRUE(err.Is(Context::Canceled()));
  EXPECT_EQ(clock.Pending(), 0u);  // its timer is gone with it

  // An ended context does not sleep at all.
  EXPECT_TRUE(clock.Sleep(ctx, 1h).Is(Context::Canceled()));
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(FakeClock, WithTimeoutEndsAtTheDeadlineOrWithTheParentOrCancel) {
  FakeClock clock;
  {
    auto [ctx, cancel] = clock.WithTimeout(Context::Background(), 30s);
    clock.Advance(29s);
    EXPECT_FALSE(ctx.Done());
    clock.Advance(1s);
    ASSERT_TRUE(ctx.Done());
    EXPECT_TRUE(ctx.Err().Is(Context::DeadlineExceeded()));
    cancel();  // after the deadline: the cause stays
    EXPECT_TRUE(ctx.Err().Is(Context::DeadlineExceeded()));
  }
  {
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    auto [ctx, cancel] = clock.WithTimeout(parent, 30s);
    cancelParent();
    EXPECT_TRUE(ctx.Err().Is(Context::Canceled()));
    cancel();
  }
  {
    auto [ctx, cancel] = clock.WithTimeout(Context::Background(), 30s);
    cancel();
    EXPECT_TRUE(ctx.Err().Is(Context::Canceled()));
    EXPECT_EQ(clock.Pending(), 0u);
    clock.Advance(1h);
    EXPECT_TRUE(ctx.Err().Is(Context::Canceled()));
  }
}

TEST(FakeClock, AutoAdvancePassesSleepsAtOnceButCountsTheirTime) {
  FakeClock clock;
  clock.SetAutoAdvance(true);
  const auto start = clock.Now();
  auto done = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; ++i) {
      if (Error e = clock.Sleep(Context::Background(), 1h)) return e;
    }
    return Error{};
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(clock.Now() - start, 3h);
  EXPECT_EQ(clock.Since(start), 3h);
}

// The one real-time check: a scaled clock's sleeps and deadlines are real
// waits, shortened by its scale.
TEST(ScaledClock, SleepsAndDeadlinesRunOnTheRealClockScaled) {
  auto clock = NewScaledClock(1000, 1h);
  EXPECT_EQ(clock->RealSpan(30s), 30ms);
  const auto sysBefore = std::chrono::system_clock::now();
  EXPECT_GE(clock->Now() - sysBefore, 1h - 1s);

  const auto realStart = std::chrono::steady_clock::now();
  const auto wallStart = clock->Now();
  EXPECT_FALSE(clock->Sleep(Context::Background(), 20s));
  const auto realTaken = std::chrono::steady_clock::now() - realStart;
  EXPECT_GE(realTaken, 19ms);
  EXPECT_LT(realTaken, 5s);
  EXPECT_GE(clock->Now() - wallStart, 19s);

  auto [ctx, cancel] = clock->WithTimeout(Context::Background(), 20s);
  ctx.Wait();
  EXPECT_TRUE(ctx.Err().Is(Context::DeadlineExceeded()));
  cancel();

  EXPECT_EQ(NewScaledClock(1, 0s), RealClock());
  EXPECT_EQ(RealClock()->RealSpan(30s), 30s);
}

TEST(RealClock, StoppedTimerNeverRuns) {
  std::atomic<bool> ran{false};
  auto t = RealClock()->AfterFunc(1h, [&] { ran = true; });
  EXPECT_TRUE(t->Stop());
  EXPECT_FALSE(t->Stop());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace base

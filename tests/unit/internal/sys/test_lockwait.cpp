// The one wait for a turn another process holds, on the fake clock: the
// notice after a second, the limit, Ctrl+C (the context), and the turn once
// the holder lets go. A real flock held through a second open file plays the
// other process.
#include "internal/sys/lockwait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "support/temp_config.h"

namespace base {
namespace {

using namespace std::chrono_literals;

class TurnWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Join("lock");
    holder_ = ::open(path_.c_str(), O_RDWR | O_CREAT, 0600);
    waiter_ = ::open(path_.c_str(), O_RDWR);
    ASSERT_GE(holder_, 0);
    ASSERT_GE(waiter_, 0);
    ASSERT_EQ(::flock(holder_, LOCK_EX), 0);
  }
  void TearDown() override {
    ::close(holder_);
    ::close(waiter_);
  }
  // Waits for waiter_'s turn on another thread.
  std::future<Error> waitAsync(const TurnWait& w) {
    return std::async(std::launch::async, [this, w] { return WaitTurn(w, [this] { return TryLockExclusive(waiter_); }); });
  }

  testsupport::TempDir dir_;
  std::string path_;
  int holder_ = -1;
  int waiter_ = -1;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  // The waiter's word that the wait is slow (called on the waiting thread).
  void notice() {
    std::lock_guard<std::mutex> lk(noticeMu_);
    ++notices_;
    noticeCv_.notify_all();
  }
  // Until `n` words have come; the real-time cap only bounds a failing test.
  bool noticesReach(int n) {
    std::unique_lock<std::mutex> lk(noticeMu_);
    return noticeCv_.wait_for(lk, 10s, [&] { return notices_ >= n; });
  }

  std::atomic<int> notices_{0};
  std::mutex noticeMu_;
  std::condition_variable noticeCv_;
};

TEST_F(TurnWaitTest, SaysSoAfterASecondAndTakesTheTurnWhenItIsFree) {
  TurnWait w{.clock = clock_.get(), .onSlow = [this] { notice(); }};
  auto done = waitAsync(w);
  ASSERT_TRUE(clock_->WaitForPending(1));
  clock_->Advance(900ms);
  ASSERT_TRUE(clock_->WaitForPending(1));
  EXPECT_EQ(notices_, 0);
  clock_->Advance(100ms);
  // The waiter says so once it has woken at the second.
  ASSERT_TRUE(noticesReach(1));
  ASSERT_TRUE(clock_->WaitForPending(1));
  EXPECT_EQ(notices_, 1);
  clock_->Advance(5s);
  ASSERT_TRUE(clock_->WaitForPending(1));
  EXPECT_EQ(notices_, 1);  // once
  ASSERT_EQ(::flock(holder_, LOCK_UN), 0);
  clock_->Advance(w.poll);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(::flock(holder_, LOCK_EX | LOCK_NB), -1);  // the waiter holds it now
}

TEST_F(TurnWaitTest, GivesUpAtTheLimit) {
  clock_->SetAutoAdvance(true);  // every poll passes at once
  const auto start = clock_->Now();
  Error err = WaitTurn({.clock = clock_.get(), .limit = 30s, .onSlow = [this] { notice(); }},
                       [this] { return TryLockExclusive(waiter_); });
  EXPECT_TRUE(err.Is(TurnWaitExpired())) << err.message();
  EXPECT_EQ(clock_->Now() - start, std::chrono::nanoseconds(30s));
  EXPECT_EQ(notices_, 1);
}

TEST_F(TurnWaitTest, EndsAtOnceWithItsContext) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto done = waitAsync({.clock = clock_.get(), .ctx = ctx});
  ASSERT_TRUE(clock_->WaitForPending(1));
  cancel();  // as Ctrl+C does inside an InterruptScope; the clock never moves
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get().Is(Context::Canceled()));
}

TEST_F(TurnWaitTest, AFailedTryEndsTheWaitWithItsError) {
  Error err = WaitTurn({.clock = clock_.get()}, []() -> Result<bool> { return Fail(Error::New("flock: no locks")); });
  EXPECT_EQ(err.message(), "flock: no locks");
}

}  // namespace
}  // namespace base

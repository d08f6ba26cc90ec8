#include "internal/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/base/channel.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  Context::Clock::time_point dl;
  EXPECT_FALSE(bg.Deadline(dl));
  EXPECT_FALSE(bg.WaitFor(5ms));
  EXPECT_FALSE(Context().Done());
}

TEST(ContextTest, CancelReachesDescendantsButNotParent) {
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithCancel(parent);
  auto [grandchild, cancelGrandchild] = Context::WithTimeout(child, 1h);

  cancelChild();
  EXPECT_FALSE(parent.Done());
  ASSERT_TRUE(child.Done());
  EXPECT_TRUE(child.Err().Is(Context::Canceled()));
  EXPECT_EQ(child.Err().message(), "context canceled");
  EXPECT_TRUE(grandchild.Err().Is(Context::Canceled()));

  cancelChild();  // idempotent
  cancelParent();
  EXPECT_TRUE(parent.Err().Is(Context::Canceled()));
  // A child of a cancelled context starts cancelled.
  auto [late, cancelLate] = Context::WithCancel(parent);
  EXPECT_TRUE(late.Err().Is(Context::Canceled()));
  cancelGrandchild();
  cancelLate();
}

TEST(ContextTest, DeadlinePassesAndStaysDeadlineExceeded) {
  auto [parent, cancelParent] = Context::WithTimeout(Context::Background(), 30ms);
  // A later deadline on the child is capped by the parent's.
  auto [child, cancelChild] = Context::WithTimeout(parent, 1h);
  Context::Clock::time_point pd, cd;
  ASSERT_TRUE(parent.Deadline(pd));
  ASSERT_TRUE(child.Deadline(cd));
  EXPECT_EQ(pd, cd);
  // WithCancel keeps an inherited deadline.
  auto [plain, cancelPlain] = Context::WithCancel(parent);
  ASSERT_TRUE(plain.Deadline(cd));
  EXPECT_EQ(pd, cd);

  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_TRUE(parent.Err().Is(Context::DeadlineExceeded()));
  EXPECT_EQ(child.Err().message(), "context deadline exceeded");
  EXPECT_TRUE(plain.Err().Is(Context::DeadlineExceeded()));
  cancelParent();  // cancelling after the deadline changes nothing
  EXPECT_TRUE(parent.Err().Is(Context::DeadlineExceeded()));
  cancelChild();
  cancelPlain();
}

TEST(ContextTest, CancelFromAnotherThreadWakesWaiters) {
  auto [root, cancel] = Context::WithCancel(Context::Background());
  auto [leaf, cancelLeaf] = Context::WithCancel(root);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      if (i == 0) {
        leaf.Wait();
        woken++;
      } else if (leaf.WaitFor(30s)) {
        woken++;
      }
    });
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken.load(), 0);
  const auto start = Context::Clock::now();
  std::thread([c = cancel] { c(); }).join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_LT(Context::Clock::now() - start, 10s);
  cancelLeaf();
}

TEST(ChannelTest, BoundedQueueBlocksSendersAndDrainsAfterClose) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.TrySend(2));
  EXPECT_FALSE(ch.TrySend(3));  // full

  std::atomic<bool> sent{false};
  std::thread sender([&] {
    ch.Send(3);  // blocks until a value is taken
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Recv(), 1);
  sender.join();
  EXPECT_TRUE(sent.load());

  EXPECT_TRUE(ch.Close());
  EXPECT_FALSE(ch.Close());
  EXPECT_FALSE(ch.Send(4));
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.TryRecv(), 3);
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_EQ(ch.RecvFor(1ms), std::nullopt);
}

TEST(ChannelTest, CloseWakesBlockedReceiverAndOnceFiresOnce) {
  Channel<std::string> ch(1);
  std::optional<std::string> got = "unset";
  std::thread rx([&] { got = ch.Recv(); });
  std::this_thread::sleep_for(10ms);
  ch.Close();
  rx.join();
  EXPECT_EQ(got, std::nullopt);

  Once done;
  EXPECT_FALSE(done.WaitFor(1ms));
  std::atomic<int> firsts{0};
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) closers.emplace_back([&] { firsts += done.Close() ? 1 : 0; });
  done.Wait();
  for (auto& t : closers) t.join();
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_TRUE(done.Closed());
}

}  // namespace
}  // namespace base

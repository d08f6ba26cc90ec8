// Bounded queues and one-shot signals shared between threads, in the spirit
// of buffered channels and closed-once "done" channels.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

// A FIFO queue holding at most `capacity` values (at least 1). Senders block
// while it is full; receivers block while it is empty. After Close, sends
// fail and receivers drain what is left, then see the end.
template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity = 1) : cap_(std::max<size_t>(capacity, 1)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until there is room, then queues `v`; false (and `v` dropped) when
  // the channel is or becomes closed.
  bool Send(T v) {
    std::unique_lock<std::mutex> lk(mu_);
    notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Queues `v` only when there is room right now; false when full or closed.
  bool TrySend(T v) {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }

  // Blocks for the next value; nullopt once the channel is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> lk(mu_);
    notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }

  // Like Recv but gives up after `d` (nullopt; check Closed() to tell why).
  template <class Rep, class Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> lk(mu_);
    notEmpty_.wait_for(lk, d, [&] { return closed_ || !q_.empty(); });
    return popLocked();
  }

  // The next value if one is queued now, else nullopt (never blocks).
  std::optional<T> TryRecv() {
    std::lock_guard<std::mutex> lk(mu_);
    return popLocked();
  }

  // Refuses further sends and wakes every waiter; later calls do nothing.
  // Returns true for the call that closed the channel.
  bool Close() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (closed_) return false;
      closed_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    return true;
  }

  bool Closed() const {
    std::lock_guard<std::mutex> lk(mu_);
    return closed_;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.size();
  }
  size_t Capacity() const { return cap_; }

 private:
  std::optional<T> popLocked() {
    if (q_.empty()) return std::nullopt;
    std::optional<T> v(std::move(q_.front()));
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  std::deque<T> q_;
  bool closed_ = false;
};

// A signal that is closed at most once and then stays closed; any number of
// threads may wait for it.
class Once {
 public:
  Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Closes the signal and wakes the waiters; true only for the first call.
  bool Close() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (closed_) return false;
      closed_ = true;
    }
    cv_.notify_all();
    return true;
  }

  bool Closed() const {
    std::lock_guard<std::mutex> lk(mu_);
    return closed_;
  }

  // Blocks until closed.
  void Wait() const {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return closed_; });
  }

  // Blocks until closed or `d` has passed; true when closed.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, d, [&] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace base

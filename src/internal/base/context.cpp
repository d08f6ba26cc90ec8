#include "internal/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace base {

// Shared state of a derived context. Cancellation is pushed down to children
// explicitly; a passed deadline is noticed lazily (a child's deadline is never
// later than its parent's, so every context sees its own deadline in time).
struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::weak_ptr<State> parent;

  // The error of this context, noting a passed deadline. Caller holds mu.
  Error errLocked() {
    if (!err && deadline && Clock::now() >= *deadline) err = Context::DeadlineExceeded();
    return err;
  }
};

namespace {

// Marks `s` and its descendants done with `err` (unless already done).
void cancelTree(const std::shared_ptr<Context::State>& s, const Error& err) {
  std::vector<std::weak_ptr<Context::State>> kids;
  {
    std::lock_guard<std::mutex> lk(s->mu);
    if (s->errLocked()) return;
    s->err = err;
    kids.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& w : kids) {
    if (auto k = w.lock()) cancelTree(k, err);
  }
}

// now + d without overflowing for very long durations.
Context::Clock::time_point after(Context::Clock::duration d) {
  const auto now = Context::Clock::now();
  if (d > Context::Clock::time_point::max() - now - std::chrono::hours(24 * 365)) {
    return Context::Clock::time_point::max();
  }
  return now + d;
}

void waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Context::Clock::time_point t) {
  if (t == Context::Clock::time_point::max()) {
    cv.wait(lk);
  } else {
    cv.wait_until(lk, t);
  }
}

void detachFromParent(const std::shared_ptr<Context::State>& s) {
  std::shared_ptr<Context::State> p;
  {
    std::lock_guard<std::mutex> lk(s->mu);
    p = s->parent.lock();
    s->parent.reset();
  }
  if (!p) return;
  std::lock_guard<std::mutex> lk(p->mu);
  std::erase_if(p->children, [&](const std::weak_ptr<Context::State>& w) {
    auto k = w.lock();
    return !k || k == s;
  });
}

}  // namespace

Context::Context() = default;

Context Context::Background() { return Context(); }

const Error& Context::Canceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

const Error& Context::DeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

std::pair<Context, std::function<void()>> Context::WithDeadline(const Context& parent,
                                                                 Clock::time_point deadline) {
  auto s = std::make_shared<State>();
  s->deadline = deadline;
  if (parent.state_) {
    auto& p = parent.state_;
    std::lock_guard<std::mutex> lk(p->mu);
    if (p->deadline && *p->deadline < deadline) s->deadline = p->deadline;
    if (Error e = p->errLocked()) {
      s->err = e;
    } else {
      std::erase_if(p->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      p->children.push_back(s);
      s->parent = p;
    }
  }
  std::weak_ptr<State> weak = s;
  auto cancel = [weak]() {
    if (auto st = weak.lock()) {
      cancelTree(st, Canceled());
      detachFromParent(st);
    }
  };
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  auto r = WithDeadline(parent, Clock::time_point::max());
  // No deadline of its own: keep only an inherited one.
  {
    std::lock_guard<std::mutex> lk(r.first.state_->mu);
    if (r.first.state_->deadline == Clock::time_point::max()) r.first.state_->deadline.reset();
  }
  return r;
}

std::pair<Context, std::function<void()>> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, after(timeout));
}

std::pair<Context, std::function<void(const Error&)>> Context::WithCancelCause(const Context& parent) {
  auto r = WithCancel(parent);
  std::weak_ptr<State> weak = r.first.state_;
  auto cancel = [weak](const Error& err) {
    if (auto st = weak.lock()) {
      cancelTree(st, err ? err : Canceled());
      detachFromParent(st);
    }
  };
  return {std::move(r.first), std::move(cancel)};
}

Error Context::Err() const {
  if (!state_) return {};
  std::lock_guard<std::mutex> lk(state_->mu);
  return state_->errLocked();
}

bool Context::Deadline(Clock::time_point& out) const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lk(state_->mu);
  if (!state_->deadline) return false;
  out = *state_->deadline;
  return true;
}

bool Context::WaitFor(Clock::duration d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return false;
  }
  const auto until = after(d);
  std::unique_lock<std::mutex> lk(state_->mu);
  for (;;) {
    if (state_->errLocked()) return true;
    auto wake = until;
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    if (Clock::now() >= until) return false;
    waitUntil(state_->cv, lk, wake);
  }
}

void Context::Wait() const {
  if (!state_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock<std::mutex> lk(state_->mu);
  for (;;) {
    if (state_->errLocked()) return;
    waitUntil(state_->cv, lk, state_->deadline ? *state_->deadline : Clock::time_point::max());
  }
}

}  // namespace base

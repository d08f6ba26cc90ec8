// Cancellation and deadlines shared across tasks, like Go's context.Context.
//
// A Context is a cheap handle to shared state. `Background()` is never
// cancelled. Derived contexts are cancelled when their parent is, when their
// own cancel function runs, or when their deadline passes. `Err()` is empty
// while the context is live, else one of the sentinels `Canceled()` or
// `DeadlineExceeded()`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "internal/base/error.h"

namespace base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The never-cancelled root (also what a default-constructed Context is).
  Context();
  static Context Background();

  // A child with its own cancel function.
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  // A child that is cancelled at `deadline` (or earlier, with its parent).
  static std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Clock::duration timeout);
  // A child whose cancel function ends it with the given error (a sentinel
  // such as DeadlineExceeded(), for deadlines kept by another clock).
  static std::pair<Context, std::function<void(const Error&)>> WithCancelCause(const Context& parent);

  // Empty while live; Canceled() or DeadlineExceeded() once done.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The deadline, if any (the earliest along the chain).
  bool Deadline(Clock::time_point& out) const;

  // Blocks until the context is done or `d` has passed; returns true when done.
  bool WaitFor(Clock::duration d) const;
  // Blocks until done (forever for Background()).
  void Wait() const;

  // Sentinels found with Error::Is.
  static const Error& Canceled();          // "context canceled"
  static const Error& DeadlineExceeded();  // "context deadline exceeded"

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace base

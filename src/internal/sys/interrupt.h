// Ctrl+C as cancellation: while an InterruptScope lives, the interrupt signal
// cancels its context (and those of every other live scope) instead of ending
// the process; the previous handling comes back when the last scope ends.
// Code deep below a scope, such as a lock wait, finds the innermost scope's
// context with CurrentInterrupt(), so Ctrl+C ends its wait too without the
// context being handed down through every call.
#pragma once

#include <functional>

#include "internal/base/context.h"

namespace base {

class InterruptScope {
 public:
  explicit InterruptScope(const Context& parent = Context::Background());
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Cancelled by the first interrupt.
  const Context& Ctx() const { return ctx_; }

  struct Live;  // a live scope's entry (defined in the source file)

 private:
  Context ctx_;
  std::function<void()> cancel_;
  Live* live_ = nullptr;  // this scope's entry among the live ones
  bool installed_ = false;
};

// The context of the innermost live InterruptScope, or Background() when
// none lives (the interrupt signal then ends the process as usual).
Context CurrentInterrupt();

}  // namespace base

// Ctrl+C as cancellation: while an InterruptScope lives, the interrupt signal
// cancels its context instead of ending the process; the previous handling
// comes back when the scope ends.
#pragma once

#include <functional>
#include <thread>

#include "internal/base/context.h"

namespace cmd::config {

class InterruptScope {
 public:
  explicit InterruptScope(const base::Context& parent = base::Context::Background());
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Cancelled by the first interrupt.
  const base::Context& Ctx() const { return ctx_; }

 private:
  base::Context ctx_;
  std::function<void()> cancel_;
  std::thread watcher_;
  bool installed_ = false;
};

}  // namespace cmd::config

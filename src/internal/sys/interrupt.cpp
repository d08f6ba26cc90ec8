#include "internal/sys/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

struct InterruptScope::Live {
  Context ctx;
  std::function<void()> cancel;
};

namespace {

using Live = InterruptScope::Live;

// The live scopes, innermost last, and the one handler shared by all of them:
// the signal handler only writes to the pipe; the watcher cancels the scopes.
struct Registry {
  std::mutex mu;
  std::vector<Live*> scopes;
  int installs = 0;
  int pipe[2] = {-1, -1};
  struct sigaction old {};
  std::thread watcher;
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: a scope may outlive static destruction order
  return *r;
}

void onInterrupt(int) {
  const char b = 'i';
  int saved = errno;
  (void)!write(registry().pipe[1], &b, 1);
  errno = saved;
}

// Installs the handler for the first scope; false when that is impossible.
// Called with r.mu held.
bool install(Registry& r) {
  if (r.installs > 0) {
    ++r.installs;
    return true;
  }
  if (pipe2(r.pipe, O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &sa, &r.old) != 0) {
    close(r.pipe[0]);
    close(r.pipe[1]);
    r.pipe[0] = r.pipe[1] = -1;
    return false;
  }
  r.watcher = std::thread([&r, fd = r.pipe[0]] {
    for (;;) {
      char b = 0;
      ssize_t n = read(fd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 'q') return;
      std::lock_guard<std::mutex> lk(r.mu);
      for (Live* s : r.scopes) s->cancel();
    }
  });
  r.installs = 1;
  return true;
}

// Removes the handler with the last scope.
void uninstall(Registry& r) {
  std::thread watcher;
  int fds[2];
  {
    std::lock_guard<std::mutex> lk(r.mu);
    if (--r.installs > 0) return;
    sigaction(SIGINT, &r.old, nullptr);
    const char b = 'q';
    (void)!write(r.pipe[1], &b, 1);
    watcher = std::move(r.watcher);
    fds[0] = r.pipe[0];
    fds[1] = r.pipe[1];
    r.pipe[0] = r.pipe[1] = -1;
  }
  // Outside the lock: the watcher may be waiting for it.
  watcher.join();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

InterruptScope::InterruptScope(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  Registry& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  live_ = new Live{ctx_, cancel_};
  r.scopes.push_back(live_);
  installed_ = install(r);
}

InterruptScope::~InterruptScope() {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lk(r.mu);
    r.scopes.erase(std::find(r.scopes.begin(), r.scopes.end(), live_));
  }
  delete live_;
  if (installed_) uninstall(r);
  cancel_();
}

Context CurrentInterrupt() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lk(r.mu);
  return r.scopes.empty() ? Context::Background() : r.scopes.back()->ctx;
}

}  // namespace base

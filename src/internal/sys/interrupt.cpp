#include "cmd/config/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace cmd::config {
namespace {

// One scope at a time: the signal handler only writes to this pipe.
int gPipe[2] = {-1, -1};
struct sigaction gOld;

void onInterrupt(int) {
  const char b = 'i';
  int saved = errno;
  (void)!write(gPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

InterruptScope::InterruptScope(const base::Context& parent) {
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
  if (gPipe[0] != -1 || pipe2(gPipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &sa, &gOld) != 0) {
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
    return;
  }
  installed_ = true;
  watcher_ = std::thread([fd = gPipe[0], cancel = cancel_] {
    for (;;) {
      char b = 0;
      ssize_t n = read(fd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 'q') return;
      cancel();
    }
  });
}

InterruptScope::~InterruptScope() {
  if (installed_) {
    sigaction(SIGINT, &gOld, nullptr);
    const char b = 'q';
    (void)!write(gPipe[1], &b, 1);
    watcher_.join();
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
  }
  cancel_();
}

}  // namespace cmd::config

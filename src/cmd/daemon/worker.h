// A long-lived task that runs posted jobs one after another. The daemon makes
// its few tasks once, up front, so a flood of messages never costs a thread
// per message, and a system that has no room for another thread is an error
// value at start instead of an abort in the middle of a run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "internal/base/error.h"

namespace cmd::daemon {

class Worker {
 public:
  // At most `capacity` jobs wait behind the running one.
  explicit Worker(size_t capacity);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the task (once; later calls return the first call's result). The
  // error says why the system would not start another thread.
  base::Error Start();
  // Queues `job`; false when the worker is not started, is stopped, or
  // `capacity` jobs already wait.
  bool Post(std::function<void()> job);
  // Lets the running job finish, drops the waiting ones and ends the task.
  // Called from one of the worker's own jobs, the task ends on its own once
  // that job returns.
  void Stop();

  struct State;  // shared with the task itself

 private:
  std::shared_ptr<State> st_;
  std::thread thread_;
  bool tried_ = false;
  base::Error startErr_;
};

}  // namespace cmd::daemon

/*
 * Runs posted closures in order on one thread, handing them over through a bounded queue in a
 * state block that the owner and the thread both hold. Post accepts work only between a successful
 * Start and Stop, whose flag wins over whatever is still queued. The queue and the flags change
 * under the state's mutex, while the jobs run outside it.
 */
#include "cmd/daemon/worker.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "internal/text/format.h"

namespace cmd::daemon {

// Shared with the task itself, so the task never touches the Worker (which a
// job may destroy).
struct Worker::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  size_t capacity = 1;
  bool running = false;
  bool stopped = false;
};

namespace {

void loop(std::shared_ptr<Worker::State> st) {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lk(st->mu);
      st->cv.wait(lk, [&] { return st->stopped || !st->jobs.empty(); });
      if (st->stopped) return;
      job = std::move(st->jobs.front());
      st->jobs.pop_front();
    }
    job();
    job = nullptr;  // what the job held may stop this very worker
  }
}

}  // namespace

Worker::Worker(size_t capacity) : st_(std::make_shared<State>()) { st_->capacity = capacity < 1 ? 1 : capacity; }

Worker::~Worker() { Stop(); }

base::Error Worker::Start() {
  std::lock_guard<std::mutex> lk(st_->mu);
  if (tried_) return startErr_;
  tried_ = true;
  try {
    thread_ = std::thread(loop, st_);
    st_->running = true;
  } catch (const std::exception& e) {
    startErr_ = base::Errorf("start task: %s", e.what());
  }
  return startErr_;
}

bool Worker::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lk(st_->mu);
    // The running job has already left the queue, so capacity 1 means one running and one waiting.
    if (!st_->running || st_->stopped || st_->jobs.size() >= st_->capacity) return false;
    st_->jobs.push_back(std::move(job));
  }
  st_->cv.notify_one();
  return true;
}

void Worker::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lk(st_->mu);
    st_->stopped = true;
    dropped.swap(st_->jobs);
  }
  st_->cv.notify_all();
  if (thread_.joinable()) {
    // A thread cannot join itself. The detached loop keeps the state alive through its own pointer
    // and leaves at its next stop check.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

}  // namespace cmd::daemon

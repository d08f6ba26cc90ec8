// The update task that runs beside every command, and the notice hook that
// attaches its answer to JSON envelopes once it is ready.
//
// The task writes the slot at most once and then closes the done signal; the
// hook never waits: while the task runs, envelopes simply carry no notice.
// The process does not wait for the task at exit (see main).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/channel.h"
#include "internal/json/json.h"
#include "internal/core/env.h"
#include "internal/output/envelope.h"
#include "internal/update/check.h"

namespace update {

// What the update task and the notice hook share.
class UpdateState {
 public:
  // Stores the result (when there is one), then closes the done signal.
  // Only the first call has an effect.
  void Finish(std::optional<Result> r);
  // True once the task has ended.
  bool Done() const { return done_.Closed(); }
  // The stored result; null while there is none.
  std::shared_ptr<const Result> Load() const { return slot_.load(std::memory_order_acquire); }
  // Blocks until the task has ended (for tests).
  void Wait() const { done_.Wait(); }

 private:
  std::atomic<std::shared_ptr<const Result>> slot_;
  base::Once done_;
};

// Starts the update task: CheckForUpdate(current, url) on a detached thread,
// which finishes `state` whatever the outcome. When the check is switched off
// the state is finished at once and no thread is started.
std::shared_ptr<UpdateState> StartUpdateTask(std::shared_ptr<const core::Env> env, std::string current,
                                             std::string url);

// The notice for the state as it is now: nothing while the task runs or when
// it found nothing, else {"update": {"current", "latest", "message"}}.
std::optional<base::Json> Notice(const UpdateState& state);

// The output layer's hook over `state`.
output::NoticeFunc NewNoticeFunc(std::shared_ptr<const UpdateState> state);

}  // namespace update

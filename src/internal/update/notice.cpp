#include "internal/update/notice.h"

#include <thread>

#include "internal/sys/process.h"
#include "internal/text/format.h"

namespace update {

void UpdateState::Finish(std::optional<Result> r) {
  if (done_.Closed()) return;
  // The slot is stored before the signal closes, so a reader that sees the
  // signal closed sees the final slot.
  if (r) slot_.store(std::make_shared<const Result>(std::move(*r)), std::memory_order_release);
  done_.Close();
}

std::shared_ptr<UpdateState> StartUpdateTask(std::shared_ptr<const core::Env> env, std::string current,
                                             std::string url) {
  auto state = std::make_shared<UpdateState>();
  if (env->Var("PLOVEX_CLI_NO_UPDATE_CHECK") == "1" || current.empty() || current == "DEV") {
    state->Finish(std::nullopt);
    return state;
  }
  std::thread([state, env = std::move(env), current = std::move(current), url = std::move(url)] {
    // A check that cannot finish (memory ran out) gives no notice; it never
    // ends the program.
    try {
      std::optional<Result> r = CheckForUpdate(*env, current, url);
      if (r) {
        auto exe = base::process::Executable();
        r->Install = InstallKindOf(exe ? *exe : "");
      }
      state->Finish(std::move(r));
    } catch (...) {
      state->Finish(std::nullopt);
    }
  }).detach();
  return state;
}

std::optional<base::Json> Notice(const UpdateState& state) {
  if (!state.Done()) return std::nullopt;
  std::shared_ptr<const Result> r = state.Load();
  if (!r) return std::nullopt;
  base::Json update = {
      {"current", r->CurrentVersion},
      {"latest", r->LatestVersion},
      {"message", base::Format("plovex-cli %s 可用，当前 %s，运行 %s 更新", r->LatestVersion, r->CurrentVersion,
                               r->InstallHint())},
  };
  return base::Json{{"update", std::move(update)}};
}

output::NoticeFunc NewNoticeFunc(std::shared_ptr<const UpdateState> state) {
  return [state = std::move(state)]() { return Notice(*state); };
}

}  // namespace update

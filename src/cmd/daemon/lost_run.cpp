// Runs lost with the connection. Nothing can be published on a connection
// that was just lost, so a run in flight at a loss is stopped at once and its
// end is owed until the daemon is connected again.
#include <algorithm>

#include "cmd/daemon/daemon.h"
#include "cmd/daemon/run_state.h"

namespace cmd::daemon {

void Daemon::failInflightOnLoss() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    const std::shared_ptr<Run>& run = inflight_;
    if (busy_ && run && !run->in.RequestID.empty() &&
        std::find(lostRuns_.begin(), lostRuns_.end(), run) == lostRuns_.end()) {
      // Marked before the abort below, so the run does not spend its end on
      // the connection that is gone.
      run->lost = true;
      run->lostAt = opts_.Clock->Now();
      if (lostRuns_.size() >= kMaxLostRuns) lostRuns_.erase(lostRuns_.begin());
      lostRuns_.push_back(run);
    }
  }
  abortInflight();
}

void Daemon::publishLostRuns() {
  std::vector<std::shared_ptr<Run>> owed;
  {
    std::lock_guard<std::mutex> lk(mu_);
    owed = lostRuns_;
  }
  const base::Clock::TimePoint now = opts_.Clock->Now();
  for (const auto& run : owed) {
    // Past the caller's own limit nobody waits for the end any more.
    bool late = now - run->lostAt > kLostRunPatience;
    if (!late && !publishLostEnd(*run)) continue;  // tried again on the next call
    std::lock_guard<std::mutex> lk(mu_);
    lostRuns_.erase(std::remove(lostRuns_.begin(), lostRuns_.end(), run), lostRuns_.end());
  }
}

bool Daemon::OwesLostRuns() {
  std::lock_guard<std::mutex> lk(mu_);
  return !lostRuns_.empty();
}

bool Daemon::publishLostEnd(Run& run) {
  const std::string& id = run.in.RequestID;
  relay::SessionLost lost;
  lost.RequestID = id;
  const std::string lostTopic = topic("/session-lost");
  const std::string t = topic("/resp/" + id);
  // Under the run's own lock (never together with mu_): no chunk of the run
  // can be numbered meanwhile.
  std::lock_guard<std::mutex> lk(run.pubMu);
  if (run.endSent) return true;  // its end left before the connection did
  // The note and the end keep their numbers if they must be sent again (a
  // caller skips a number it has already written).
  if (!run.lostSeq) {
    run.lostSeq = run.seq;
    run.seq += 2;
  }
  // A relay that listens to SessionLost ends the caller's stream on it; the
  // chunks below end it for a relay that knows only chunks. Only the end's
  // own acknowledgement tells whether the caller's side got it: "no
  // matching subscribers" means nobody did yet (the relay is reconnecting too).
  auto failed = [](const base::Error& e) { return e && !IsNoMatchingSubscribers(e); };
  if (failed(opts_.MQTT->Publish(lostTopic, relay::Encode(lost)))) return false;
  relay::Chunk c;
  c.V = 1;
  c.RequestID = id;
  c.Seq = *run.lostSeq;
  c.Type = "stderr";
  c.Data = std::string(kLostMessage) + "\n";
  if (failed(opts_.MQTT->Publish(t, relay::Encode(c)))) return false;
  c.Seq = *run.lostSeq + 1;
  c.Type = "end";
  c.Data.clear();
  c.Final = true;
  c.ExitCode = 1;
  if (opts_.MQTT->Publish(t, relay::Encode(c))) return false;
  run.endSent = true;
  return true;
}

}  // namespace cmd::daemon

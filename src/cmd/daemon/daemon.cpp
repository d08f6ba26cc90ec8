#include "cmd/daemon/daemon.h"

#include "internal/sys/process.h"

namespace cmd::daemon {

int exitCodeOf(const base::Error& err) {
  if (!err) return 0;
  if (const auto* st = err.As<base::process::ExitStatus>()) return st->Exited() ? st->code : -1;
  return 1;
}

Daemon::Daemon(Options opts) : opts_(std::move(opts)) {
  if (!opts_.Clock) opts_.Clock = base::RealClock();
  if (!opts_.Environ) opts_.Environ = [] { return base::process::Environ(); };
}

Daemon::~Daemon() = default;

void Daemon::taskStarted() {
  std::lock_guard<std::mutex> lk(tasksMu_);
  ++tasks_;
}

void Daemon::taskEnded() {
  {
    std::lock_guard<std::mutex> lk(tasksMu_);
    --tasks_;
  }
  tasksCv_.notify_all();
}

void Daemon::WaitRuns() {
  std::unique_lock<std::mutex> lk(tasksMu_);
  tasksCv_.wait(lk, [&] { return tasks_ == 0; });
}

bool Daemon::isKicked() {
  std::lock_guard<std::mutex> lk(mu_);
  return kicked_;
}

void Daemon::setMachine(const std::string& machine) {
  std::lock_guard<std::mutex> lk(mu_);
  machine_ = machine;
}

std::string Daemon::topic(const std::string& suffix) {
  std::lock_guard<std::mutex> lk(mu_);
  return "plovex/" + machine_ + suffix;
}

void Daemon::signalExit() { exitCh_.Close(); }

base::Error Daemon::Start() {
  for (Worker* w : {&runner_, &answerer_, &waiter_, &outReader_, &errReader_}) PLX_TRY(w->Start());
  return {};
}

void Daemon::HandleInstruction(const std::string& payload) {
  if (isKicked()) return;
  auto in = relay::DecodeInstruction(payload);
  if (!in) return;
  // Without its tasks the daemon can neither run nor answer (Run starts them
  // before it connects, so this is only a daemon used on its own).
  if (Start()) return;
  auto [claimed, run] = claim(*in);
  if (claimed == Claim::Kicked) return;
  // This is the connection's own task, which also brings the acknowledgements
  // publishing waits for: the work goes to the daemon's tasks.
  auto self = shared_from_this();
  taskStarted();
  bool queued = false;
  if (claimed == Claim::Taken) {
    queued = runner_.Post([self, run = run] {
      self->execute(run);
      self->taskEnded();
    });
  } else {
    // The answer needs only the request id: a queue of them stays small.
    relay::Instruction answer;
    answer.RequestID = std::move(in->RequestID);
    queued = answerer_.Post([self, answer = std::move(answer)] {
      self->publishEnd(answer, 1, kBusyMessage);
      self->taskEnded();
    });
  }
  if (queued) return;
  taskEnded();
  if (run) finish(*run);
}

void Daemon::HandleCancel(const std::string& payload) {
  auto msg = relay::DecodeCancelMessage(payload);
  if (!msg) return;
  bool match = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    match = !kicked_ && busy_ && (msg->RequestID.empty() || msg->RequestID == requestID_);
  }
  if (match) abortInflight();
}

void Daemon::abortInflight() {
  std::lock_guard<std::mutex> lk(mu_);
  if (cancel_) cancel_();
  if (kill_) (void)kill_();
}

void Daemon::onConnectionLost(LossReason reason) {
  if (reason == LossReason::TakenOver) {
    Kick();
  } else {
    failInflightOnLoss();
  }
}

base::Error Daemon::publishSessionLost(const std::string& requestID) {
  relay::SessionLost msg;
  msg.RequestID = requestID;
  return opts_.MQTT->Publish(topic("/session-lost"), relay::Encode(msg));
}

void Daemon::Kick() {
  std::unique_lock<std::mutex> lk(mu_);
  if (kicked_) {
    lk.unlock();
    abortInflight();
    opts_.MQTT->StopTransport();
    signalExit();
    return;
  }
  kicked_ = true;
  std::string id = busy_ ? requestID_ : "";
  lk.unlock();
  abortInflight();
  (void)publishSessionLost(id);
  opts_.MQTT->StopTransport();
  signalExit();
}

void Daemon::publishEnd(const relay::Instruction& in, int exitCode, const std::string& message) {
  std::string t = topic("/resp/" + in.RequestID);
  relay::Chunk c;
  c.V = 1;
  c.RequestID = in.RequestID;
  c.Seq = 0;
  c.Type = "stderr";
  c.Data = message + "\n";
  (void)opts_.MQTT->Publish(t, relay::Encode(c));
  c.Seq = 1;
  c.Type = "end";
  c.Data.clear();
  c.Final = true;
  c.ExitCode = exitCode;
  (void)opts_.MQTT->Publish(t, relay::Encode(c));
}

}  // namespace cmd::daemon

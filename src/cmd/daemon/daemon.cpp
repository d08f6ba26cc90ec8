#include "cmd/daemon/daemon.h"

#include "cmd/daemon/admission.h"
#include "internal/sys/process.h"
#include "internal/text/format.h"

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

void Daemon::log(const std::string& line) {
  if (opts_.Log) opts_.Log(line);
}

void Daemon::queueAnswer(std::string requestID, int exitCode, std::string message) {
  auto self = shared_from_this();
  relay::Instruction answer;
  answer.RequestID = std::move(requestID);
  taskStarted();
  // The answer needs only the request id: a queue of them stays small.
  if (answerer_.Post([self, answer, exitCode, message = std::move(message)] {
        self->publishEnd(answer, exitCode, message);
        self->taskEnded();
      })) {
    return;
  }
  taskEnded();
  log(base::Format("⚠ 指令 %s 未获应答：已有 %d 个应答在排队\n", ShownID(answer.RequestID), kMaxPendingAnswers));
}

void Daemon::HandleInstruction(const std::string& payload) {
  if (isKicked()) return;
  // Without its tasks the daemon can neither run nor answer (Run starts them
  // before it connects, so this is only a daemon used on its own).
  if (base::Error err = Start()) {
    log(base::Format("⚠ 已忽略指令：%v\n", err));
    return;
  }
  // Too large to run: refused before anything is built from it.
  if (payload.size() > kMaxInstructionBytes) {
    std::optional<std::string> id = PeekRequestID(payload);
    if (id && !CheckRequestID(*id)) return queueAnswer(std::move(*id), 2, TooLargeMessage(payload.size()));
    log(base::Format("⚠ 已忽略 %d 字节的指令（上限 %d 字节），且读不出可用的 request_id\n", payload.size(),
                     kMaxInstructionBytes));
    return;
  }
  auto in = relay::DecodeInstruction(payload);
  if (!in) {
    log(base::Format("⚠ 已忽略无法解析的指令（%d 字节）：%v\n", payload.size(), in.error()));
    return;
  }
  // An id that cannot name the /resp topic cannot be answered.
  if (base::Error bad = CheckRequestID(in->RequestID)) {
    log(base::Format("⚠ 已忽略指令 %s：%v\n", ShownID(in->RequestID), bad));
    return;
  }
  auto [claimed, run] = claim(*in);
  if (claimed == Claim::Kicked) return;
  if (claimed == Claim::Busy) return queueAnswer(std::move(in->RequestID), 1, kBusyMessage);
  // This is the connection's own task, which also brings the acknowledgements
  // publishing waits for: the work goes to the daemon's tasks.
  auto self = shared_from_this();
  taskStarted();
  if (runner_.Post([self, run = run] {
        self->execute(run);
        self->taskEnded();
      })) {
    return;
  }
  taskEnded();
  finish(*run);
  log(base::Format("⚠ 指令 %s 未运行：没有可用的任务\n", ShownID(in->RequestID)));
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

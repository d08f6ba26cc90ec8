#include "cmd/daemon/daemon.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "internal/base/process.h"
#include "internal/relay/argv.h"
#include "internal/relay/terminal_flag.h"

namespace cmd::daemon {

// One relayed run: its instruction, the publisher's sequence counter and lock,
// and the events the run waits for.
struct Daemon::Run {
  relay::Instruction in;

  std::mutex pubMu;  // the publisher's own lock
  std::int64_t seq = 0;

  std::mutex evMu;
  std::condition_variable evCv;
  base::Context ctx;
  bool activity = false;  // a line was read since the last look (capacity 1)
  bool idleFired = false;
  std::uint64_t idleGen = 0;
  std::optional<base::Error> result;  // the child's end

  void notify() {
    { std::lock_guard<std::mutex> lk(evMu); }
    evCv.notify_all();
  }
};

namespace {

std::string stripCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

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

void Daemon::HandleInstruction(const std::string& payload) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (kicked_) return;
  }
  auto in = relay::DecodeInstruction(payload);
  if (!in) return;
  taskStarted();
  std::thread([self = shared_from_this(), in = std::move(*in)] {
    self->runInstruction(in);
    self->taskEnded();
  }).detach();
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

void Daemon::failInflightOnLoss() {
  std::string id;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (busy_) id = requestID_;
  }
  abortInflight();
  (void)publishSessionLost(id);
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

void Daemon::publishChunk(Run& run, const std::string& type, const std::string& data, bool final,
                          std::optional<std::int64_t> exitCode) {
  std::string t;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (kicked_ && !final) return;
    t = "plovex/" + machine_ + "/resp/" + run.in.RequestID;
  }
  // Numbered and published under the run's own lock, so the chunks of both
  // streams leave in sequence order.
  std::lock_guard<std::mutex> lk(run.pubMu);
  relay::Chunk c;
  c.V = 1;
  c.RequestID = run.in.RequestID;
  c.Seq = run.seq++;
  c.Type = type;
  c.Data = data;
  c.Final = final;
  c.ExitCode = exitCode;
  (void)opts_.MQTT->Publish(t, relay::Encode(c));
}

void Daemon::readStream(const std::shared_ptr<Run>& run, int fd, const std::string& type) {
  std::string buf;
  buf.reserve(64 * 1024);
  size_t scanFrom = 0;
  char tmp[64 * 1024];
  auto emit = [&](std::string_view line) {
    {
      std::lock_guard<std::mutex> lk(run->evMu);
      run->activity = true;
    }
    run->evCv.notify_all();
    publishChunk(*run, type, stripCR(line) + "\n", false, std::nullopt);
  };
  while (true) {
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(tmp, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buf.find('\n', scanFrom)) != std::string::npos; scanFrom = start) {
      if (nl - start > kMaxLineBytes) return;  // too long: this reader ends
      emit(std::string_view(buf).substr(start, nl - start));
      start = nl + 1;
    }
    buf.erase(0, start);
    scanFrom = buf.size();
    if (buf.size() > kMaxLineBytes) return;
  }
  if (!buf.empty()) emit(buf);
}

void Daemon::runInstruction(const relay::Instruction& in) {
  auto run = std::make_shared<Run>();
  run->in = in;
  auto withCause = base::Context::WithCancelCause(base::Context::Background());
  base::Context ctx = std::move(withCause.first);
  auto cancelCause = std::move(withCause.second);
  run->ctx = ctx;
  {
    std::unique_lock<std::mutex> lk(mu_);
    if (kicked_) return;
    if (busy_) {
      lk.unlock();
      publishEnd(in, 1, kBusyMessage);
      return;
    }
    busy_ = true;
    requestID_ = in.RequestID;
    cancel_ = [cancelCause, run] {
      cancelCause(base::Context::Canceled());
      run->notify();
    };
  }
  auto deadline = opts_.Clock->AfterFunc(opts_.MaxDuration, [cancelCause, run] {
    cancelCause(base::Context::DeadlineExceeded());
    run->notify();
  });
  std::unique_ptr<base::Clock::Timer> idle;
  auto finish = [&, cancelCause = cancelCause] {
    if (idle) idle->Stop();
    deadline->Stop();
    cancelCause(base::Context::Canceled());
    std::lock_guard<std::mutex> lk(mu_);
    busy_ = false;
    requestID_.clear();
    cancel_ = nullptr;
    kill_ = nullptr;
  };

  std::vector<std::string> argv = relay::StripTerminalFlags(in.Argv);
  if (base::Error err = relay::ValidateInstructionArgv(argv)) {
    publishEnd(in, 2, err.message());
    finish();
    return;
  }
  std::vector<std::string> env = opts_.Environ();
  // The child knows it runs a relayed instruction (its jq sees no environment).
  base::process::UnsetEnv(env, relay::kRelayedRunVar);
  env.push_back(std::string(relay::kRelayedRunVar) + "=1");
  // An earlier PLOVEX_RELAY would win over an appended one in the child.
  base::process::UnsetEnv(env, "PLOVEX_RELAY");
  env.push_back("PLOVEX_RELAY=0");

  auto started = opts_.Exec(ctx, argv, env);
  if (!started) {
    publishEnd(in, 1, started.error().message());
    finish();
    return;
  }
  Proc proc = std::move(*started);
  {
    std::unique_lock<std::mutex> lk(mu_);
    if (kicked_) {
      lk.unlock();
      (void)proc.Kill();
      (void)proc.Wait();
      if (proc.Close) proc.Close();
      finish();
      return;
    }
    kill_ = proc.Kill;
  }

  auto startIdle = [&] {
    std::uint64_t gen;
    {
      std::lock_guard<std::mutex> lk(run->evMu);
      run->idleFired = false;
      gen = ++run->idleGen;
    }
    idle = opts_.Clock->AfterFunc(opts_.IdleTimeout, [run, gen] {
      {
        std::lock_guard<std::mutex> lk(run->evMu);
        if (run->idleGen == gen) run->idleFired = true;
      }
      run->evCv.notify_all();
    });
  };
  startIdle();

  std::thread waiter([run, wait = proc.Wait] {
    base::Error res = wait();
    {
      std::lock_guard<std::mutex> lk(run->evMu);
      run->result = res;
    }
    run->evCv.notify_all();
  });
  std::thread outReader([this, run, fd = proc.Stdout] { readStream(run, fd, "stdout"); });
  std::thread errReader([this, run, fd = proc.Stderr] { readStream(run, fd, "stderr"); });

  base::Error runErr;
  while (true) {
    std::unique_lock<std::mutex> lk(run->evMu);
    run->evCv.wait(lk, [&] { return ctx.Done() || run->idleFired || run->activity || run->result.has_value(); });
    if (ctx.Done()) {
      lk.unlock();
      (void)proc.Kill();
      runErr = ctx.Err();
      break;
    }
    if (run->idleFired) {
      lk.unlock();
      (void)proc.Kill();
      runErr = base::Error::New("idle timeout");
      break;
    }
    if (run->activity) {
      run->activity = false;
      lk.unlock();
      idle->Stop();
      startIdle();
      continue;
    }
    runErr = *run->result;
    break;
  }

  outReader.join();
  errReader.join();
  publishChunk(*run, "end", "", true, exitCodeOf(runErr));
  waiter.join();
  if (proc.Close) proc.Close();
  finish();
}

}  // namespace cmd::daemon

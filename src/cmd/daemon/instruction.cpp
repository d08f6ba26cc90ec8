// One relayed run: from a claimed instruction to its closing chunk.
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "cmd/daemon/daemon.h"
#include "cmd/daemon/run_state.h"
#include "internal/text/format.h"
#include "internal/sys/process.h"
#include "internal/relay/argv.h"
#include "internal/relay/terminal_flag.h"

namespace cmd::daemon {
namespace {

std::string stripCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::pair<Daemon::Claim, std::shared_ptr<Daemon::Run>> Daemon::claim(const relay::Instruction& in) {
  std::lock_guard<std::mutex> lk(mu_);
  if (kicked_) return {Claim::Kicked, nullptr};
  if (busy_) return {Claim::Busy, nullptr};
  auto run = std::make_shared<Run>();
  run->in = in;
  auto withCause = base::Context::WithCancelCause(base::Context::Background());
  run->ctx = std::move(withCause.first);
  run->cancelCause = std::move(withCause.second);
  run->clock = opts_.Clock;
  run->idleSpan = opts_.IdleTimeout;
  busy_ = true;
  requestID_ = in.RequestID;
  inflight_ = run;
  // Cancelled (by its caller, a loss or a kick): the output still buffered
  // is not worth sending to a caller that has gone.
  cancel_ = [run] {
    run->quiet = true;
    run->cancelCause(base::Context::Canceled());
    run->notify();
  };
  return {Claim::Taken, run};
}

void Daemon::finish(Run& run) {
  std::unique_ptr<base::Clock::Timer> deadline, idle;
  {
    std::lock_guard<std::mutex> lk(run.timerMu);
    run.stopped = true;
    deadline = std::move(run.deadline);
    idle = std::move(run.idle);
  }
  if (deadline) deadline->Stop();
  if (idle) idle->Stop();
  run.cancelCause(base::Context::Canceled());
  std::lock_guard<std::mutex> lk(mu_);
  busy_ = false;
  requestID_.clear();
  cancel_ = nullptr;
  kill_ = nullptr;
  inflight_.reset();
}

void Daemon::runInstruction(const relay::Instruction& in) {
  auto [claimed, run] = claim(in);
  if (claimed == Claim::Kicked) return;
  if (claimed == Claim::Busy) return publishEnd(in, 1, kBusyMessage);
  execute(run);
}

void Daemon::publishChunk(Run& run, const std::string& type, const std::string& data, bool final,
                          std::optional<std::int64_t> exitCode) {
  std::string t;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (kicked_ && !final) return;
    t = "plovex/" + machine_ + "/resp/" + run.in.RequestID;
  }
  // Numbered and handed to the connection under the run's own lock, so the
  // chunks of both streams leave in sequence order. Several are in flight at
  // once; the closing chunk leaves only once every earlier one is
  // acknowledged.
  std::lock_guard<std::mutex> lk(run.pubMu);
  // A cancelled or lost run sends nothing more but its end (a dropped chunk
  // takes no number); an end already sent ends the run's chunks.
  if ((!final && run.quiet) || run.endSent) return;
  relay::Chunk c;
  c.V = 1;
  c.RequestID = run.in.RequestID;
  c.Seq = run.seq++;
  c.Type = type;
  c.Data = data;
  c.Final = final;
  c.ExitCode = exitCode;
  if (!final) {
    (void)opts_.MQTT->PublishPipelined(t, relay::Encode(c));
    return;
  }
  (void)opts_.MQTT->Flush();
  if (!opts_.MQTT->Publish(t, relay::Encode(c))) run.endSent = true;
}

void Daemon::readStream(const std::shared_ptr<Run>& run, int fd, const std::string& type) {
  std::string buf;  // the start of a line whose end has not been read yet
  buf.reserve(64 * 1024);
  bool dropping = false;  // inside a cut line: its rest is read and dropped
  char tmp[64 * 1024];
  auto emit = [&](std::string_view line) {
    run->touch();
    publishChunk(*run, type, stripCR(line) + "\n", false, std::nullopt);
  };
  auto cutLine = [&] {
    run->touch();
    {
      std::lock_guard<std::mutex> lk(run->evMu);
      run->cut = true;
    }
    publishChunk(*run, "stderr",
                 base::Format("%s line longer than %d bytes was cut: the output is incomplete\n", type, kMaxLineBytes),
                 false, std::nullopt);
  };
  while (true) {
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view data(tmp, static_cast<size_t>(n));
    while (!data.empty()) {
      size_t nl = data.find('\n');
      if (dropping) {
        if (nl == std::string_view::npos) break;
        dropping = false;
      } else if (nl == std::string_view::npos) {
        buf.append(data);
        if (buf.size() > kMaxLineBytes) {
          cutLine();
          buf.clear();
          dropping = true;
        }
        break;
      } else if (buf.size() + nl > kMaxLineBytes) {
        cutLine();
        buf.clear();
      } else if (buf.empty()) {
        emit(data.substr(0, nl));
      } else {
        buf.append(data.substr(0, nl));
        emit(buf);
        buf.clear();
      }
      data.remove_prefix(nl + 1);
    }
  }
  if (!buf.empty()) emit(buf);  // the last line needs no "\n"
}

void Daemon::execute(const std::shared_ptr<Run>& run) {
  const relay::Instruction& in = run->in;
  auto deadline = startTimer(*opts_.Clock, opts_.MaxDuration, [weak = std::weak_ptr<Run>(run)] {
    if (auto r = weak.lock()) {
      r->cancelCause(base::Context::DeadlineExceeded());
      r->notify();
    }
  });
  if (!deadline) {
    publishEnd(in, 1, deadline.error().message());
    return finish(*run);
  }
  {
    std::lock_guard<std::mutex> lk(run->timerMu);
    run->deadline = std::move(*deadline);
  }

  std::vector<std::string> argv = relay::StripTerminalFlags(in.Argv);
  if (base::Error err = relay::ValidateInstructionArgv(argv)) {
    publishEnd(in, 2, err.message());
    return finish(*run);
  }
  // The tasks that watch the child (started before anything can need them).
  if (base::Error err = Start()) {
    publishEnd(in, 1, err.message());
    return finish(*run);
  }
  std::vector<std::string> env = opts_.Environ();
  // The child knows it runs a relayed instruction (its jq sees no environment).
  base::process::UnsetEnv(env, relay::kRelayedRunVar);
  env.push_back(std::string(relay::kRelayedRunVar) + "=1");
  // An earlier PLOVEX_RELAY would win over an appended one in the child.
  base::process::UnsetEnv(env, "PLOVEX_RELAY");
  env.push_back("PLOVEX_RELAY=0");

  auto started = opts_.Exec(run->ctx, argv, env);
  if (!started) {
    publishEnd(in, 1, started.error().message());
    return finish(*run);
  }
  Proc proc = std::move(*started);
  {
    std::unique_lock<std::mutex> lk(mu_);
    if (kicked_) {
      lk.unlock();
      (void)proc.Kill();
      (void)proc.Wait();
      if (proc.Close) proc.Close();
      return finish(*run);
    }
    kill_ = proc.Kill;
  }

  run->touch();
  run->armIdle(opts_.IdleTimeout);
  // The three watchers run on the daemon's own tasks, which serve one run at
  // a time and so are always free here. Should one not take the job, the
  // child is ended and the job done right here (it then ends at once).
  bool lostTask = false;
  auto watch = [&](Worker& w, const std::function<void()>& job) {
    if (w.Post(job)) return;
    (void)proc.Kill();
    lostTask = true;
    job();
  };
  watch(waiter_, [run, wait = proc.Wait] {
    base::Error res = wait();
    {
      std::lock_guard<std::mutex> lk(run->evMu);
      run->result = res;
    }
    run->evCv.notify_all();
    run->waitDone.Close();
  });
  watch(outReader_, [this, run, fd = proc.Stdout] {
    readStream(run, fd, "stdout");
    run->outDone.Close();
  });
  watch(errReader_, [this, run, fd = proc.Stderr] {
    readStream(run, fd, "stderr");
    run->errDone.Close();
  });

  base::Error runErr;
  base::Error taskErr;
  bool childEnded = false;
  {
    std::unique_lock<std::mutex> lk(run->evMu);
    run->evCv.wait(lk, [&] { return run->ctx.Done() || run->idleFired || run->taskErr || run->result.has_value(); });
    if (run->ctx.Done()) {
      runErr = run->ctx.Err();
    } else if (run->idleFired) {
      runErr = base::Error::New("idle timeout");
    } else if (run->taskErr) {
      runErr = taskErr = run->taskErr;
    } else {
      runErr = *run->result;
      childEnded = true;
    }
  }
  if (lostTask && !taskErr) runErr = taskErr = base::Error::New("no task left to watch the run");
  if (!childEnded) (void)proc.Kill();

  run->outDone.Wait();
  run->errDone.Wait();
  if (taskErr) publishChunk(*run, "stderr", taskErr.message() + "\n", false, std::nullopt);
  int code = exitCodeOf(runErr);
  bool cut = false;
  {
    std::lock_guard<std::mutex> lk(run->evMu);
    cut = run->cut;
  }
  if (cut && code == 0) code = 1;  // cut output is never a success
  // A lost run's end goes out on the next connection (publishLostRuns).
  if (!run->lost) publishChunk(*run, "end", "", true, code);
  run->waitDone.Wait();
  if (proc.Close) proc.Close();
  finish(*run);
}

}  // namespace cmd::daemon

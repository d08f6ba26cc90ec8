// jq filtering through libjq.
//
// libjq 1.6 aborts the process on some expressions (assertions in slicing and
// date conversion, memory exhaustion). So that no expression can take the
// program down, the engine runs in a forked child that sends its results back
// over a pipe; the parent parses and writes them. The child's standard error,
// where the C library prints a failed assertion, comes back over a second
// pipe: passed on when the engine ends normally (jq's `stderr` writes there),
// held back when it dies, which becomes an ordinary "jq error" saying what
// failed. The child's address space is capped, so a runaway expression ends
// in "cannot allocate memory" instead of taking the machine's memory.
//
// A relayed run's filter comes from a remote caller: its child is also cut
// off from the filesystem before it compiles the filter (jq_sandbox.h), gets
// an empty environment, a smaller memory cap, and a CPU limit, and the
// parent kills it once the time limit passes on the run's clock.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <exception>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "internal/dynlib/dynlib.h"
#include "internal/text/format.h"
#include "internal/json/json.h"
#include "internal/sys/process.h"
#include "internal/text/utf8.h"
#include "internal/build/build_config.h"
#include "internal/output/envelope.h"
#include "internal/output/format.h"
#include "internal/output/jq_sandbox.h"
#include "internal/output/jq_value.h"

#if defined(__SANITIZE_ADDRESS__)
#define PLOVEX_JQ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLOVEX_JQ_ASAN 1
#endif
#endif

namespace output {

namespace {

// Frames the child sends: one tag byte, an 8-byte length, the payload.
enum : char {
  kResult = 'R',        // one result as compact JSON text
  kRunError = 'E',      // a failing result: the cause's message
  kCompileError = 'C',  // the expression did not compile: the messages
  kDone = 'D',          // results exhausted (or halted without error)
};
constexpr std::size_t kFrameHeader = 1 + sizeof(std::uint64_t);

constexpr std::string_view kNoMemory = "cannot allocate memory";
// The engine's own standard error kept for passing on (jq's `stderr`); more is dropped.
constexpr std::size_t kMaxEngineStderr = 1 << 20;

// Placed before the expression, on the same line so positions in messages
// stay where they were. libjq 1.6 treats `error(null)` like `empty`, so a
// failure would pass for success; these make it raise "null (null)".
constexpr std::string_view kPrelude =
    "def _plovex_error: error; "
    "def error: if . == null then \"null (null)\" else . end | _plovex_error; "
    "def error(f): f | error; ";

bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// The value the engine runs over: a tree or a document's value, read in
// the child straight into the engine's own values.
struct Input {
  const base::Json* tree = nullptr;
  const base::JsonRef* doc = nullptr;
  jv Make(int maxDepth) const {
    return doc != nullptr ? jqvalue::FromJson(*doc, maxDepth) : jqvalue::FromJson(*tree, maxDepth);
  }
};

// ---- child side ----

class FrameSink {
 public:
  explicit FrameSink(int fd) : fd_(fd) {}
  void Send(char tag, std::string_view payload) {
    buf_ += tag;
    std::uint64_t n = payload.size();
    buf_.append(reinterpret_cast<const char*>(&n), sizeof n);
    buf_.append(payload);
    if (buf_.size() >= 64 * 1024) Flush();
  }
  void Flush() {
    if (!writeAll(fd_, buf_.data(), buf_.size())) ::_exit(3);
    buf_.clear();
  }
  // Writes what is pending from a signal handler (no allocation, nothing cleared).
  void FlushFromSignal() { (void)writeAll(fd_, buf_.data(), buf_.size()); }
  // Sends what is pending and the out-of-memory failure without allocating, and ends the child.
  [[noreturn]] void FailNoMemory() {
    Flush();
    char frame[kFrameHeader + kNoMemory.size()];
    frame[0] = kRunError;
    std::uint64_t n = kNoMemory.size();
    std::memcpy(frame + 1, &n, sizeof n);
    std::memcpy(frame + kFrameHeader, kNoMemory.data(), kNoMemory.size());
    (void)writeAll(fd_, frame, sizeof frame);
    ::_exit(0);
  }

 private:
  int fd_;
  std::string buf_;
};

struct ChildContext {
  FrameSink* sink;
  int debugFd;  // the user's standard error, for `debug`
  std::vector<std::string> compileErrors;
};

// The bytes of a jv string (which may hold NUL); consumes it.
std::string takeString(jv s) {
  std::string out(jv_string_value(s), static_cast<std::size_t>(jv_string_length_bytes(jv_copy(s))));
  jv_free(s);
  return out;
}

// jq's text for a message value: strings as they are, anything else as JSON.
std::string messageText(jv msg) {
  if (jv_get_kind(msg) == JV_KIND_STRING) return takeString(msg);
  return takeString(jv_dump_string(msg, 0));
}

void collectCompileError(void* data, jv msg) {
  auto* ctx = static_cast<ChildContext*>(data);
  try {
    std::string text = messageText(msg);
    constexpr std::string_view kPrefix = "jq: error: ";
    if (text.starts_with(kPrefix)) {
      text.erase(0, kPrefix.size());
    } else if (text.starts_with("jq: ") && text.find(" compile error") != std::string::npos) {
      return;  // the closing "jq: N compile errors" summary
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    ctx->compileErrors.push_back(std::move(text));
  } catch (const std::bad_alloc&) {
    ctx->sink->FailNoMemory();
  }
}

void printDebug(void* data, jv msg) {
  auto* ctx = static_cast<ChildContext*>(data);
  try {
    // Like the jq command: ["DEBUG:",value] on the error stream.
    jv line = jv_array_append(jv_array_append(jv_array(), jv_string("DEBUG:")), msg);
    std::string text = takeString(jv_dump_string(line, 0)) + "\n";
    (void)writeAll(ctx->debugFd, text.data(), text.size());
  } catch (const std::bad_alloc&) {
    ctx->sink->FailNoMemory();
  }
}

jv noInput(jq_state*, void*) { return jv_invalid(); }

// The child's one sink, for the out-of-memory and abort handlers.
FrameSink* childSink = nullptr;

// libjq calls this when an allocation fails (and aborts if it returns).
// libjq 1.6 does not hand back the data pointer it was given, so the sink is
// found through childSink.
void outOfMemory(void*) {
  if (childSink != nullptr) childSink->FailNoMemory();
}

// When libjq aborts (a failed assertion), the results still buffered go out
// first: results before a failure stay written.
void flushOnAbort(int) {
  FrameSink* sink = childSink;
  childSink = nullptr;
  if (sink != nullptr) sink->FlushFromSignal();
}

// Caps the child's address space at what it has now plus `budget` bytes, so
// an allocation past it fails instead of growing without end. Not under
// AddressSanitizer, which reserves terabytes up front.
void capAddressSpace([[maybe_unused]] std::uint64_t budget) {
#if defined(__linux__) && !defined(PLOVEX_JQ_ASAN)
  if (budget == 0) return;
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[128];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return;
  buf[n] = '\0';
  std::uint64_t mapped = std::strtoull(buf, nullptr, 10) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  struct rlimit rl;
  if (::getrlimit(RLIMIT_AS, &rl) != 0) return;
  rlim_t want = static_cast<rlim_t>(mapped + budget);
  if (rl.rlim_max != RLIM_INFINITY && want > rl.rlim_max) want = rl.rlim_max;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur <= want) return;  // already tighter
  rl.rlim_cur = want;
  (void)::setrlimit(RLIMIT_AS, &rl);
#endif
}

jq_state* newEngine(ChildContext& ctx) {
  jq_state* jq = jq_init();
  if (jq == nullptr) return nullptr;
  jq_set_nomem_handler(jq, outOfMemory, nullptr);
  jq_set_input_cb(jq, noInput, nullptr);
  jq_set_debug_cb(jq, printDebug, &ctx);
  jq_set_error_cb(jq, collectCompileError, &ctx);
  // No module search path: `import` fails cleanly instead of tripping an assertion.
  jq_set_attr(jq, jv_string("JQ_LIBRARY_PATH"), jv_array());
  return jq;
}

// Reading the input into the engine's values recurses once per nesting
// level; it runs on a thread of its own with room for the deepest input we
// accept in every build (sanitizers make each level's frame several times
// larger). Where that thread cannot start, it runs here.
jv makeInput(const Input& input, int maxDepth) {
  struct Job {
    const Input* input;
    int maxDepth;
    jv out;
  } job{&input, maxDepth, jv_null()};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return input.Make(maxDepth);
  pthread_attr_setstacksize(&attr, std::size_t{64} << 20);
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->out = j->input->Make(j->maxDepth);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (made != 0) return input.Make(maxDepth);
  pthread_join(thread, nullptr);
  return job.out;
}

void runEngine(ChildContext& ctx, const Input& input, const std::string& expression) {
  FrameSink& sink = *ctx.sink;
  jq_state* jq = newEngine(ctx);
  if (jq == nullptr) {
    sink.Send(kCompileError, "cannot start the jq engine");
    return;
  }
  const std::string withPrelude = std::string(kPrelude) + expression;
  if (!jq_compile_args(jq, withPrelude.c_str(), jv_object())) {
    // Compile the expression alone, for messages that quote only what the
    // user wrote (and to run it as it is if only the prelude got in its way).
    jq_teardown(&jq);
    ctx.compileErrors.clear();
    jq = newEngine(ctx);
    if (jq == nullptr || !jq_compile_args(jq, expression.c_str(), jv_object())) {
      std::string msg = base::Join(ctx.compileErrors, "\n");
      sink.Send(kCompileError, msg.empty() ? std::string("compile failed") : msg);
      return;
    }
  }

  jv in = makeInput(input, base::kMaxJsonDepth);
  if (!jv_is_valid(in)) {
    sink.Send(kRunError, base::Format("input nested deeper than %d levels", base::kMaxJsonDepth));
    return;
  }
  jq_start(jq, in, 0);
  std::string text;
  for (;;) {
    jv r = jq_next(jq);
    if (jv_is_valid(r)) {
      text.clear();
      bool ok = jqvalue::AppendJson(text, r, base::kMaxJsonDepth);
      jv_free(r);
      if (!ok) {
        sink.Send(kRunError, base::Format("result nested deeper than %d levels", base::kMaxJsonDepth));
        return;
      }
      sink.Send(kResult, text);
      continue;
    }
    if (jq_halted(jq)) {
      jv_free(r);
      jv code = jq_get_exit_code(jq);
      bool failed = jv_is_valid(code) && !(jv_get_kind(code) == JV_KIND_NUMBER && jv_number_value(code) == 0);
      jv_free(code);
      jv msg = jq_get_error_message(jq);
      if (failed) {
        sink.Send(kRunError, jv_is_valid(msg) ? messageText(msg) : "halted");
      } else {
        jv_free(msg);
        sink.Send(kDone, "");
      }
      return;
    }
    if (jv_invalid_has_msg(jv_copy(r))) {
      sink.Send(kRunError, messageText(jv_invalid_get_msg(r)));
      return;
    }
    jv_free(r);
    sink.Send(kDone, "");
    return;
  }
}

// Caps the child's processor time (a backstop for the parent's time limit:
// SIGXCPU at `seconds`, SIGKILL a second later).
void capProcessorTime(std::uint64_t seconds) {
  struct rlimit rl;
  rl.rlim_cur = static_cast<rlim_t>(seconds);
  rl.rlim_max = static_cast<rlim_t>(seconds + 1);
  (void)::setrlimit(RLIMIT_CPU, &rl);
}

[[noreturn]] void runChild(int fd, int debugFd, const Input& input, const std::string& expression,
                          std::uint64_t memoryLimit, bool relayed, std::uint64_t cpuSeconds) {
  if (relayed) {
    // The engine reads `env` and `$ENV` from the environment of this child,
    // which runs nothing else.
    static char* none[] = {nullptr};
    environ = none;
    // Time zone data is read now: no file can be opened once sealed.
    ::tzset();
  }
  FrameSink sink(fd);
  ChildContext ctx{&sink, debugFd, {}};
  childSink = &sink;
  struct sigaction sa {};
  sa.sa_handler = flushOnAbort;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGABRT, &sa, nullptr);
  capAddressSpace(memoryLimit);
  if (relayed) {
    capProcessorTime(cpuSeconds);
    // Before anything of the filter is compiled: no module, data file or
    // later builtin can reach the terminal's files.
    if (auto sealed = jqsandbox::SealFilesystem(); !sealed) {
      sink.Send(kRunError, "cannot shut the filter off from this machine's files: " + sealed.error().message());
      sink.Flush();
      ::_exit(0);
    }
  }
  try {
    runEngine(ctx, input, expression);
  } catch (const std::bad_alloc&) {
    sink.FailNoMemory();
  }
  sink.Flush();
  ::_exit(0);
}

// ---- parent side ----

// "10s", or "1500ms" for a span that is not whole seconds.
std::string spanText(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return base::Format("%ds", ms / 1000);
  return base::Format("%dms", ms);
}

// "in stack_push (src/execute.c:164)" from the C library's
// "prog: src/execute.c:164: stack_push: Assertion `...' failed." line.
std::string failedCheck(const std::string& err) {
  auto at = err.rfind(": Assertion `");
  if (at == std::string::npos) return "";
  auto lineStart = err.rfind('\n', at);
  std::string_view line(err.data() + (lineStart == std::string::npos ? 0 : lineStart + 1),
                        at - (lineStart == std::string::npos ? 0 : lineStart + 1));
  auto fnAt = line.rfind(": ");
  if (fnAt == std::string_view::npos) return "";
  std::string_view fn = line.substr(fnAt + 2);
  std::string_view where = line.substr(0, fnAt);
  if (auto p = where.find(": "); p != std::string_view::npos) where.remove_prefix(p + 2);  // the program name
  if (fn.size() > 100 || where.size() > 200) return "";
  return base::Format("in %s (%s)", fn, where);
}

base::Error childFailure(const base::process::ExitStatus& status, const std::string& err) {
  std::string what;
  if (err.find(kNoMemory) != std::string::npos || err.find("bad_alloc") != std::string::npos) {
    what = kNoMemory;
  } else if (std::string check = failedCheck(err); !check.empty()) {
    what = "the jq engine failed an internal check " + check;
  } else if (status.signal != 0) {
    what = base::Format("the jq engine stopped on signal %d", status.signal);
  } else {
    what = "the jq engine stopped unexpectedly";
  }
  return base::Errorf("jq error: %w", base::Error::New(what));
}

// Reads what is there from fd into out (at most `room` bytes kept); false at
// the end of the stream or on a read failure.
bool readSome(int fd, std::string& out, std::size_t room) {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t k = ::read(fd, chunk, sizeof chunk);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    out.append(chunk, std::min(static_cast<std::size_t>(k), room));
    return true;
  }
}

base::Error filterJQ(base::Writer& w, const Input& v, std::string_view expression, std::uint64_t memoryLimit,
                     const JqEnv& env) {
  std::string expr(expression);
  if (expr.find('\0') != std::string::npos) {
    return base::Errorf("invalid jq expression: %w", base::Error::New("expression contains a NUL byte"));
  }
  if (env.Relayed) {
    if (base::Error refused = jqsandbox::RefuseModuleLoading(expr)) return base::Errorf("invalid jq expression: %w", refused);
  }
  const std::chrono::nanoseconds timeLimit =
      env.TimeLimit.count() > 0 ? env.TimeLimit : std::chrono::nanoseconds(kRelayedJqTimeLimit);
  const auto cpuSeconds =
      static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(timeLimit).count()) + 1;

  // Loaded here, before the fork: the child never calls the dynamic loader.
  if (base::Error e = base::dynlib::Jq().Load()) return base::Errorf("jq error: %w", e);
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    return base::Errorf("jq error: %w", base::Errorf("pipe: %s", std::strerror(errno)));
  }
  auto child = base::process::ForkCall([&](int fd) -> int {
    ::close(errPipe[0]);
    int debugFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::close(errPipe[1]);
    runChild(fd, debugFd, v, expr, memoryLimit, env.Relayed, cpuSeconds);
  });
  ::close(errPipe[1]);
  const int errFd = errPipe[0];
  if (!child) {
    ::close(errFd);
    return base::Errorf("jq error: %w", child.error());
  }
  base::process::Process& proc = **child;
  const int in = proc.StdoutFd();

  // A relayed filter is killed once its time is up. The kill and the reaping
  // below take turns on the state's lock, so a late timer never signals a
  // reaped pid; the state is shared with the timer, which may still run after
  // we return. Without a timer the processor-time cap still ends the child.
  struct KillState {
    std::mutex mu;
    bool reaped = false;
    bool timedOut = false;
  };
  auto killState = std::make_shared<KillState>();
  std::unique_ptr<base::Clock::Timer> timer;
  if (env.Relayed) {
    const std::shared_ptr<base::Clock> clock = env.Clock ? env.Clock : base::RealClock();
    try {
      timer = clock->AfterFunc(timeLimit, [killState, pid = proc.Pid()] {
        std::lock_guard<std::mutex> lk(killState->mu);
        if (killState->reaped) return;
        killState->timedOut = true;
        ::kill(pid, SIGKILL);
      });
    } catch (const std::exception&) {
      timer.reset();
    }
  }

  base::Error result;
  bool finished = false;     // the engine sent its last frame
  bool stop = false;         // we stop reading: a write failed or a result was unreadable
  bool writeFailed = false;
  bool resultsOpen = true;
  bool errOpen = true;
  std::string frames;
  std::size_t pos = 0;
  std::string engineErr;
  while ((resultsOpen || errOpen) && !stop) {
    struct pollfd fds[2];
    nfds_t nfds = 0;
    if (resultsOpen) fds[nfds++] = {in, POLLIN, 0};
    if (errOpen) fds[nfds++] = {errFd, POLLIN, 0};
    if (::poll(fds, nfds, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < nfds; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == errFd) {
        std::size_t room = kMaxEngineStderr - std::min(kMaxEngineStderr, engineErr.size());
        errOpen = readSome(errFd, engineErr, room);
        continue;
      }
      resultsOpen = readSome(in, frames, SIZE_MAX);
      while (!finished && frames.size() - pos >= kFrameHeader) {
        std::uint64_t n;
        std::memcpy(&n, frames.data() + pos + 1, sizeof n);
        if (frames.size() - pos - kFrameHeader < n) break;
        const char tag = frames[pos];
        std::string_view payload(frames.data() + pos + kFrameHeader, n);
        pos += kFrameHeader + n;
        if (tag == kResult) {
          base::Json value = base::Json::parse(payload, nullptr, false);
          if (value.is_discarded()) {
            result = base::Errorf("jq error: %w", base::Error::New("unreadable result from the jq engine"));
            finished = stop = true;
            break;
          }
          if (base::Error err = w.Write(EncodeJSON(value))) {
            result = err;
            writeFailed = stop = true;
            break;
          }
          continue;
        }
        finished = true;
        if (tag == kRunError) {
          result = base::Errorf("jq error: %w", base::Error::New(std::string(payload)));
        } else if (tag == kCompileError) {
          result = base::Errorf("invalid jq expression: %w", base::Error::New(std::string(payload)));
        }
      }
      if (stop) break;
      if (pos == frames.size()) {
        frames.clear();
        pos = 0;
      }
    }
  }
  if (stop || !finished) proc.Kill(SIGKILL);  // the engine may still be running
  proc.CloseStdout();
  ::close(errFd);
  if (timer) timer->Stop();
  base::Result<base::process::ExitStatus> status = base::Fail(base::Error::New("not waited"));
  bool timedOut = false;
  {
    std::lock_guard<std::mutex> lk(killState->mu);
    status = proc.Wait();
    killState->reaped = true;
    timedOut = killState->timedOut;
  }
  const base::process::ExitStatus st = status ? *status : base::process::ExitStatus{};

  if (writeFailed) return result;
  if (!finished && timedOut) {
    return base::Errorf("jq error: %w",
                        base::Errorf("the filter ran longer than %s and was stopped", spanText(timeLimit)));
  }
  if (!finished && st.signal == SIGXCPU) {
    return base::Errorf("jq error: %w", base::Error::New("the filter used up its processor time and was stopped"));
  }
  if (!finished) return childFailure(st, engineErr);
  // What the engine itself wrote to its error stream (jq's `stderr`) is passed
  // on when it ended normally.
  if (st.Exited() && !engineErr.empty()) (void)writeAll(STDERR_FILENO, engineErr.data(), engineErr.size());
  return result;
}

}  // namespace

namespace {
std::uint64_t memoryLimitFor(const JqEnv& env) {
  std::uint64_t memoryLimit = std::uint64_t{build::config::kJqMemoryLimitMB} << 20;
  if (env.Relayed && (memoryLimit == 0 || memoryLimit > kRelayedJqMemoryBytes)) memoryLimit = kRelayedJqMemoryBytes;
  return memoryLimit;
}
}  // namespace

base::Error FilterJQ(base::Writer& w, const base::Json& v, std::string_view expression, const JqEnv& env) {
  return FilterJQWithMemoryLimit(w, v, expression, memoryLimitFor(env), env);
}

base::Error FilterJQ(base::Writer& w, const base::JsonRef& v, std::string_view expression, const JqEnv& env) {
  return FilterJQWithMemoryLimit(w, v, expression, memoryLimitFor(env), env);
}

base::Error FilterJQWithMemoryLimit(base::Writer& w, const base::Json& v, std::string_view expression,
                                    std::uint64_t memoryLimit, const JqEnv& env) {
  return filterJQ(w, Input{.tree = &v}, expression, memoryLimit, env);
}

base::Error FilterJQWithMemoryLimit(base::Writer& w, const base::JsonRef& v, std::string_view expression,
                                    std::uint64_t memoryLimit, const JqEnv& env) {
  return filterJQ(w, Input{.doc = &v}, expression, memoryLimit, env);
}

}  // namespace output

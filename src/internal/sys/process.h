// Child processes: the one place that starts, waits for and signals them.
//
// `Spawn` starts a program with its argument list, environment, working
// directory, standard streams (inherited, /dev/null, a file, or a pipe to the
// parent), optionally on a new pseudo-terminal and in a new session. The
// returned `Process` owns the parent's ends of the pipes. Everything is
// result-valued; nothing here throws or exits.
//
// A `Spawner` is the seam: the real one starts processes, a fake (see
// FakeSpawner) lets unit tests play the child's part.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace base::process {

// How one standard stream of the child is connected.
struct Stdio {
  enum class Kind { Inherit, Null, Pipe, File };
  Kind kind = Kind::Inherit;
  std::string path;     // Kind::File: the file (opened for reading on stdin, else created)
  bool append = false;  // Kind::File on stdout/stderr: append instead of truncate
  int mode = 0600;      // Kind::File: mode of a created file

  static Stdio Inherit() { return {}; }
  static Stdio Null() { return {Kind::Null}; }
  static Stdio Pipe() { return {Kind::Pipe}; }
  static Stdio File(std::string p, bool append = false, int mode = 0600) {
    return {Kind::File, std::move(p), append, mode};
  }
};

struct SpawnOptions {
  // argv[0] is the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // The whole environment as "NAME=value"; nullopt inherits the parent's.
  std::optional<std::vector<std::string>> env;
  // Working directory; empty keeps the parent's.
  std::string dir;
  Stdio in = Stdio::Null();
  Stdio out = Stdio::Inherit();
  Stdio err = Stdio::Inherit();
  // Standard error goes where standard output goes (`err` is then ignored).
  bool errToOut = false;
  // Start the child in a new session (no controlling terminal of the parent).
  bool newSession = false;
  // Connect the standard streams to a new pseudo-terminal, which becomes the
  // child's controlling terminal (implies a new session); the parent reads
  // and writes it through Process::PtyFd. Streams given as Stdio::File still
  // go to their file; every other setting of in/out/err means the terminal.
  bool pty = false;
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // exit status when it exited, else -1
  int signal = 0;  // the signal that ended it, else 0
  bool Exited() const { return signal == 0 && code >= 0; }
  bool Success() const { return Exited() && code == 0; }
  // "exit status N" or "signal: NAME" (Go's wording).
  std::string String() const;
};

class Process {
 public:
  virtual ~Process() = default;
  virtual pid_t Pid() const = 0;
  // The parent's ends of piped streams (or the pty master); -1 when absent.
  // The Process owns them; Close* closes one early (e.g. stdin after writing).
  virtual int StdinFd() const = 0;
  virtual int StdoutFd() const = 0;
  virtual int StderrFd() const = 0;
  virtual int PtyFd() const = 0;
  virtual void CloseStdin() = 0;
  virtual void CloseStdout() = 0;
  virtual void CloseStderr() = 0;
  // Waits for the child to end (once; later calls return the same status).
  virtual Result<ExitStatus> Wait() = 0;
  // Sends a signal (to the whole process group when `group` and the child
  // leads one). Signalling a child that already ended is not an error.
  virtual Error Kill(int sig, bool group = false) = 0;
};

class Spawner {
 public:
  virtual ~Spawner() = default;
  virtual Result<std::unique_ptr<Process>> Spawn(const SpawnOptions& opts) = 0;
};

// The real spawner (posix_spawn; a pseudo-terminal is opened by the child after setsid).
std::shared_ptr<Spawner> SystemSpawner();

// Spawn with the system spawner.
Result<std::unique_ptr<Process>> Spawn(const SpawnOptions& opts);

// The result of a child run to its end with its output collected.
struct Output {
  std::string out;
  std::string err;
  ExitStatus status;
  bool timedOut = false;  // killed after `limit`
};

// Runs a child to its end: writes `input` to its standard input (when
// opts.in is a pipe), collects piped standard output and error, and kills it
// (SIGKILL) after `limit` of real time when the limit is not zero.
Result<Output> Run(Spawner& spawner, const SpawnOptions& opts, const std::string& input = {},
                   std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

// Runs `fn` in a forked copy of this process (no new program), for work that
// must not be able to take the caller down (a library that may crash or
// abort). `fn` gets the write end of a pipe whose read end is the returned
// Process's StdoutFd; the child ends with _exit(fn's result), is killed when
// its parent dies, and leaves no core file. `fn` runs in a copy of a possibly
// threaded program: it must not take locks other threads may have held.
Result<std::unique_ptr<Process>> ForkCall(const std::function<int(int outFd)>& fn);

// The running program's own executable path (from the OS).
Result<std::string> Executable();

// The current process environment as "NAME=value" entries.
std::vector<std::string> Environ();
// `env` with NAME set to value (replacing any earlier NAME).
void SetEnv(std::vector<std::string>& env, const std::string& name, const std::string& value);
// `env` without NAME.
void UnsetEnv(std::vector<std::string>& env, const std::string& name);

}  // namespace base::process

// Runs the built plovex-cli as a user would: arguments, environment, optional
// standard input; collects standard output, standard error and exit status.
#pragma once

#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

struct RunOptions {
  // Environment changes on top of the test's own environment; nullopt unsets.
  std::map<std::string, std::optional<std::string>> Env = {};
  // Text written to the program's standard input (then closed); nullopt: empty input.
  std::optional<std::string> Stdin = std::nullopt;
  // PLOVEX_CLI_CONFIG_DIR; empty: a new temporary directory for this run only.
  std::string ConfigDir = {};
  // Working directory; empty: the test's own.
  std::string Cwd = {};
  // The executable to run instead of the plovex-cli under test (RunCli only).
  std::string Binary = {};
  // The program is killed after this long (ExitCode is then -1).
  std::chrono::milliseconds Timeout{30000};
};

struct RunResult {
  std::string Stdout;
  std::string Stderr;
  int ExitCode = -1;  // the exit status; 128+signal when killed by a signal; -1 on timeout
};

// The path of the binary under test.
std::string BinaryPath();

// Runs the binary with `args` (without the program name). The environment
// always has PLOVEX_CLI_NO_UPDATE_CHECK=1 and PLOVEX_CLI_CONFIG_DIR set,
// unless `opts.Env` overrides them.
RunResult RunCli(const std::vector<std::string>& args, const RunOptions& opts = {});

// Runs any program (argv[0] looked up in PATH) the same way, without the
// plovex-cli environment defaults.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The whole file ("" when it cannot be read).
std::string ReadText(const std::string& path);

// The value after `label` up to the end of its word or line ("" when
// absent): what the emulator prints as "relay listening on URL".
std::string FieldAfter(const std::string& text, const std::string& label);

// A program left running, as in a terminal (a daemon, the emulator): one of
// its output streams is read as it comes, the other goes nowhere; at the end
// it gets `stopSignal` and is reaped.
class Running {
 public:
  struct Options {
    bool readStdout = false;  // read standard output instead of standard error
    int stopSignal = SIGKILL;
  };
  Running(std::vector<std::string> argv, std::vector<std::string> env, Options opts);
  Running(std::vector<std::string> argv, std::vector<std::string> env) : Running(std::move(argv), std::move(env), {}) {}
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Whether it started; why not when it did not.
  bool Started() const { return proc_ != nullptr; }
  const std::string& StartError() const { return startError_; }
  // Reads until the stream holds `text`; false when the stream ended or
  // `limit` passed first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The same, until the line that holds `text` has ended too.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // What has been read so far.
  const std::string& Output() const { return out_; }
  bool Alive() const;
  int Pid() const;
  // Waits for the program to end; its exit status (128+signal when killed),
  // -1 when it could not be waited for.
  int Wait();

 private:
  bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  struct Proc;
  std::unique_ptr<Proc> proc_;
  Options opts_;
  std::string startError_;
  std::string out_;
  bool reaped_ = false;
};

}  // namespace e2e

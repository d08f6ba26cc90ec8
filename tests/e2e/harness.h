// Runs the built plovex-cli as a user would: arguments, environment, optional
// standard input; collects standard output, standard error and exit status.
#pragma once

#include <chrono>
#include <map>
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

}  // namespace e2e

#include "e2e/harness.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "internal/base/process.h"

namespace e2e {

TempDir::TempDir() {
  char tmpl[] = "/tmp/plovex-e2e-XXXXXX";
  const char* p = ::mkdtemp(tmpl);
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& name) const { return path_ + "/" + name; }

std::string BinaryPath() { return PLOVEX_CLI_BINARY; }


namespace {

RunResult spawnAndCollect(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env, const RunOptions& opts) {
  namespace proc = base::process;
  std::vector<std::string> merged = proc::Environ();
  for (const auto& [k, v] : env) {
    if (v) {
      proc::SetEnv(merged, k, *v);
    } else {
      proc::UnsetEnv(merged, k);
    }
  }
  proc::SpawnOptions so{.argv = argv,
                        .env = std::move(merged),
                        .dir = opts.Cwd,
                        .in = proc::Stdio::Pipe(),
                        .out = proc::Stdio::Pipe(),
                        .err = proc::Stdio::Pipe()};
  ::signal(SIGPIPE, SIG_IGN);  // the tests' fakes write to sockets the program may have closed
  RunResult res;
  auto ran = proc::Run(*proc::SystemSpawner(), so, opts.Stdin.value_or(""), opts.Timeout);
  if (!ran) {
    res.Stderr = "harness: spawn failed: " + ran.error().message();
    return res;
  }
  res.Stdout = std::move(ran->out);
  res.Stderr = std::move(ran->err);
  if (ran->timedOut) {
    res.ExitCode = -1;
  } else if (ran->status.Exited()) {
    res.ExitCode = ran->status.code;
  } else {
    res.ExitCode = 128 + ran->status.signal;
  }
  return res;
}

}  // namespace

RunResult RunCli(const std::vector<std::string>& args, const RunOptions& opts) {
  std::unique_ptr<TempDir> ownConfig;
  std::string configDir = opts.ConfigDir;
  if (configDir.empty()) {
    ownConfig = std::make_unique<TempDir>();
    configDir = ownConfig->Path();
  }
  std::map<std::string, std::optional<std::string>> env = {
      {"PLOVEX_CLI_NO_UPDATE_CHECK", "1"},
      {"PLOVEX_CLI_CONFIG_DIR", configDir},
  };
  for (const auto& [k, v] : opts.Env) env[k] = v;
  std::vector<std::string> argv = {opts.Binary.empty() ? BinaryPath() : opts.Binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawnAndCollect(argv, env, opts);
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& opts) {
  return spawnAndCollect(argv, opts.Env, opts);
}

}  // namespace e2e

#include "e2e/harness.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "internal/sys/process.h"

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

struct Running::Proc {
  std::unique_ptr<base::process::Process> p;
};

Running::Running(std::vector<std::string> argv, std::vector<std::string> env, Options opts) : opts_(opts) {
  namespace proc = base::process;
  proc::SpawnOptions so;
  so.argv = std::move(argv);
  so.env = std::move(env);
  so.out = opts.readStdout ? proc::Stdio::Pipe() : proc::Stdio::Null();
  so.err = opts.readStdout ? proc::Stdio::Null() : proc::Stdio::Pipe();
  auto p = proc::Spawn(so);
  if (!p) {
    startError_ = p.error().message();
    return;
  }
  proc_ = std::make_unique<Proc>();
  proc_->p = std::move(*p);
}

Running::~Running() {
  if (!proc_ || reaped_) return;
  (void)proc_->p->Kill(opts_.stopSignal);
  (void)proc_->p->Wait();
}

bool Running::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  return readUntil([&] { return out_.find(text) != std::string::npos; }, limit);
}

bool Running::WaitForLine(const std::string& text, std::chrono::milliseconds limit) {
  return readUntil(
      [&] {
        size_t at = out_.find(text);
        return at != std::string::npos && out_.find('\n', at) != std::string::npos;
      },
      limit);
}

bool Running::readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (!proc_) return false;
  auto until = std::chrono::steady_clock::now() + limit;
  int fd = opts_.readStdout ? proc_->p->StdoutFd() : proc_->p->StderrFd();
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool Running::Alive() const {
  if (!proc_ || reaped_ || ::kill(proc_->p->Pid(), 0) != 0) return false;
  // A zombie still answers kill(0): its state letter says it ended.
  std::ifstream in("/proc/" + std::to_string(proc_->p->Pid()) + "/stat");
  std::string st((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = st.rfind(')');
  return close != std::string::npos && st.substr(close + 2, 1) != "Z";
}

int Running::Pid() const { return proc_ ? proc_->p->Pid() : -1; }

int Running::Wait() {
  if (!proc_ || reaped_) return -1;
  auto st = proc_->p->Wait();
  reaped_ = true;
  if (!st) return -1;
  return st->Exited() ? st->code : 128 + st->signal;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FieldAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  return text.substr(at, text.find_first_of(" \n", at) - at);
}

}  // namespace e2e

#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

extern char** environ;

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
  RunResult res;
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v) {
      merged[k] = *v;
    } else {
      merged.erase(k);
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : merged) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    res.Stderr = "harness: pipe failed";
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!opts.Cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.Cwd.c_str());
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    res.Stderr = std::string("harness: spawn failed: ") + std::strerror(rc);
    return res;
  }

  std::string input = opts.Stdin.value_or("");
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + opts.Timeout;
  int outFd = out[0], errFd = err[0];
  bool timedOut = false;
  ::signal(SIGPIPE, SIG_IGN);
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == outFd ? res.Stdout : res.Stderr).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(p.fd);
        (p.fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    res.ExitCode = -1;
  } else if (WIFEXITED(status)) {
    res.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.ExitCode = 128 + WTERMSIG(status);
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

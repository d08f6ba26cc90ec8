// Real children for the daemon's tests: the last word of a relayed command
// line is run as a shell script, with the environment the daemon gives it.
// Every start is recorded (command line, environment, pid, output pipe).
#pragma once

#include <signal.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/daemon/daemon.h"
#include "internal/sys/process.h"

namespace daemon_test {

class ShellExec {
 public:
  // The ExecFunc; a command line whose second word is "fail-to-start" fails.
  cmd::daemon::ExecFunc Func() {
    return [this](const base::Context&, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env) -> base::Result<cmd::daemon::Proc> {
      {
        std::lock_guard<std::mutex> lk(mu_);
        argvs_.push_back(argv);
        envs_.push_back(env);
      }
      if (argv.size() > 1 && argv[1] == "fail-to-start") return base::Fail(base::Error::New("exec format error"));
      base::process::SpawnOptions so;
      so.argv = {"/bin/sh", "-c", argv.back()};
      so.env = env;
      so.out = base::process::Stdio::Pipe();
      so.err = base::process::Stdio::Pipe();
      auto p = base::process::Spawn(so);
      if (!p) return base::Fail(p.error());
      std::shared_ptr<base::process::Process> child(std::move(*p));
      {
        std::lock_guard<std::mutex> lk(mu_);
        pids_.push_back(child->Pid());
        stdouts_.push_back(child->StdoutFd());
      }
      cmd::daemon::Proc proc;
      proc.Stdout = child->StdoutFd();
      proc.Stderr = child->StderrFd();
      proc.Close = [child] {
        child->CloseStdout();
        child->CloseStderr();
      };
      proc.Wait = [child]() -> base::Error {
        auto st = child->Wait();
        if (!st) return st.error();
        if (st->Success()) return {};
        return base::Error::WithPayload(st->String(), *st);
      };
      proc.Kill = [child] { return child->Kill(SIGKILL); };
      return proc;
    };
  }

  std::vector<std::vector<std::string>> Argvs() {
    std::lock_guard<std::mutex> lk(mu_);
    return argvs_;
  }
  std::vector<std::vector<std::string>> Envs() {
    std::lock_guard<std::mutex> lk(mu_);
    return envs_;
  }
  std::vector<pid_t> Pids() {
    std::lock_guard<std::mutex> lk(mu_);
    return pids_;
  }
  // The read end of the last child's standard output (-1 before any).
  int LastStdout() {
    std::lock_guard<std::mutex> lk(mu_);
    return stdouts_.empty() ? -1 : stdouts_.back();
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::string>> argvs_, envs_;
  std::vector<pid_t> pids_;
  std::vector<int> stdouts_;
};

}  // namespace daemon_test

#include "cmd/daemon/exec.h"

#include <signal.h>

#include "internal/auth/local_client.h"

namespace cmd::daemon {

base::Result<std::string> selfExecutable() {
  auto exe = base::process::Executable();
  if (!exe || exe->empty()) return base::Fail(base::Error::New("cannot find executable path"));
  return *exe;
}

base::Result<Proc> DefaultExec(const base::Context&, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env,
                               std::shared_ptr<base::process::Spawner> spawner) {
  auto exe = selfExecutable();
  if (!exe) return base::Fail(exe.error());
  if (!spawner) spawner = base::process::SystemSpawner();
  base::process::SpawnOptions opts;
  opts.argv.push_back(*exe);
  opts.argv.insert(opts.argv.end(), argv.begin(), argv.end());
  opts.env = env;
  opts.in = base::process::Stdio::Null();
  opts.out = base::process::Stdio::Pipe();
  opts.err = base::process::Stdio::Pipe();
  auto started = spawner->Spawn(opts);
  if (!started) return base::Fail(started.error());
  std::shared_ptr<base::process::Process> child(std::move(*started));
  Proc p;
  p.Stdout = child->StdoutFd();
  p.Stderr = child->StderrFd();
  p.Close = [child] {
    child->CloseStdout();
    child->CloseStderr();
  };
  p.Wait = [child]() -> base::Error {
    auto st = child->Wait();
    if (!st) return st.error();
    if (st->Success()) return {};
    return base::Error::WithPayload(st->String(), *st);
  };
  p.Kill = [child] { return child->Kill(SIGKILL); };
  return p;
}

base::Result<std::string> DefaultLoginState(const base::Context& ctx, const core::Env& env) {
  // Under the limit of every call to the desktop client's local services: one
  // that accepts and never answers must not hold the daemon forever.
  auto st = auth::CheckLocalLoginState(nullptr, env, ctx);
  if (!st) return base::Fail(st.error());
  return st->MachineString;
}

}  // namespace cmd::daemon

/*
 * Locates the setup script from the running executable's path and runs it through sh as a child
 * process, passing its output on while it runs. In runRefresh the order of spawning, draining the
 * pipes and then waiting matters: a child that fills a pipe nobody reads would block and never
 * exit.
 */
#include "cmd/env/fixpath.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "internal/text/format.h"
#include "internal/sys/process.h"

namespace cmd::env {

namespace fs = std::filesystem;

namespace {

// `p` made absolute against `workDir` (lexically, no links resolved).
base::Result<std::string> absolute(const std::string& p, const std::string& workDir) {
  // Only a relative path can fail, as it alone needs workDir. For example, "./scripts/a.sh" with
  // workDir "/opt/app" gives "/opt/app/scripts/a.sh".
  if (!p.empty() && p.front() == '/') return fs::path(p).lexically_normal().string();
  if (workDir.empty()) return base::Fail(base::Error::New("cannot determine working directory"));
  return (fs::path(workDir) / p).lexically_normal().string();
}

// fs::status follows links, so a link to a script counts and a dangling one does not. With the
// error_code overload a lookup failure reads as "no file" instead of throwing.
bool isFile(const std::string& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Copies the child's piped output and error to the writers until both close.
void pump(base::process::Process& proc, base::Writer& out, base::Writer& err) {
  struct pollfd fds[2] = {{proc.StdoutFd(), POLLIN, 0}, {proc.StderrFd(), POLLIN, 0}};
  base::Writer* sinks[2] = {&out, &err};
  int open = 2;
  char buf[8192];
  while (open > 0) {
    // The timeout of -1 waits without limit; EINTR only means that a signal arrived, so the poll
    // is repeated.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: after a hang-up, read still delivers the
      // remaining bytes and then 0, which marks the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // poll skips negative descriptors, so the finished stream drops out while the other is
        // still served.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (void)sinks[i]->Write(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
}

}  // namespace

base::Result<std::string> findSetupScript(const std::string& executable, const std::string& family,
                                          const std::string& workDir) {
  const std::string name = family == "windows" ? "setup-plovex-cli.ps1" : "setup-plovex-cli.sh";
  const fs::path dir = fs::path(executable).parent_path();
  // The order is the priority. For "/opt/app/bin/plovex-cli" the folders tried are
  // /opt/app/scripts, /opt/app/bin/scripts, scripts under workDir, and
  // /opt/app/share/plovex-cli/scripts.
  const std::string candidates[] = {
      (dir / ".." / "scripts" / name).lexically_normal().string(),
      (dir / "scripts" / name).lexically_normal().string(),
      (fs::path("scripts") / name).string(),
      // The package's own folder (/usr/bin/plovex-cli → /usr/share/plovex-cli/scripts).
      (dir / ".." / "share" / "plovex-cli" / "scripts" / name).lexically_normal().string(),
  };
  for (const std::string& c : candidates) {
    auto abs = absolute(c, workDir);
    if (!abs) {
      // Without a known working directory a relative candidate is only
      // looked at to report that it cannot be made absolute.
      if (isFile(c)) return base::Fail(abs.error());
      continue;
    }
    if (isFile(*abs)) return *abs;
  }
  return base::Fail(base::Errorf("未找到环境同步脚本 %s，请确认 CLI 安装包包含 scripts 目录", name));
}

namespace {

// The running executable as an absolute path, or the failure to place it.
base::Result<std::string> executablePath(const core::Env& env) {
  auto exe = base::process::Executable();
  // Both failures, no path reported and a relative path without a working directory, are gathered
  // here so that they share one outer message.
  base::Error cause;
  std::string path;
  if (!exe || exe->empty()) {
    cause = base::Error::New("cannot find executable path");
  } else {
    path = *exe;
    if (path.starts_with("./")) path = path.substr(2);
    auto abs = absolute(path, env.WorkDir);
    if (abs) path = *abs;
    else cause = abs.error();
  }
  if (cause) return base::Fail(base::Errorf("无法定位 plovex-cli 安装目录: %w", cause));
  return path;
}

}  // namespace

base::Result<std::string> findSetupScriptFromExecutable(const core::Env& env) {
  auto exe = executablePath(env);
  if (!exe) return exe;
  return findSetupScript(*exe, "unix", env.WorkDir);
}

base::Error runRefresh(const core::Env& env, base::Writer& out, base::Writer& err) {
  auto exe = executablePath(env);
  if (!exe) return exe.error();
  auto script = findSetupScript(*exe, "unix", env.WorkDir);
  if (!script) return script.error();
  base::process::SpawnOptions opts;
  // The script is told which folder to put on PATH: the one this program runs
  // from, wherever the script itself was found.
  opts.argv = {"sh", *script, fs::path(*exe).parent_path().string()};
  // With no input, a script that tries to read an answer meets end of input instead of waiting for
  // the user.
  opts.in = base::process::Stdio::Null();
  opts.out = base::process::Stdio::Pipe();
  opts.err = base::process::Stdio::Pipe();
  auto proc = base::process::Spawn(opts);
  if (!proc) return base::Errorf("刷新Plovex客户端 CLI 环境失败: %w", proc.error());
  pump(**proc, out, err);
  auto status = (*proc)->Wait();
  if (!status) return base::Errorf("刷新Plovex客户端 CLI 环境失败: %w", status.error());
  if (!status->Success()) {
    // The status travels as the error's payload beside its text, so it is not reduced to a string.
    base::Error exit = base::Error::WithPayload(status->String(), *status);
    return base::Errorf("刷新Plovex客户端 CLI 环境失败: %w", exit);
  }
  // A failure to write this closing line becomes the result, even though the script itself
  // succeeded.
  return out.Write("已完成 plovex CLI 环境同步\n");
}

std::unique_ptr<cmdutil::Command> NewCmdFixPath(cmdutil::Factory& f) {
  auto cmd = std::make_unique<cmdutil::Command>("fix-path", "同步 plovex CLI 并刷新用户 PATH");
  cmd->SetRun([&f](cmdutil::Command&, const std::vector<std::string>&) {
    return runRefresh(*f.Env, *f.IOStreams.Out, *f.IOStreams.ErrOut);
  });
  return cmd;
}

}  // namespace cmd::env

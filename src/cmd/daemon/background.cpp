#include "cmd/daemon/background.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cmd/daemon/exec.h"
#include "internal/text/format.h"
#include "internal/net/http.h"
#include "internal/sys/process.h"
#include "internal/output/errors.h"

namespace cmd::daemon {
namespace {

base::Error sysErr(const std::string& op, int e) { return base::Error::New(op + ": " + std::strerror(e)); }

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Listens on a free loopback port: the descriptor and "127.0.0.1:port".
base::Result<std::pair<int, std::string>> listenLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(sysErr("listen tcp 127.0.0.1:0", errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(sysErr("listen tcp 127.0.0.1:0", e));
  }
  return std::make_pair(fd, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
}

}  // namespace

std::vector<std::string> backgroundChildArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a == "--background" || a.rfind("--background=", 0) == 0) continue;
    out.push_back(a);
  }
  return out;
}

base::Result<std::pair<std::string, int>> openDaemonLog(const core::Env& env) {
  std::string dir = env.ConfigDir();
  std::error_code ec;
  bool made = std::filesystem::create_directories(dir, ec);
  if (ec) return base::Fail(output::Errorf(output::ErrType::Network, "创建日志目录失败: %v", base::Error::New(ec.message())));
  // Only a directory made here gets this mode: an existing one (the
  // configuration directory, 0700) keeps its own.
  if (made) ::chmod(dir.c_str(), 0755);
  std::string path = dir + "/daemon.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(output::Errorf(output::ErrType::Network, "打开 daemon 日志失败: %v", sysErr("open " + path, errno)));
  return std::make_pair(path, fd);
}

base::Result<std::string> readStatusLine(int conn, std::string* partial) {
  std::string line;
  char buf[4096];
  base::Error err;
  while (line.find('\n') == std::string::npos) {
    ssize_t n = ::read(conn, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = sysErr("read", errno);
      break;
    }
    if (n == 0) {
      err = base::Error::New("EOF");
      break;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(conn);
  if (size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl + 1);
  if (err) {
    if (partial) *partial = line;
    return base::Fail(err);
  }
  return line;
}

base::Result<DaemonStatus> readDaemonStatus(const core::Env& env, int listenFd, const base::Once& exited,
                                            std::chrono::nanoseconds limit) {
  // The copy makes one connection per line; the starter takes them in turn.
  base::Channel<int> conns(16);
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    while (!stop) {
      pollfd p{listenFd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r < 0 && errno != EINTR) {
        conns.TrySend(-errno);
        return;
      }
      if (r <= 0) continue;
      int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
      if (!conns.TrySend(c < 0 ? -errno : c) && c >= 0) ::close(c);
      if (c < 0) return;
    }
  });
  auto [limitCtx, endLimit] = env.Clock->WithTimeout(base::Context::Background(), limit);
  DaemonStatus status;
  base::Error err;
  bool grace = false;  // the copy ended: only what it sent just before counts
  auto graceEnd = std::chrono::steady_clock::now();
  while (true) {
    std::optional<int> got = conns.RecvFor(std::chrono::milliseconds(20));
    if (got) {
      if (*got < 0) {
        err = sysErr("accept", -*got);
        break;
      }
      std::string partial;
      auto line = readStatusLine(*got, &partial);
      std::string text = line ? *line : partial;
      if (text.rfind("RETRY ", 0) == 0) {
        status.lastRetry = trim(text.substr(6));
        continue;
      }
      if (!line && partial.empty()) {
        err = line.error();
        break;
      }
      status.line = text;
      break;
    }
    if (grace) {
      if (std::chrono::steady_clock::now() < graceEnd) continue;
      err = base::Error::New("EOF");
      break;
    }
    if (exited.Closed()) {
      // The copy ended: give a connection it made just before a little time.
      grace = true;
      graceEnd = std::chrono::steady_clock::now() + env.Clock->RealSpan(std::chrono::milliseconds(200));
      continue;
    }
    if (limitCtx.Done()) {
      status.timedOut = true;
      break;
    }
  }
  endLimit();
  stop = true;
  acceptor.join();
  while (auto left = conns.TryRecv()) {
    if (*left >= 0) ::close(*left);
  }
  if (err) return base::Fail(err);
  return status;
}

void writeDaemonStatus(const core::Env& env, const std::string& text) {
  if (env.Var("PLOVEX_DAEMON_CHILD") != "1") return;
  std::string addr = env.Var("PLOVEX_DAEMON_STATUS_ADDR");
  if (addr.empty()) return;
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.substr(colon + 1).c_str())));
  if (::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &a.sin_addr) != 1) return;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(env.Clock->RealSpan(std::chrono::seconds(5))).count());
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::poll(&p, 1, ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0 && soErr == 0) r = 0;
  }
  if (r == 0) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string line = text;
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    line += "\n";
    (void)!::write(fd, line.data(), line.size());
  }
  ::close(fd);
}

base::Error startBackgroundDaemon(const core::Env& env, const std::vector<std::string>& childArgs,
                                  const std::string& broker, base::Writer& errOut,
                                  const std::vector<std::string>& childVars) {
  auto exe = selfExecutable();
  if (!exe) return output::Errorf(output::ErrType::Network, "无法定位 plovex-cli: %v", exe.error());
  auto log = openDaemonLog(env);
  if (!log) return log.error();
  auto [logPath, logFd] = *log;
  auto listener = listenLoopback();
  if (!listener) {
    ::close(logFd);
    return output::Errorf(output::ErrType::Network, "创建后台状态通道失败: %v", listener.error());
  }
  auto [listenFd, statusAddr] = *listener;

  base::process::SpawnOptions opts;
  opts.argv.push_back(*exe);
  opts.argv.insert(opts.argv.end(), childArgs.begin(), childArgs.end());
  std::vector<std::string> childEnv = base::process::Environ();
  // Replaced, not appended: an earlier empty value would win in the copy and
  // make it start yet another copy.
  base::process::SetEnv(childEnv, "PLOVEX_DAEMON_CHILD", "1");
  base::process::SetEnv(childEnv, "PLOVEX_DAEMON_STATUS_ADDR", statusAddr);
  base::process::UnsetEnv(childEnv, kBrokerVar);  // only what this start hands over
  for (const std::string& v : childVars) {
    const size_t eq = v.find('=');
    if (eq != std::string::npos) base::process::SetEnv(childEnv, v.substr(0, eq), v.substr(eq + 1));
  }
  opts.env = childEnv;
  opts.in = base::process::Stdio::Null();
  opts.out = base::process::Stdio::File(logPath, true, 0644);
  opts.errToOut = true;
  opts.newSession = true;
  auto started = base::process::Spawn(opts);
  ::close(logFd);
  if (!started) {
    ::close(listenFd);
    return output::Errorf(output::ErrType::Network, "启动后台 daemon 失败: %v", started.error());
  }
  std::shared_ptr<base::process::Process> child(std::move(*started));
  pid_t pid = child->Pid();
  auto exited = std::make_shared<base::Once>();
  std::thread([child, exited] {
    (void)child->Wait();
    exited->Close();
  }).detach();

  auto status = readDaemonStatus(env, listenFd, *exited);
  ::close(listenFd);
  if (status && status->timedOut) {
    // The copy stays: it keeps trying, and a broker that comes back later
    // still gets it subscribed.
    std::string last = status->lastRetry.empty() ? "尚无连接结果" : status->lastRetry;
    return output::Errorf(output::ErrType::Network, "daemon 在 %ds 内未能连上 %s：%s；daemon 仍在后台重试（pid=%d，日志 %s）",
                          static_cast<int>(kBackgroundStartLimit.count()), base::http::RedactURL(broker),
                          base::http::RedactURLs(last), static_cast<int>(pid), logPath);
  }
  std::string line = trim(status ? status->line : std::string());
  if (!status) {
    return output::Errorf(output::ErrType::Network, "后台 daemon 在订阅完成前退出，日志 %s", logPath);
  }
  if (line.rfind("OK", 0) == 0) {
    return errOut.Write(base::Format("daemon 订阅成功，已在后台运行 pid=%d，日志 %s\n", static_cast<int>(pid), logPath));
  }
  if (line.rfind("ERR ", 0) == 0) line = line.substr(4);
  if (line.empty()) return output::Errorf(output::ErrType::Network, "订阅失败，daemon 已退出");
  return output::Errorf(output::ErrType::Network, "%s", line);
}

}  // namespace cmd::daemon

/*
 * Starts children with posix_spawn or fork and wraps each in a PosixProcess, which owns the
 * parent's pipe or terminal ends. Spawn translates the options into file actions and gathers the
 * child's ends in a ChildEnds, which closes them on return. Run drives one child to its end: a
 * thread feeds its input while the caller polls its outputs, and Wait then collects the status.
 * The environment helpers edit plain "NAME=value" lists, the form a child's environment is passed
 * in.
 */
#include "internal/sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/text/format.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace base::process {

namespace {

Error sysError(const std::string& what, int err) { return Error::New(what + ": " + std::strerror(err)); }

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    // The -1 marks it closed, so an explicit close followed by the destructor does not close a
    // number that may since belong to another file.
    fd = -1;
  }
}

// mu_ covers waited_ and status_ only. The descriptors have no lock, so each belongs to one thread
// at a time; Run leaves standard input to its writer thread for that reason.
class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, int in, int out, int err, int pty, bool leader)
      : pid_(pid), in_(in), out_(out), err_(err), pty_(pty), leader_(leader) {}
  // The child is neither killed nor reaped here; that takes a call to Wait.
  ~PosixProcess() override {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    closeFd(pty_);
  }

  pid_t Pid() const override { return pid_; }
  int StdinFd() const override { return in_; }
  int StdoutFd() const override { return out_; }
  int StderrFd() const override { return err_; }
  int PtyFd() const override { return pty_; }
  void CloseStdin() override { closeFd(in_); }
  void CloseStdout() override { closeFd(out_); }
  void CloseStderr() override { closeFd(err_); }

  Result<ExitStatus> Wait() override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (waited_) return status_;
    }
    // Block until the child has ended without reaping it, so Kill from
    // another thread is not held up meanwhile and never signals a reused id.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lk(mu_);
    // Two threads may both get past waitid. The later one finds the status stored and must not
    // call waitpid for a child already reaped.
    if (waited_) return status_;
    int st = 0;
    pid_t r;
    // The child has already ended, so this returns promptly and the lock is held only briefly.
    while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) return Fail(sysError("wait", errno));
    waited_ = true;
    if (WIFEXITED(st)) {
      status_.code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      status_.signal = WTERMSIG(st);
    }
    return status_;
  }

  Error Kill(int sig, bool group) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (waited_) return {};
    }
    // A negative number addresses a process group: -500 means group 500. That group exists for the
    // child only if it leads its own session, so otherwise the child alone is signalled.
    pid_t target = (group && leader_) ? -pid_ : pid_;
    // ESRCH means there is nothing left to signal, which counts as success.
    if (::kill(target, sig) != 0 && errno != ESRCH) return sysError("kill", errno);
    return {};
  }

 private:
  pid_t pid_;
  int in_, out_, err_, pty_;
  bool leader_;
  std::mutex mu_;
  bool waited_ = false;
  ExitStatus status_;
};

// File descriptors of the child's side, closed in the parent after the spawn.
struct ChildEnds {
  // If the parent kept the write end of an output pipe, its own reads from that pipe would never
  // reach end of file.
  std::vector<int> fds;
  ~ChildEnds() {
    for (int fd : fds) ::close(fd);
  }
};

// Prepares one standard stream: the child's descriptor goes to `target`, the
// parent's end (for pipes) into `parentEnd`.
Error prepare(const Stdio& s, int target, posix_spawn_file_actions_t& fa, ChildEnds& ends, int& parentEnd) {
  switch (s.kind) {
    case Stdio::Kind::Inherit:
      // With no file action the child keeps the parent's descriptor of that number.
      return {};
    case Stdio::Kind::Null:
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      return {};
    case Stdio::Kind::File: {
      int flags = target == 0 ? O_RDONLY : (O_WRONLY | O_CREAT | (s.append ? O_APPEND : O_TRUNC));
      // Opened in the parent, so a relative path is resolved against the parent's directory, not
      // opts.dir. The dup2 copy at target lacks the close-on-exec flag and is what the new program
      // sees.
      int fd = ::open(s.path.c_str(), flags | O_CLOEXEC, s.mode);
      if (fd < 0) return sysError("open " + s.path, errno);
      ends.fds.push_back(fd);
      posix_spawn_file_actions_adddup2(&fa, fd, target);
      return {};
    }
    case Stdio::Kind::Pipe: {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return sysError("pipe", errno);
      // p[0] is the reading end and p[1] the writing end, so the child gets p[0] for standard
      // input and p[1] for an output.
      int child = target == 0 ? p[0] : p[1];
      parentEnd = target == 0 ? p[1] : p[0];
      ends.fds.push_back(child);
      posix_spawn_file_actions_adddup2(&fa, child, target);
      return {};
    }
  }
  return {};
}

std::vector<char*> cstrings(std::vector<std::string>& v) {
  // The pointers refer into v's strings, so v must stay alive and unchanged while they are used.
  // The closing null marks the end of the list for exec.
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class SystemSpawnerImpl : public Spawner {
 public:
  Result<std::unique_ptr<Process>> Spawn(const SpawnOptions& opts) override {
    if (opts.argv.empty()) return Fail(Error::New("spawn: empty argument list"));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    struct Cleanup {
      posix_spawn_file_actions_t* fa;
      posix_spawnattr_t* attr;
      ~Cleanup() {
        posix_spawn_file_actions_destroy(fa);
        posix_spawnattr_destroy(attr);
      }
    } cleanup{&fa, &attr};

    ChildEnds ends;
    int in = -1, out = -1, err = -1, master = -1;
    // Closes the parent's ends on failure; the child's ends are left to ChildEnds. On success the
    // PosixProcess takes these numbers over instead.
    auto failWith = [&](Error e) -> Result<std::unique_ptr<Process>> {
      closeFd(in);
      closeFd(out);
      closeFd(err);
      closeFd(master);
      return Fail(std::move(e));
    };

    // Blocked and ignored signals survive exec. Clearing the mask and resetting the signals listed
    // below keeps the parent's choices, such as an ignored SIGPIPE, from reaching the child.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A terminal needs the new session too, since only a session leader can acquire a controlling
    // terminal.
    if (opts.newSession || opts.pty) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    if (opts.pty) {
      // O_NOCTTY keeps this process from taking the terminal as its own.
      master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0) return failWith(sysError("open pseudo-terminal", errno));
      if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return failWith(sysError("pseudo-terminal", errno));
      char name[128];
      if (::ptsname_r(master, name, sizeof name) != 0) return failWith(sysError("pseudo-terminal name", errno));
      // Opened after setsid in the child, so it becomes the controlling terminal.
      posix_spawn_file_actions_addopen(&fa, 0, name, O_RDWR, 0);
      posix_spawn_file_actions_adddup2(&fa, 0, 1);
      posix_spawn_file_actions_adddup2(&fa, 0, 2);
      // Streams given as files still go to them.
      int unused = -1;
      // Only File settings matter with a terminal: other kinds are passed over and errToOut is not
      // consulted. No pipe is made, so unused stays -1.
      for (auto [s, target] : {std::pair{&opts.in, 0}, {&opts.out, 1}, {&opts.err, 2}}) {
        if (s->kind != Stdio::Kind::File) continue;
        if (Error e = prepare(*s, target, fa, ends, unused)) return failWith(e);
      }
    } else {
      if (Error e = prepare(opts.in, 0, fa, ends, in)) return failWith(e);
      if (Error e = prepare(opts.out, 1, fa, ends, out)) return failWith(e);
      if (opts.errToOut) {
        // File actions run in the order they were added, so descriptor 1 already has its final
        // target when it is copied to 2.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
      } else if (Error e = prepare(opts.err, 2, fa, ends, err)) {
        return failWith(e);
      }
    }
    // The change happens in the child; changing directory here would affect every thread of this
    // process.
    if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.dir.c_str());

    // The spawn calls want writable char pointers, so they get copies that live until the call
    // returns.
    std::vector<std::string> argv = opts.argv;
    auto cargv = cstrings(argv);
    std::vector<std::string> envCopy;
    std::vector<char*> cenv;
    char** envp = environ;
    if (opts.env) {
      envCopy = *opts.env;
      cenv = cstrings(envCopy);
      envp = cenv.data();
    }
    pid_t pid = -1;
    // A bare name such as "sh" is searched for in PATH; one with a slash is used as a path.
    int rc = opts.argv[0].find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), envp)
                 : ::posix_spawn(&pid, cargv[0], &fa, &attr, cargv.data(), envp);
    // These calls return the error number instead of setting errno.
    if (rc != 0) return failWith(Errorf("fork/exec %s: %s", opts.argv[0], std::strerror(rc)));
    return std::unique_ptr<Process>(
        std::make_unique<PosixProcess>(pid, in, out, err, master, opts.newSession || opts.pty));
  }
};

}  // namespace

std::string ExitStatus::String() const {
  if (signal != 0) {
    // Go's wording: "signal: killed", "signal: terminated".
    const char* desc = ::sigdescr_np(signal);
    // A signal without a description is shown by its number.
    std::string text = desc != nullptr ? desc : std::to_string(signal);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "signal: " + text;
  }
  return "exit status " + std::to_string(code);
}

std::shared_ptr<Spawner> SystemSpawner() {
  // Never destroyed: a detached task still running at exit may spawn through it.
  static const auto* s = new std::shared_ptr<Spawner>(std::make_shared<SystemSpawnerImpl>());
  return *s;
}

Result<std::unique_ptr<Process>> Spawn(const SpawnOptions& opts) { return SystemSpawner()->Spawn(opts); }

Result<Output> Run(Spawner& spawner, const SpawnOptions& opts, const std::string& input,
                   std::chrono::milliseconds limit) {
  auto p = spawner.Spawn(opts);
  if (!p) return Fail(p.error());
  Process& proc = **p;
  Output res;
  std::thread writer;
  // Feeding from a second thread avoids a deadlock: a child blocked on a full output pipe stops
  // reading its input, and a single thread stuck writing that input would never drain the output.
  if (proc.StdinFd() >= 0) {
    writer = std::thread([&proc, &input] {
      // A child that stops reading must not end this process with SIGPIPE:
      // with the signal blocked on this thread the write fails with EPIPE,
      // and the pending signal goes away with the thread.
      sigset_t pipeSig;
      sigemptyset(&pipeSig);
      sigaddset(&pipeSig, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipeSig, nullptr);
      size_t off = 0;
      while (off < input.size()) {
        ssize_t n = ::write(proc.StdinFd(), input.data() + off, input.size() - off);
        if (n < 0 && errno == EINTR) continue;
        // A failed write only ends the feeding; the output and exit status are still collected.
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      // Gives the child end of file, without which a program that reads all its input would keep
      // waiting.
      proc.CloseStdin();
    });
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  // With a terminal there is no stdout pipe, so output is read from the terminal's master side.
  // Streams at -1 are left out of the poll.
  int fds[2] = {proc.StdoutFd() >= 0 ? proc.StdoutFd() : proc.PtyFd(), proc.StderrFd()};
  std::string* sinks[2] = {&res.out, &res.err};
  char buf[65536];
  for (;;) {
    pollfd pfd[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        pfd[n] = {fds[i], POLLIN, 0};
        // Entries are packed, so this maps them back: once stdout is finished, pfd[0] is stderr
        // and which[0] is 1, which selects res.err.
        which[n++] = i;
      }
    }
    if (n == 0) break;
    int timeout = -1;
    // A limit of zero or less means no time limit, and poll then waits with -1.
    if (limit.count() > 0) {
      // The cast drops fractions, so 0.4 ms left becomes 0 and counts as timed out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        res.timedOut = true;
        // Ends the child so that Wait below can return; output gathered so far is kept.
        proc.Kill(SIGKILL, true);
        break;
      }
      timeout = static_cast<int>(left.count());
    }
    int r = ::poll(pfd, static_cast<nfds_t>(n), timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int k = 0; k < n; ++k) {
      // A hang-up or error without POLLIN also leads to a read, whose result then retires the
      // stream.
      if (pfd[k].revents == 0) continue;
      ssize_t got = ::read(pfd[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // Only this loop forgets the descriptor; proc still owns and closes it. Errors count as
        // the end because on Linux a terminal's master reports EIO once its other side is closed.
        fds[which[k]] = -1;
      }
    }
  }
  // The thread borrows proc and input, so it must finish before this function returns.
  if (writer.joinable()) writer.join();
  auto st = proc.Wait();
  if (!st) return Fail(st.error());
  res.status = *st;
  return res;
}

Result<std::unique_ptr<Process>> ForkCall(const std::function<int(int outFd)>& fn) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(sysError("pipe", errno));
  // Only the calling thread exists in the child, so a lock held by another thread at this moment
  // stays locked there, and fn must not depend on one.
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail(sysError("fork", e));
  }
  // The child never returns from this block: fn's result becomes its exit code, and _exit skips
  // exit handlers and the flushing of stdio buffers copied from the parent.
  if (pid == 0) {
    ::close(fds[0]);
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the prctl took effect, in which case no signal would come;
    // being adopted by process 1 reveals that.
    if (::getppid() == 1) ::_exit(1);
#endif
    ::signal(SIGPIPE, SIG_DFL);
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::_exit(fn(fds[1]));
  }
  ::close(fds[1]);
  // With the parent's write end closed above, reads can reach end of file when the child ends. The
  // child stays in the parent's group, so it is not marked as leader.
  return std::unique_ptr<Process>(std::make_unique<PosixProcess>(pid, -1, fds[0], -1, -1, false));
}

Result<std::string> Executable() {
#ifdef __APPLE__
  uint32_t size = 0;
  // Called without a buffer, this only stores the needed size for the second call.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return Fail(Error::New("executable path unknown"));
  path.resize(std::strlen(path.c_str()));
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) != nullptr) return std::string(real);
  return path;
#else
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Fail(sysError("readlink /proc/self/exe", errno));
  // readlink adds no terminating NUL, so the length comes from n.
  return std::string(buf, static_cast<size_t>(n));
#endif
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

void UnsetEnv(std::vector<std::string>& env, const std::string& name) {
  // For "PATH", "PATH=/bin" has '=' at index 4 and goes, while "PATHEXT=x" has 'E' there and
  // stays. The size test comes first to keep that index in range.
  std::erase_if(env, [&](const std::string& kv) { return kv.size() > name.size() && kv[name.size()] == '=' && kv.starts_with(name); });
}

void SetEnv(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  // Removing old entries first, duplicates included, leaves exactly one for the name.
  UnsetEnv(env, name);
  env.push_back(name + "=" + value);
}

}  // namespace base::process

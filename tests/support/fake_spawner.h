// A Spawner whose children are played by the test. Spawn records the
// options and hands the code under test real pipes; the test writes the
// child's output, reads what was written to its input, and decides how and
// when the child ends. Kill is recorded and, for the signals that end a
// process by default, ends the child with that signal (unless turned off).
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sys/process.h"

namespace testsupport {

class FakeSpawner : public base::process::Spawner {
 public:
  // One started child, as the test sees it. The descriptors are the child's
  // ends: write to StdoutFd/StderrFd, read from StdinFd (or PtyFd).
  class Child {
   public:
    explicit Child(base::process::SpawnOptions o, pid_t pid) : opts_(std::move(o)), pid_(pid) {}
    ~Child() {
      for (int* fd : {&in_, &out_, &err_, &pty_}) closeFd(*fd);
    }
    const base::process::SpawnOptions& Options() const { return opts_; }
    pid_t Pid() const { return pid_; }
    int StdinFd() const { return in_; }
    int StdoutFd() const { return out_; }
    int StderrFd() const { return err_; }
    int PtyFd() const { return pty_; }

    void WriteStdout(std::string_view s) { writeAll(opts_.pty ? pty_ : out_, s); }
    void WriteStderr(std::string_view s) { writeAll(opts_.pty ? pty_ : (opts_.errToOut ? out_ : err_), s); }
    void CloseStdout() { closeFd(out_); }
    void CloseStderr() { closeFd(err_); }
    // Reads the child's standard input until the parent closes it.
    std::string ReadStdin() {
      std::string all;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(opts_.pty ? pty_ : in_, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
      return all;
    }

    // Ends the child: its streams close and Wait returns this status.
    void Exit(int code) { end({.code = code}); }
    void ExitBySignal(int sig) { end({.code = -1, .signal = sig}); }
    bool Ended() const {
      std::lock_guard<std::mutex> lk(mu_);
      return ended_;
    }
    // Signals sent with Kill, in order.
    std::vector<int> Signals() const {
      std::lock_guard<std::mutex> lk(mu_);
      return signals_;
    }
    // Whether Kill with SIGTERM, SIGKILL, SIGINT or SIGHUP ends the child (default true).
    void SetSignalsEnd(bool on) {
      std::lock_guard<std::mutex> lk(mu_);
      signalsEnd_ = on;
    }

    // Used by the fake process.
    base::process::ExitStatus WaitEnd() {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return ended_; });
      return status_;
    }
    void Signal(int sig) {
      bool ends = false;
      {
        std::lock_guard<std::mutex> lk(mu_);
        signals_.push_back(sig);
        ends = !ended_ && signalsEnd_ && (sig == SIGTERM || sig == SIGKILL || sig == SIGINT || sig == SIGHUP);
      }
      if (ends) ExitBySignal(sig);
    }
    void SetEnds(int in, int out, int err, int pty) {
      in_ = in;
      out_ = out;
      err_ = err;
      pty_ = pty;
    }

   private:
    static void closeFd(int& fd) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    static void writeAll(int fd, std::string_view s) {
      while (fd >= 0 && !s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n <= 0) return;
        s.remove_prefix(static_cast<size_t>(n));
      }
    }
    void end(base::process::ExitStatus st) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        if (ended_) return;
        ended_ = true;
        status_ = st;
        for (int* fd : {&in_, &out_, &err_, &pty_}) closeFd(*fd);
      }
      cv_.notify_all();
    }

    base::process::SpawnOptions opts_;
    pid_t pid_;
    int in_ = -1, out_ = -1, err_ = -1, pty_ = -1;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool ended_ = false;
    bool signalsEnd_ = true;
    base::process::ExitStatus status_;
    std::vector<int> signals_;
  };

  // Runs on the spawning thread for each child after it is set up (e.g. to
  // answer at once, or to start a thread that plays it).
  std::function<void(const std::shared_ptr<Child>&)> OnSpawn;

  // The next Spawn fails with `err` instead of starting a child.
  void FailNext(base::Error err) {
    std::lock_guard<std::mutex> lk(mu_);
    failNext_ = std::move(err);
  }

  std::vector<std::shared_ptr<Child>> Children() const {
    std::lock_guard<std::mutex> lk(mu_);
    return children_;
  }
  // Waits (real time) until the n-th child (from 0) was started; null after `limit`.
  std::shared_ptr<Child> WaitForChild(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return children_.size() > n; })) return nullptr;
    return children_[n];
  }

  base::Result<std::unique_ptr<base::process::Process>> Spawn(const base::process::SpawnOptions& opts) override {
    using base::process::Stdio;
    std::shared_ptr<Child> child;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (failNext_) {
        base::Error e = std::move(failNext_);
        failNext_ = {};
        return base::Fail(std::move(e));
      }
      if (opts.argv.empty()) return base::Fail(base::Error::New("spawn: empty argument list"));
      child = std::make_shared<Child>(opts, nextPid_++);
    }
    int parentIn = -1, parentOut = -1, parentErr = -1, parentPty = -1;
    int childIn = -1, childOut = -1, childErr = -1, childPty = -1;
    auto pipeFor = [](const Stdio& s, bool toChild, int& parentEnd, int& childEnd) {
      if (s.kind != Stdio::Kind::Pipe) return;
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return;
      parentEnd = toChild ? p[1] : p[0];
      childEnd = toChild ? p[0] : p[1];
    };
    if (opts.pty) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
        parentPty = sv[0];
        childPty = sv[1];
      }
    } else {
      pipeFor(opts.in, true, parentIn, childIn);
      pipeFor(opts.out, false, parentOut, childOut);
      if (!opts.errToOut) pipeFor(opts.err, false, parentErr, childErr);
    }
    child->SetEnds(childIn, childOut, childErr, childPty);
    {
      std::lock_guard<std::mutex> lk(mu_);
      children_.push_back(child);
    }
    cv_.notify_all();
    if (OnSpawn) OnSpawn(child);
    return std::unique_ptr<base::process::Process>(
        std::make_unique<FakeProcess>(child, parentIn, parentOut, parentErr, parentPty));
  }

 private:
  class FakeProcess : public base::process::Process {
   public:
    FakeProcess(std::shared_ptr<Child> c, int in, int out, int err, int pty)
        : c_(std::move(c)), in_(in), out_(out), err_(err), pty_(pty) {}
    ~FakeProcess() override {
      for (int* fd : {&in_, &out_, &err_, &pty_}) closeFd(*fd);
    }
    pid_t Pid() const override { return c_->Pid(); }
    int StdinFd() const override { return in_; }
    int StdoutFd() const override { return out_; }
    int StderrFd() const override { return err_; }
    int PtyFd() const override { return pty_; }
    void CloseStdin() override { closeFd(in_); }
    void CloseStdout() override { closeFd(out_); }
    void CloseStderr() override { closeFd(err_); }
    base::Result<base::process::ExitStatus> Wait() override { return c_->WaitEnd(); }
    base::Error Kill(int sig, bool) override {
      c_->Signal(sig);
      return {};
    }

   private:
    static void closeFd(int& fd) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    std::shared_ptr<Child> c_;
    int in_, out_, err_, pty_;
  };

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Child>> children_;
  base::Error failNext_;
  pid_t nextPid_ = 40001;
};

}  // namespace testsupport

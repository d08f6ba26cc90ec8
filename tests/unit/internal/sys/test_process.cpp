#include "internal/sys/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/fake_spawner.h"
#include "support/temp_config.h"

namespace base::process {
namespace {

using namespace std::chrono_literals;

SpawnOptions sh(const std::string& script) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.out = Stdio::Pipe();
  o.err = Stdio::Pipe();
  return o;
}

// Reads one line from a descriptor (without the newline).
std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(Process, PipesCarryInputOutputAndErrorSeparately) {
  auto o = sh("cat; echo oops >&2; exit 0");
  o.in = Stdio::Pipe();
  std::string big(300000, 'x');  // more than a pipe holds
  auto res = process::Run(*SystemSpawner(), o, big + "\nend");
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->out, big + "\nend");
  EXPECT_EQ(res->err, "oops\n");
  EXPECT_TRUE(res->status.Success());
  EXPECT_FALSE(res->timedOut);
}

TEST(Process, StandardInputIsDevNullUnlessAsked) {
  auto res = process::Run(*SystemSpawner(), sh("cat; echo done"));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->out, "done\n");
}

TEST(Process, ErrorFollowsOutputWhenJoined) {
  auto o = sh("echo a; echo b >&2; echo c");
  o.errToOut = true;
  auto res = process::Run(*SystemSpawner(), o);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->out, "a\nb\nc\n");
  EXPECT_EQ(res->err, "");
}

TEST(Process, FilesForStandardStreams) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp.Join("in.txt"), "from file\n");
  auto o = sh("cat; echo warn >&2");
  o.in = Stdio::File(tmp.Join("in.txt"));
  o.out = Stdio::File(tmp.Join("out.log"), false, 0640);
  o.err = Stdio::File(tmp.Join("err.log"), true);
  testsupport::WriteFile(tmp.Join("err.log"), "earlier\n");
  for (int i = 0; i < 2; ++i) {
    auto res = process::Run(*SystemSpawner(), o);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_TRUE(res->status.Success());
  }
  EXPECT_EQ(testsupport::ReadFile(tmp.Join("out.log")), "from file\n");  // truncated each time
  EXPECT_EQ(testsupport::ReadFile(tmp.Join("err.log")), "earlier\nwarn\nwarn\n");
  EXPECT_EQ(testsupport::ModeOf(tmp.Join("out.log")) & 0700, 0600u);

  o.in = Stdio::File(tmp.Join("missing.txt"));
  auto res = process::Run(*SystemSpawner(), o);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "open " + tmp.Join("missing.txt") + ": No such file or directory");
}

TEST(Process, EnvironmentAndWorkingDirectory) {
  testsupport::TempDir tmp;
  auto o = sh("echo \"$FOO|${HOME-unset}\"; pwd -P");
  o.env = std::vector<std::string>{"FOO=bar baz"};
  o.dir = tmp.Path();
  auto res = process::Run(*SystemSpawner(), o);
  ASSERT_TRUE(res.has_value());
  char real[4096];
  ASSERT_NE(::realpath(tmp.Path().c_str(), real), nullptr);
  EXPECT_EQ(res->out, "bar baz|unset\n" + std::string(real) + "\n");
}

TEST(Process, ExitStatusOrSignal) {
  struct Case {
    std::string script;
    int code;
    int signal;
    std::string text;
  } cases[] = {
      {"exit 0", 0, 0, "exit status 0"},
      {"exit 3", 3, 0, "exit status 3"},
      {"kill -TERM $$", -1, SIGTERM, "signal: terminated"},
      {"kill -KILL $$", -1, SIGKILL, "signal: killed"},
      {"kill -INT $$", -1, SIGINT, "signal: interrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto res = process::Run(*SystemSpawner(), sh(c.script));
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status.code, c.code);
    EXPECT_EQ(res->status.signal, c.signal);
    EXPECT_EQ(res->status.Exited(), c.signal == 0);
    EXPECT_EQ(res->status.Success(), c.code == 0);
    EXPECT_EQ(res->status.String(), c.text);
  }
}

TEST(Process, WaitTwiceGivesTheSameStatus) {
  auto p = Spawn(sh("exit 7"));
  ASSERT_TRUE(p.has_value());
  auto first = (*p)->Wait();
  auto second = (*p)->Wait();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->code, 7);
  EXPECT_EQ(second->code, 7);
  EXPECT_FALSE((*p)->Kill(SIGTERM));  // ended: not an error
}

TEST(Process, KillReachesAChildThatIsBeingWaitedFor) {
  auto p = Spawn(sh("exec sleep 100"));
  ASSERT_TRUE(p.has_value());
  auto waited = std::async(std::launch::async, [&] { return (*p)->Wait(); });
  std::this_thread::sleep_for(20ms);  // let the waiter block
  auto killed = std::async(std::launch::async, [&] { return (*p)->Kill(SIGTERM); });
  ASSERT_EQ(killed.wait_for(10s), std::future_status::ready) << "Kill blocked behind Wait";
  EXPECT_FALSE(killed.get());
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  auto st = waited.get();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->signal, SIGTERM);
}

TEST(Process, NewSessionAndKillOfTheWholeGroup) {
  auto o = sh("sleep 100 & echo $!; wait");
  o.newSession = true;
  auto p = Spawn(o);
  ASSERT_TRUE(p.has_value());
  pid_t pid = (*p)->Pid();
  pid_t grandchild = std::stoi(readLine((*p)->StdoutFd()));
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_EQ(::getpgid(grandchild), pid);

  ASSERT_FALSE((*p)->Kill(SIGKILL, true));
  auto st = (*p)->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->signal, SIGKILL);
  // The grandchild went with the group (it is reaped by init, so poll).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0 || ::getpgid(grandchild) != pid;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(Process, PseudoTerminalIsTheControllingTerminal) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c",
            "[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo tty; "
            "{ : </dev/tty; } 2>/dev/null && echo ctty; read line; echo got:$line"};
  o.pty = true;
  auto p = Spawn(o);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_GE((*p)->PtyFd(), 0);
  EXPECT_EQ((*p)->StdoutFd(), -1);
  ASSERT_EQ(::write((*p)->PtyFd(), "hello\n", 6), 6);
  std::string all;
  char buf[256];
  for (;;) {
    ssize_t n = ::read((*p)->PtyFd(), buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child's side is closed
    all.append(buf, static_cast<size_t>(n));
  }
  auto st = (*p)->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->Success());
  EXPECT_NE(all.find("tty\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("ctty\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("got:hello\r\n"), std::string::npos) << all;
}

TEST(Process, MissingProgramIsASpawnError) {
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  } cases[] = {
      {{"/nonexistent/plovex-prog"}, "fork/exec /nonexistent/plovex-prog: No such file or directory"},
      {{"plovex-no-such-program-xyz"}, "fork/exec plovex-no-such-program-xyz: No such file or directory"},
      {{}, "spawn: empty argument list"},
  };
  for (const auto& c : cases) {
    SpawnOptions o;
    o.argv = c.argv;
    o.out = Stdio::Pipe();
    auto p = Spawn(o);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().message(), c.want);
  }
}

TEST(Process, RunKillsAChildPastItsLimit) {
  auto res = process::Run(*SystemSpawner(), sh("exec sleep 100"), {}, 100ms);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->timedOut);
  EXPECT_EQ(res->status.signal, SIGKILL);
}

// A child that exits without reading its input must not take the parent down
// with SIGPIPE.
TEST(Process, InputToAChildThatDoesNotReadIsDropped) {
  auto o = sh("exit 4");
  o.in = Stdio::Pipe();
  auto res = process::Run(*SystemSpawner(), o, std::string(1 << 20, 'x'));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status.code, 4);
}

TEST(Process, EnvironmentListHelpers) {
  std::vector<std::string> env = {"A=1", "AB=2", "B=3"};
  SetEnv(env, "A", "x");
  UnsetEnv(env, "B");
  EXPECT_EQ(env, (std::vector<std::string>{"AB=2", "A=x"}));
  UnsetEnv(env, "A");
  EXPECT_EQ(env, (std::vector<std::string>{"AB=2"}));

  auto exe = Executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->ends_with("/unit_tests")) << *exe;
  EXPECT_FALSE(Environ().empty());
}

TEST(FakeSpawner, TheTestPlaysTheChild) {
  testsupport::FakeSpawner spawner;
  std::thread player;
  spawner.OnSpawn = [&](const std::shared_ptr<testsupport::FakeSpawner::Child>& c) {
    player = std::thread([c] {
      std::string in = c->ReadStdin();
      c->WriteStdout("read " + std::to_string(in.size()));
      c->WriteStderr("note");
      c->Exit(2);
    });
  };
  SpawnOptions o{.argv = {"daemon", "run"}, .dir = "/work", .in = Stdio::Pipe(), .out = Stdio::Pipe(),
                 .err = Stdio::Pipe()};
  auto res = process::Run(spawner, o, "hello");
  player.join();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->out, "read 5");
  EXPECT_EQ(res->err, "note");
  EXPECT_EQ(res->status.code, 2);
  ASSERT_EQ(spawner.Children().size(), 1u);
  EXPECT_EQ(spawner.Children()[0]->Options().argv, (std::vector<std::string>{"daemon", "run"}));
  EXPECT_EQ(spawner.Children()[0]->Options().dir, "/work");

  // A child that runs until it is signalled.
  spawner.OnSpawn = nullptr;
  auto p = spawner.Spawn(SpawnOptions{.argv = {"daemon"}});
  ASSERT_TRUE(p.has_value());
  auto child = spawner.WaitForChild(1);
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(child->Ended());
  ASSERT_FALSE((*p)->Kill(SIGTERM, true));
  auto st = (*p)->Wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->String(), "signal: terminated");
  EXPECT_EQ(child->Signals(), std::vector<int>{SIGTERM});

  spawner.FailNext(Error::New("fork/exec daemon: permission denied"));
  EXPECT_EQ(spawner.Spawn(SpawnOptions{.argv = {"daemon"}}).error().message(), "fork/exec daemon: permission denied");
}

}  // namespace
}  // namespace base::process

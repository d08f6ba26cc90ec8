// The background start's pieces: the copy's arguments and the status line
// from the copy to the starter over loopback TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cmd/daemon/background.h"
#include "cmd/daemon/daemon_cmd.h"
#include "internal/output/errors.h"

namespace {

// The bare flag and its "=value" forms go whatever the value, "=false" included, while the other
// arguments keep their order. "--backgrounds" must survive, so matching on the prefix alone would
// fail here.
TEST(BackgroundArgs, EveryBackgroundFlagIsDropped) {
  EXPECT_EQ(cmd::daemon::backgroundChildArgs({"daemon", "--background", "--broker=mqtt://h", "--background=true",
                                              "--background=false", "--backgrounds"}),
            (std::vector<std::string>{"daemon", "--broker=mqtt://h", "--backgrounds"}));
}

TEST(BackgroundStatus, TheCopysLineReachesTheStarter) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname then
  // reads it back for the status address.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  // Only the copy (PLOVEX_DAEMON_CHILD=1) writes.
  auto notCopy = core::NewTestEnv({{"PLOVEX_DAEMON_STATUS_ADDR", addr}});
  // Nothing has accepted yet: a connection would wait in the listen backlog, which lets one thread
  // write first and read later. Had this call written, its "OK" would be queued ahead of the line
  // expected below.
  cmd::daemon::writeDaemonStatus(*notCopy, "OK");
  auto copy = core::NewTestEnv({{"PLOVEX_DAEMON_CHILD", "1"}, {"PLOVEX_DAEMON_STATUS_ADDR", addr}});
  // The status is a single line, so the newline inside the message has to arrive as a space, with
  // one newline ending the whole.
  cmd::daemon::writeDaemonStatus(*copy, "ERR line one\nline two");
  base::Once exited;
  auto line = cmd::daemon::readDaemonStatus(*copy, fd, exited);
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(line->line, "ERR line one line two\n");

  // The copy ended without a word: the end of input, after a short grace.
  exited.Close();
  auto none = cmd::daemon::readDaemonStatus(*copy, fd, exited);
  EXPECT_FALSE(none);
  ::close(fd);
}

TEST(DaemonLog, DirectoryIsMadeWhenMissingAndKeepsAnExistingMode) {
  char tmpl[] = "/tmp/plovex-daemon-log-XXXXXX";
  // mkdtemp fills in the X's in place, so the template must be a writable array and is copied into
  // root only afterwards.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  struct Case {
    std::string dir;
    int existing;  // -1: missing
    unsigned want;
  } cases[] = {
      {root + "/private", 0700, 0700},
      {root + "/shared", 0750, 0750},
      {root + "/new/config", -1, 0755},
  };
  for (const auto& tc : cases) {
    if (tc.existing >= 0) {
      ASSERT_EQ(::mkdir(tc.dir.c_str(), 0700), 0);
      // mkdir's mode is reduced by the umask; chmod sets the exact bits, so 0750 holds even under
      // a umask of 077.
      ASSERT_EQ(::chmod(tc.dir.c_str(), static_cast<mode_t>(tc.existing)), 0);
    }
    auto env = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", tc.dir}});
    auto log = cmd::daemon::openDaemonLog(*env);
    ASSERT_TRUE(log) << log.error().message();
    ::close(log->second);
    EXPECT_EQ(log->first, tc.dir + "/daemon.log");
    struct stat st {};
    ASSERT_EQ(::stat(tc.dir.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, tc.want) << tc.dir;
  }
  std::filesystem::remove_all(root);
}

TEST(ResolveBroker, FlagThenBuiltInElseValidationError) {
  auto env = core::NewTestEnv();
  EXPECT_EQ(*cmd::daemon::resolveBroker(*env, "mqtt://flag"), "mqtt://flag");
  env->Addr.BrokerURL = "mqtts://built-in:8883";
  EXPECT_EQ(*cmd::daemon::resolveBroker(*env, ""), "mqtts://built-in:8883");
  env->Addr.BrokerURL.clear();
  auto err = cmd::daemon::resolveBroker(*env, "");
  ASSERT_FALSE(err);
  const auto* exit = output::AsExitError(err.error());
  // Stops here on null, since the next line dereferences the pointer.
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->Code, 2);
  EXPECT_EQ(err.error().message(), "未内置订阅地址，请通过 --broker 指定 EMQX 地址（mqtts://…）");
}

}  // namespace

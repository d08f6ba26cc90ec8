// The demos' check of the desktop client's fixed ports, run as the demos run
// it: a taken port is reported with the program that holds it and how to
// free it, before any emulator is started.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/harness.h"
#include "internal/text/format.h"

namespace e2e {
namespace {

const std::string kScript = std::string(PLOVEX_SOURCE_DIR) + "/scripts/check-ports.sh";

// A TCP socket of this process listening on a free loopback port.
class Listener {
 public:
  Listener() {
    // Not inherited: the script and its helpers must not hold it too.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(CheckPorts, ATakenPortNamesItsProgramAndHowToFreeIt) {
  if (RunProgram({"sh", "-c", "command -v ss"}).ExitCode != 0) GTEST_SKIP() << "ss is not installed";
  Listener taken;
  ASSERT_NE(taken.Port(), 0);
  const std::string port = std::to_string(taken.Port());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string().substr(0, 15);

  RunResult r = RunProgram({"bash", kScript, port});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, base::Format("port %s is already in use by %s (pid %d).\n"
                                   "  stop it (kill %d) or move it to another port, then run the demo again.\n"
                                   "the demo plays the desktop client on the fixed ports 9480 (login state) and 9481 "
                                   "(bridge).\n",
                                   port, self, ::getpid(), ::getpid()));

  taken.Close();
  RunResult free = RunProgram({"bash", kScript, port});
  EXPECT_EQ(free.ExitCode, 0) << free.Stderr;
  EXPECT_EQ(free.Stderr, "");
}

}  // namespace
}  // namespace e2e

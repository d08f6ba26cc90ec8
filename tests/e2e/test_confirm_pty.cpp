// The confirmation of an irreversible shortcut, answered through a real
// pseudo-terminal as a person at a keyboard would.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/service_fixture.h"
#include "fakes/platform_fake.h"
#include "internal/json/json.h"
#include "internal/sys/process.h"

namespace e2e {
namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr const char* kStaffStatus = "/quendal/rest/v1/erp/staff/status";
constexpr const char* kPrompt = "⚠ 此操作不可撤销，确认执行？[y/N]: ";

struct PtyRun {
  std::string output;  // everything the terminal showed (stdout and stderr)
  int exitCode = -1;
  bool prompted = false;
};

class ConfirmPty : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    writeProfile("30001", "k");
    server.Respond(fakes::APIPath(kStaffStatus), fakes::Success(nullptr));
  }

  // Runs plovex-cli on a new pseudo-terminal; once the prompt shows, types
  // `answer` and Enter. With stdoutToNull the standard output is redirected.
  PtyRun runOnTerminal(const std::vector<std::string>& args, const std::optional<std::string>& answer,
             bool stdoutToNull = false) {
    namespace proc = base::process;
    PtyRun res;
    std::vector<std::string> env = proc::Environ();
    proc::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", dir.Path());
    proc::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
    proc::SpawnOptions so{.argv = launcher, .env = std::move(env), .pty = true};
    so.argv.push_back(BinaryPath());
    so.argv.insert(so.argv.end(), args.begin(), args.end());
    if (stdoutToNull) so.out = proc::Stdio::File("/dev/null");
    auto child = proc::Spawn(so);
    if (!child) {
      ADD_FAILURE() << child.error().message();
      return res;
    }
    const int master = (*child)->PtyFd();
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool answered = false;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      int n = ::poll(&p, 1, 100);
      if (n > 0) {
        ssize_t got = ::read(master, buf, sizeof buf);
        if (got <= 0) break;  // EIO: the program closed the terminal
        res.output.append(buf, static_cast<size_t>(got));
      }
      if (!answered && answer && res.output.find(kPrompt) != std::string::npos) {
        std::string line = *answer + "\n";
        EXPECT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        answered = true;
      }
    }
    (*child)->Kill(SIGKILL);  // only when it outlived the deadline
    auto st = (*child)->Wait();
    res.exitCode = !st ? -1 : st->Exited() ? st->code : 128 + st->signal;
    res.prompted = res.output.find(kPrompt) != std::string::npos;
    return res;
  }

  size_t sent() const { return server.RequestsTo(fakes::APIPath(kStaffStatus)).size(); }

  // What runs the binary (its path and arguments follow); empty: nothing.
  std::vector<std::string> launcher;
};

TEST_F(ConfirmPty, OnlyASingleYConfirms) {
  struct Case {
    std::string answer;
    bool confirms;
  };
  const std::vector<Case> cases = {{"y", true}, {"Y", true}, {"yes", false}, {"n", false}, {"", false}};
  for (const auto& c : cases) {
    server.Clear();
    PtyRun r = runOnTerminal({"staff", "remove", "--id", "7,8"}, c.answer);
    EXPECT_TRUE(r.prompted) << c.answer << ": " << r.output;
    if (c.confirms) {
      EXPECT_EQ(r.exitCode, 0) << c.answer << ": " << r.output;
      EXPECT_EQ(sent(), 1u) << c.answer;
      EXPECT_NE(r.output.find("✓ 已删除 (2 人)"), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.exitCode, 2) << c.answer << ": " << r.output;
      EXPECT_EQ(sent(), 0u) << c.answer;
      EXPECT_NE(r.output.find("操作已取消"), std::string::npos) << r.output;
    }
  }
}

TEST_F(ConfirmPty, YesFlagOrRedirectedOutputSkipsThePrompt) {
  PtyRun yes = runOnTerminal({"staff", "remove", "--id", "7", "--yes"}, std::nullopt);
  EXPECT_EQ(yes.exitCode, 0) << yes.output;
  EXPECT_FALSE(yes.prompted) << yes.output;
  EXPECT_EQ(sent(), 1u);

  server.Clear();
  PtyRun redirected = runOnTerminal({"staff", "remove", "--id", "7"}, std::nullopt, /*stdoutToNull=*/true);
  EXPECT_EQ(redirected.exitCode, 0) << redirected.output;
  EXPECT_FALSE(redirected.prompted) << redirected.output;
  EXPECT_NE(redirected.output.find("✓ 已删除 (1 人)"), std::string::npos) << redirected.output;
  EXPECT_EQ(sent(), 1u);

  // A write shortcut never asks, even on a terminal.
  server.Clear();
  PtyRun write = runOnTerminal({"staff", "disable", "--id", "7"}, std::nullopt);
  EXPECT_EQ(write.exitCode, 0) << write.output;
  EXPECT_FALSE(write.prompted);
  EXPECT_EQ(sent(), 1u);
}

// An answer that never ends its line is read no further than 64 KiB and
// cancels, where reading it whole would grow without bound.
TEST_F(ConfirmPty, EndlessAnswerIsReadOnlyUpToTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#endif
  launcher = {"sh", "-c", "ulimit -v 180000 && exec \"$0\" \"$@\" < /dev/zero"};
  PtyRun r = runOnTerminal({"staff", "remove", "--id", "7"}, std::nullopt);
  EXPECT_TRUE(r.prompted) << r.output;
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("操作已取消"), std::string::npos) << r.output;
  EXPECT_EQ(sent(), 0u);
}

}  // namespace
}  // namespace e2e

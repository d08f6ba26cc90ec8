// The confirmation of an irreversible shortcut, answered through a real
// pseudo-terminal as a person at a keyboard would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/platform_fake.h"
#include "internal/base/json.h"

namespace e2e {
namespace {

using base::Json;
using namespace std::chrono_literals;

constexpr const char* kStatus = "/quendal/rest/v1/erp/staff/status";
constexpr const char* kPrompt = "⚠ 此操作不可撤销，确认执行？[y/N]: ";

struct PtyRun {
  std::string output;  // everything the terminal showed (stdout and stderr)
  int exitCode = -1;
  bool prompted = false;
};

class ConfirmPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.StartError());
    Json profile = {{"apiKey", "k"}, {"companyId", "10001"}, {"userId", "30001"}, {"isBoss", true},
                    {"serverUrl", server.BaseURL()}};
    Json cfg = {{"currentProfile", "default"}, {"profiles", {{"default", profile}}}};
    std::string path = dir.Join("config.json");
    std::ofstream(path) << base::MarshalJson(cfg);
    ::chmod(path.c_str(), 0600);
    server.Respond(fakes::APIPath(kStatus), fakes::Success(nullptr));
  }

  // Runs plovex-cli on a new pseudo-terminal; once the prompt shows, types
  // `answer` and Enter. With stdoutToNull the standard output is redirected.
  PtyRun run(const std::vector<std::string>& args, const std::optional<std::string>& answer,
             bool stdoutToNull = false) {
    PtyRun res;
    // Everything the child needs is prepared before forking: between fork and
    // exec only async-signal-safe calls are allowed (the fake's threads may hold
    // the allocator's lock).
    std::string bin = BinaryPath();
    std::vector<std::string> argStore = args;
    std::vector<char*> argv{bin.data()};
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      if (kv.starts_with("PLOVEX_CLI_CONFIG_DIR=") || kv.starts_with("PLOVEX_CLI_NO_UPDATE_CHECK=")) continue;
      envStore.push_back(kv);
    }
    envStore.push_back("PLOVEX_CLI_CONFIG_DIR=" + dir.Path());
    envStore.push_back("PLOVEX_CLI_NO_UPDATE_CHECK=1");
    std::vector<char*> envp;
    for (auto& kv : envStore) envp.push_back(kv.data());
    envp.push_back(nullptr);

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
      ADD_FAILURE() << "forkpty failed";
      return res;
    }
    if (pid == 0) {
      if (stdoutToNull) {
        int fd = ::open("/dev/null", O_WRONLY);
        ::dup2(fd, STDOUT_FILENO);
      }
      ::execve(bin.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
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
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    res.prompted = res.output.find(kPrompt) != std::string::npos;
    return res;
  }

  size_t sent() const { return server.RequestsTo(fakes::APIPath(kStatus)).size(); }

  fakes::PlatformServer server;
  TempDir dir;
};

TEST_F(ConfirmPty, OnlyASingleYConfirms) {
  struct Case {
    std::string answer;
    bool confirms;
  };
  const std::vector<Case> cases = {{"y", true}, {"Y", true}, {"yes", false}, {"n", false}, {"", false}};
  for (const auto& c : cases) {
    server.Clear();
    PtyRun r = run({"staff", "remove", "--id", "7,8"}, c.answer);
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
  PtyRun yes = run({"staff", "remove", "--id", "7", "--yes"}, std::nullopt);
  EXPECT_EQ(yes.exitCode, 0) << yes.output;
  EXPECT_FALSE(yes.prompted) << yes.output;
  EXPECT_EQ(sent(), 1u);

  server.Clear();
  PtyRun redirected = run({"staff", "remove", "--id", "7"}, std::nullopt, /*stdoutToNull=*/true);
  EXPECT_EQ(redirected.exitCode, 0) << redirected.output;
  EXPECT_FALSE(redirected.prompted) << redirected.output;
  EXPECT_NE(redirected.output.find("✓ 已删除 (1 人)"), std::string::npos) << redirected.output;
  EXPECT_EQ(sent(), 1u);

  // A write shortcut never asks, even on a terminal.
  server.Clear();
  PtyRun write = run({"staff", "disable", "--id", "7"}, std::nullopt);
  EXPECT_EQ(write.exitCode, 0) << write.output;
  EXPECT_FALSE(write.prompted);
  EXPECT_EQ(sent(), 1u);
}

}  // namespace
}  // namespace e2e

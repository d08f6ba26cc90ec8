// `config init` at a real pseudo-terminal: the menu, the key typed with echo
// off, and Ctrl+C during the browser flow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "e2e/harness.h"
#include "e2e/signin_world.h"
#include "internal/sys/process.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The program on a new pseudo-terminal; everything it shows is collected.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& args, const std::string& configDir, const std::string& testEnv) {
    base::process::SpawnOptions o;
    o.argv = {BinaryPath()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    std::vector<std::string> env = base::process::Environ();
    base::process::SetEnv(env, "PLOVEX_CLI_CONFIG_DIR", configDir);
    base::process::SetEnv(env, "PLOVEX_CLI_NO_UPDATE_CHECK", "1");
    base::process::SetEnv(env, "PLOVEX_CLI_TEST_ENV", testEnv);
    o.env = env;
    o.pty = true;
    auto p = base::process::Spawn(o);
    if (p) proc_ = std::move(*p);
  }
  ~Terminal() {
    if (proc_) {
      (void)proc_->Kill(SIGKILL);
      (void)proc_->Wait();
    }
  }
  bool started() const { return proc_ != nullptr; }

  // Reads until `text` has been shown (true) or 20 s passed / the program ended.
  bool WaitFor(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until || !readSome(100ms)) return false;
    }
    return true;
  }
  void Type(const std::string& keys) { (void)!::write(proc_->PtyFd(), keys.data(), keys.size()); }
  // Reads what is left and waits for the exit status.
  int Finish() {
    while (readSome(20s)) {
    }
    auto st = proc_->Wait();
    return st && st->Exited() ? st->code : -1;
  }
  const std::string& Screen() const { return screen_; }

 private:
  // False at the end of output (or after `limit` without any).
  bool readSome(std::chrono::milliseconds limit) {
    pollfd p{proc_->PtyFd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return limit < 1s;
    char buf[4096];
    ssize_t n = ::read(proc_->PtyFd(), buf, sizeof buf);
    if (n <= 0) return false;
    screen_.append(buf, static_cast<size_t>(n));
    return true;
  }
  std::unique_ptr<base::process::Process> proc_;
  std::string screen_;
};

class InitAtTerminal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.ok()); }
  TempDir dir;
  SignInWorld world{{.staffCount = 5, .signInPolls = 1000000}};
};

TEST_F(InitAtTerminal, MenuThenHiddenKeyEntry) {
  Terminal t({"config", "init"}, dir.Path(), world.TestEnv());
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.WaitFor("请输入 (1/2): ")) << t.Screen();
  t.Type("3\r");
  ASSERT_TRUE(t.WaitFor("无效选项，请输入 1 或 2\r\n请输入 (1/2): ")) << t.Screen();
  t.Type(" 2 \r");
  ASSERT_TRUE(t.WaitFor("API Key: ")) << t.Screen();
  t.Type("demo-key\r");
  EXPECT_EQ(t.Finish(), 0) << t.Screen();
  EXPECT_NE(t.Screen().find("✓ 配置已保存 (profile: boss)"), std::string::npos) << t.Screen();
  EXPECT_EQ(t.Screen().find("demo-key"), std::string::npos) << t.Screen();  // never echoed
}

TEST_F(InitAtTerminal, CtrlCEndsTheBrowserFlow) {
  // The program's own clock: the cancelled wait must end without its 10 s.
  Terminal t({"config", "init", "--new"}, dir.Path(), world.TestEnv());
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.WaitFor("⏳ 等待中... 已等待 0s")) << t.Screen();
  t.Type("\x03");
  EXPECT_EQ(t.Finish(), 1) << t.Screen();
  EXPECT_NE(t.Screen().find("Error: 操作已取消"), std::string::npos) << t.Screen();
}

// Another plovex-cli holds the configuration lock when the approved sign-in
// is about to be saved: the wait says so, and Ctrl+C ends it at once.
TEST_F(InitAtTerminal, CtrlCEndsTheWaitForTheConfigurationLock) {
  SignInWorld approving({.staffCount = 5});
  ASSERT_TRUE(approving.ok());
  const int other = ::open(dir.Join(".config.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  // A faster clock, but with the lock's 30 s limit still seconds away.
  Terminal t({"config", "init", "--new"}, dir.Path(), approving.TestEnv(5));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.WaitFor("⚠ 另一个 plovex-cli 正在修改配置，等待其完成…")) << t.Screen();
  t.Type("\x03");
  EXPECT_EQ(t.Finish(), 1) << t.Screen();
  EXPECT_NE(t.Screen().find("Error: 操作已取消"), std::string::npos) << t.Screen();
  EXPECT_EQ(t.Screen().find("配置已保存"), std::string::npos) << t.Screen();
  ::close(other);
}

}  // namespace
}  // namespace e2e

/*
 * Compares what doctor prints, and whether each check passes, with fixed expected text. Masking,
 * terminal status and process names are plain functions fed from tables. The bridge probe runs
 * against a local fake server or a closed port, through a fixture that replaces the global process
 * lookup with a flag, so a browser running on the machine changes nothing. Its time limit is
 * tested by moving a fake clock, with the probe on a second thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmd/doctor/checks.h"
#include "fakes/bridge_fake.h"
#include "fakes/tiny_http.h"
#include "internal/text/format.h"
#include "internal/sys/io.h"
#include "support/temp_config.h"

namespace cmd::doctor {
namespace {

// A key shows its first and last three characters only if that hides at least one: seven
// characters hide "d", while six would be shown whole and become "***". Ids keep two at each end
// from five characters on; shorter ones are printed unmasked.
TEST(DoctorMasks, KeysAndIds) {
  EXPECT_EQ(maskAPIKey("abcdefghij"), "abc***hij");
  EXPECT_EQ(maskAPIKey("abcdefg"), "abc***efg");
  EXPECT_EQ(maskAPIKey("abcdef"), "***");
  EXPECT_EQ(maskAPIKey(""), "***");
  EXPECT_EQ(maskID("12345"), "12***45");
  EXPECT_EQ(maskID("1234"), "1234");
  EXPECT_EQ(maskID(""), "");
}

TEST(DoctorTerminalStatus, EveryStatusRow) {
  const std::string url = "https://open.example";
  struct Case {
    std::string status;
    bool tooOld;
    std::string machine;
    std::string want;
    bool passed;
  } cases[] = {
      {"ok", false, "M-1", "  ✓ API Key 有效\n", true},
      {"ok", true, "", "  ✓ API Key 有效\n  ⚠ 当前客户端版本不支持终端绑定检查，请更新Plovex客户端后重新执行 doctor\n", true},
      {"ok", false, "", "  ✓ API Key 有效\n  - 未获取到终端码，跳过绑定检查（启动并登录Plovex后可检查）\n", true},
      {"bound", false, "M-1", "  ✓ API Key 有效，终端已绑定\n", true},
      {"never_bound", false, "", "  ✓ API Key 有效，尚未绑定任何终端（客户端首次请求可自动绑定）\n", true},
      {"unbound", false, "M-1",
       "  ✗ 当前终端未绑定（该 Key 已绑定其他终端）\n"
       "    请在 https://open.example 的「应用密钥管理」-「应用详情」-「终端管理」绑定本机识别码 M-1后重试\n",
       false},
      {"unbound", false, "",
       "  ✗ 当前终端未绑定（该 Key 已绑定其他终端）\n"
       "    请在 https://open.example 的「应用密钥管理」-「应用详情」-「终端管理」绑定本机识别码后重试\n",
       false},
      {"key_expired", false, "", "  ✗ 密钥已过期，请联系 Boss 续期后重试\n", false},
      {"key_invalid", false, "", "  ✗ API Key 无效或不存在\n", false},
      {"key_disabled", false, "", "  ✗ API Key 已禁用\n", false},
      {"no_capability", false, "", "  ✗ 未开通操作Plovex浏览器权限\n", false},
      {"not_member_app", false, "", "  ✗ 当前 API Key 不是用户应用密钥，请使用用户应用的 API Key\n", false},
      {"weird", false, "", "  ✗ API Key 校验返回未知状态: weird\n", false},
      {"", false, "", "  ✗ API Key 校验返回未知状态: \n", false},
  };
  for (const auto& c : cases) {
    base::StringWriter w;
    EXPECT_EQ(reportTerminalStatus(w, c.status, c.tooOld, c.machine, url), c.passed) << c.status;
    EXPECT_EQ(w.str(), c.want) << c.status;
  }
}

// Only the last path component counts, after trimming, for either kind of slash and without regard
// to case or a final .exe. It must match as a whole, so "plovex-cli" is no client, and a trailing
// slash leaves no name at all.
TEST(DoctorProcess, ClientProcessNames) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {"plovex", true},
      {"Plovex.exe", true},
      {"/Applications/X/plovexbrowser", true},
      {"  C:\\Program Files\\Plovex\\PlovexBrowser.EXE \n", true},
      {"plovex-cli", false},
      {"plovexbrowser.app", false},
      {"/usr/bin/plovex/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlovexClientProcess(c.name), c.want) << c.name;
}

class BridgeCheck : public TempConfigDir {
 protected:
  void SetUp() override {
    TempConfigDir::SetUp();
    // The lookup is a global, and its replacement captures this fixture. TearDown has to put the
    // old one back, or later tests would call into a destroyed object.
    saved = lookupPlovexProcess;
    lookupPlovexProcess = [this] { return running.load(); };
  }
  void TearDown() override { lookupPlovexProcess = saved; }
  std::function<bool()> saved;
  std::atomic<bool> running{false};
};

TEST_F(BridgeCheck, AnyAnswerPasses) {
  fakes::BridgeServer bridge;
  ASSERT_FALSE(bridge.StartError());
  // Even a 404 passes: the check asks whether something answers, not what it says.
  bridge.OnTools([](const fakes::BridgeRequest&) { return fakes::Raw(404, "no such page", "text/plain"); });
  env_->Addr.BridgeURL = bridge.BaseURL();
  base::StringWriter w;
  EXPECT_TRUE(checkKevraBridge(*env_, w));
  EXPECT_EQ(w.str(), "  ✓ Kevra Bridge 连通正常\n");
  ASSERT_EQ(bridge.Requests().size(), 1u);
  EXPECT_EQ(bridge.Requests()[0].path, "/kevra/tools");
}

TEST_F(BridgeCheck, UnreachableBridgeHintDependsOnTheClientProcess) {
  // A port with no listener refuses the connection at once, so no clock is needed here.
  env_->Addr.BridgeURL = base::Format("http://127.0.0.1:%d", fakes::FreePort());
  for (bool isRunning : {false, true}) {
    running = isRunning;
    base::StringWriter w;
    EXPECT_FALSE(checkKevraBridge(*env_, w));
    std::string want = "  ✗ 无法连接 Kevra Bridge (" + env_->Addr.BridgeURL + ")\n" +
                       (isRunning ? "    检测到 plovex 进程正在运行，但本地服务无法连接\n"
                                    "    请到Plovex客户端「本地设置」-「偏好设置」关闭「多开工作台」后重试\n"
                                  : "    请确认Plovex浏览器已启动并已更新至最新版本\n");
    EXPECT_EQ(w.str(), want);
  }
}

TEST_F(BridgeCheck, SilentBridgeFailsAfterThreeSecondsOnTheClock) {
  fakes::BridgeServer bridge;
  ASSERT_FALSE(bridge.StartError());
  bridge.OnTools([](const fakes::BridgeRequest&) { return fakes::Silent(); });
  env_->Addr.BridgeURL = bridge.BaseURL();
  base::StringWriter w;
  std::atomic<bool> done{false};
  bool passed = true;
  std::thread t([&] {
    passed = checkKevraBridge(*env_, w);
    done = true;
  });
  // Waits until the probe has set its timer; a clock moved before that would not count towards the
  // limit.
  ASSERT_TRUE(clock_->WaitForPending(1));
  clock_->Advance(std::chrono::milliseconds(2900));
  // Real time for the probe's thread to end too early, if it were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  // 2900 ms and 100 ms make exactly the 3 s limit.
  clock_->Advance(std::chrono::milliseconds(100));
  // The join comes before passed and w are read, since the other thread writes both.
  t.join();
  EXPECT_FALSE(passed);
  // Slow is not down: no advice to start the browser.
  EXPECT_EQ(w.str(), "  ✗ Kevra Bridge (" + bridge.BaseURL() + ") 未在 3s 内应答\n    Plovex浏览器可能正忙，请稍后重新检查\n");
}

}  // namespace
}  // namespace cmd::doctor

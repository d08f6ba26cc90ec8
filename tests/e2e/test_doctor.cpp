#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "e2e/harness.h"
#include "support/profile.h"
#include "fakes/bridge_fake.h"
#include "fakes/login_state_fake.h"
#include "fakes/platform_fake.h"
#include "fakes/tiny_http.h"
#include "internal/text/format.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;
using testsupport::WriteProfile;
namespace fs = std::filesystem;

constexpr const char* kOrigin = "https://login.test.example";

void writeFile(const std::string& p, const std::string& text, bool executable = false) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all);
}

const std::string kBridgeOK = "\n检查 Kevra Bridge...\n  ✓ Kevra Bridge 连通正常\n";
const std::string kSkillsOK = "\n检查 Skills...\n  ✓ 已安装版本: 1.0.0\n  ✓ 已是最新版本\n";
const std::string kAllPassed = "\n✓ 全部检查通过\n";
const std::string kSomeFailed = "\n⚠ 部分检查未通过，请根据提示修复\n";

// `doctor` against the fakes: the portal, the desktop client's login-state
// service and bridge, a skills store, and a `ps` of the test's own on PATH.
class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(platform.StartError());
    ASSERT_FALSE(login->StartError());
    ASSERT_FALSE(bridge.StartError());
    ASSERT_FALSE(store.Start());
    WriteProfile(cfg.Path(), {.ServerUrl = platform.BaseURL(), .APIKey = "sk-1234567890"});
    terminalStatus("bound");
    installSkills("1.0.0");
    psNames("launchd\n/usr/sbin/sshd\n");
  }

  void terminalStatus(const std::string& status) {
    platform.Respond(fakes::PortalPath("/app/cli/terminal-status"),
                     fakes::Raw(200, base::MarshalJson(Json{{"status", status}})));
  }
  void installSkills(const std::string& version) {
    writeFile(cfg.Join("skills-state.json"),
              base::MarshalJson(Json{{"version", version}, {"skills", {"a"}}, {"scope", "global"}, {"agents", nullptr}}));
  }
  // The names the fake `ps` prints; nullopt: no `ps` on PATH at all.
  void psNames(const std::optional<std::string>& names) {
    fs::remove(bin.Join("ps"));
    if (names) writeFile(bin.Join("ps"), "#!/bin/sh\n[ \"$*\" = '-A -o comm=' ] || exit 9\nprintf '" + *names + "'\n", true);
  }

  RunResult doctor() {
    RunOptions o;
    o.ConfigDir = cfg.Path();
    o.Env["PATH"] = bin.Path() + ":/usr/bin/nonexistent";
    o.Env["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(Json{{"bridgeURL", bridgeURL},
                                                          {"loginStateURL", login->BaseURL()},
                                                          {"loginOrigin", kOrigin},
                                                          {"skillsBaseURL", skillsURL()}});
    return RunCli({"doctor"}, o);
  }
  std::string skillsURL() const { return base::Format("http://127.0.0.1:%d/skills", store.Port()); }

  // The lines of the configuration and key sections.
  std::string head(const std::string& keyLines = "  ✓ API Key 有效，终端已绑定\n") const {
    return "检查配置文件...\n"
           "  ✓ 配置文件: " + cfg.Join("config.json") + "\n"
           "  ✓ 账号类型: Boss\n"
           "  ✓ 企业 ID: 10***01\n"
           "\n检查 API Key...\n"
           "  ✓ API Key: sk-***890\n" + keyLines;
  }
  static std::string client(const std::string& lines = "  ✓ 客户端登录用户: boss\n") {
    return "\n检查Plovex客户端...\n" + lines;
  }

  fakes::PlatformServer platform;
  // The desktop client's login state (replaced by tests that need another one).
  void startLogin(fakes::LoginStateServer::Options o) {
    login.reset();
    login = std::make_unique<fakes::LoginStateServer>(std::move(o));
    ASSERT_FALSE(login->StartError());
  }
  std::unique_ptr<fakes::LoginStateServer> login = std::make_unique<fakes::LoginStateServer>(
      fakes::LoginStateServer::Options{.origin = kOrigin, .userId = "30001", .username = "boss", .machine = "M-0001"});
  fakes::BridgeServer bridge;
  std::mutex mu;
  std::string skillsLatest = "1.0.0";
  fakes::TinyHttpServer store{[this](const fakes::HttpRequest& req) {
    std::lock_guard<std::mutex> lk(mu);
    if (req.path != "/skills/latest.json") return fakes::HttpResponse{.status = 404, .body = "{}"};
    return fakes::HttpResponse{.body = base::MarshalJson(Json{{"version", skillsLatest}, {"skills", {"a"}}})};
  }};
  TempDir cfg, bin;
  std::string bridgeURL = bridge.BaseURL();
};

TEST_F(Doctor, EverySectionPasses) {
  auto r = doctor();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, head() + client() + kBridgeOK + kSkillsOK + kAllPassed);
  auto asked = platform.RequestsTo(fakes::PortalPath("/app/cli/terminal-status"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].BodyText("machineCode"), "M-0001");
  EXPECT_EQ(asked[0].Header("Authorization"), "Bearer sk-1234567890");
}

TEST_F(Doctor, NoConfigurationSkipsTheClientButStillChecksTheRest) {
  fs::remove(cfg.Join("config.json"));
  auto r = doctor();
  EXPECT_EQ(r.ExitCode, 0);
  const std::string prefix = "检查配置文件...\n  ✗ ";
  ASSERT_TRUE(r.Stderr.starts_with(prefix)) << r.Stderr;
  EXPECT_NE(r.Stderr.find("\n检查 API Key...\n  ✗ "), std::string::npos) << r.Stderr;
  EXPECT_EQ(r.Stderr.find("检查Plovex客户端"), std::string::npos) << r.Stderr;
  EXPECT_TRUE(r.Stderr.ends_with(kBridgeOK + kSkillsOK + kSomeFailed)) << r.Stderr;
  EXPECT_TRUE(login->Requests().empty());
  EXPECT_TRUE(platform.Requests().empty());
}

TEST_F(Doctor, TerminalBindingFindings) {
  struct Case {
    std::string status;
    bool signedIn;
    std::string machine;
    std::string keyLines;
    std::string clientLines;
    bool passed;
  } cases[] = {
      {"unbound", true, "M-0001",
       "  ✗ 当前终端未绑定（该 Key 已绑定其他终端）\n"
       "    请在 https://open.plovex.example 的「应用密钥管理」-「应用详情」-「终端管理」绑定本机识别码 M-0001后重试\n",
       "  ✓ 客户端登录用户: boss\n", false},
      // Signed in, but a client too old to report its machine string.
      {"ok", true, "", "  ✓ API Key 有效\n  ⚠ 当前客户端版本不支持终端绑定检查，请更新Plovex客户端后重新执行 doctor\n",
       "  ✓ 客户端登录用户: boss\n", true},
      {"ok", false, "M-0001", "  ✓ API Key 有效\n  - 未获取到终端码，跳过绑定检查（启动并登录Plovex后可检查）\n",
       "  ✗ Plovex客户端已启动，但尚未登录\n", false},
      {"key_expired", true, "M-0001", "  ✗ 密钥已过期，请联系 Boss 续期后重试\n", "  ✓ 客户端登录用户: boss\n", false},
  };
  for (const auto& c : cases) {
    fakes::LoginStateServer state({.origin = kOrigin, .userId = "30001", .username = "boss", .machine = c.machine,
                                   .signedIn = c.signedIn});
    ASSERT_FALSE(state.StartError());
    terminalStatus(c.status);
    RunOptions o;
    o.ConfigDir = cfg.Path();
    o.Env["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(
        Json{{"bridgeURL", bridgeURL}, {"loginStateURL", state.BaseURL()}, {"loginOrigin", kOrigin},
             {"skillsBaseURL", skillsURL()}});
    auto r = RunCli({"doctor"}, o);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stderr, head(c.keyLines) + client(c.clientLines) + kBridgeOK + kSkillsOK +
                            (c.passed ? kAllPassed : kSomeFailed))
        << c.status;
  }
}

TEST_F(Doctor, ClientProblems) {
  // Another user signed in to the client than the profile's.
  startLogin({.origin = kOrigin, .userId = "30999", .username = "alice", .machine = "M-0001"});
  auto r = doctor();
  EXPECT_EQ(r.Stderr, head() +
                          client("  ✓ 客户端登录用户: alice\n"
                                 "  ⚠ 客户端登录用户与当前配置不一致\n"
                                 "    配置: 30***01（default）\n"
                                 "    客户端: 30***99（alice）\n"
                                 "    请切换客户端账号或使用 `config use` 切换配置\n") +
                          kBridgeOK + kSkillsOK + kSomeFailed);

  // The client's local service is down: the binding check goes on without a machine string.
  RunOptions o;
  o.ConfigDir = cfg.Path();
  o.Env["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(Json{{"bridgeURL", bridgeURL},
                                                        {"loginStateURL", base::Format("http://127.0.0.1:%d", fakes::FreePort())},
                                                        {"loginOrigin", kOrigin},
                                                        {"skillsBaseURL", skillsURL()}});
  r = RunCli({"doctor"}, o);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stderr, head() +
                          client("  ✗ Plovex客户端未启动或本地服务未就绪\n"
                                 "    请先执行 `plovex start`\n"
                                 "    本机（Linux）没有 Plovex 客户端，也没有 plovex start：浏览器命令请在装有客户端的电脑上执行，"
                                 "或加 --terminal 交给已绑定的终端（plovex-cli terminal list 查看）\n") +
                          kBridgeOK + kSkillsOK + kSomeFailed);
  auto asked = platform.RequestsTo(fakes::PortalPath("/app/cli/terminal-status"));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().body, "{}");
}

// Text from the desktop client and the skills store shows escaped; a password
// in the open-platform address never shows.
TEST_F(Doctor, OutsideTextIsEscapedAndAddressPasswordsHidden) {
  Json config = Json::parse(ReadText(cfg.Join("config.json")));
  config["profiles"]["default"]["openPlatformUrl"] = "http://alice:OpenPw9@open.example";
  writeFile(cfg.Join("config.json"), base::MarshalJson(config));
  startLogin({.origin = kOrigin, .userId = "30001", .username = "bo\r* ss\x1b[2J", .machine = "M-1\n\x1b]0;t\x07"});
  terminalStatus("unbound");
  {
    std::lock_guard<std::mutex> lk(mu);
    skillsLatest = "9.0.0\x1b[31m";
  }
  auto r = doctor();
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stderr,
            head("  ✗ 当前终端未绑定（该 Key 已绑定其他终端）\n"
                 "    请在 http://alice:xxxxx@open.example 的「应用密钥管理」-「应用详情」-「终端管理」"
                 "绑定本机识别码 M-1\\n\\x1b]0;t\\x07后重试\n") +
                client("  ✓ 客户端登录用户: bo\\r* ss\\x1b[2J\n") + kBridgeOK +
                "\n检查 Skills...\n  ✓ 已安装版本: 1.0.0\n  ⚠ 发现新版本: 9.0.0\\x1b[31m（当前 1.0.0）\n"
                "    可执行 `plovex-cli skills update` 升级\n" + kSomeFailed);
  EXPECT_EQ(r.Stderr.find("OpenPw9"), std::string::npos);
}

TEST_F(Doctor, SlowLocalServicesAreNotReportedAsNotStarted) {
  fakes::HttpResponse slow;
  slow.delay = std::chrono::hours(1);
  login->SetRawReply(slow);
  bridge.OnTools([](const fakes::BridgeRequest&) { return fakes::Silent(); });
  RunOptions o;
  o.ConfigDir = cfg.Path();
  o.Env["PATH"] = bin.Path() + ":/usr/bin/nonexistent";
  // The 3 s local limit on a clock running 100 times faster.
  o.Env["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(Json{{"bridgeURL", bridgeURL},
                                                        {"loginStateURL", login->BaseURL()},
                                                        {"loginOrigin", kOrigin},
                                                        {"skillsBaseURL", skillsURL()},
                                                        {"timeScale", 100}});
  RunResult r = RunCli({"doctor"}, o);
  const std::string out = r.Stdout + r.Stderr;
  EXPECT_NE(out.find("  ✗ Plovex客户端本地服务未在 3s 内应答\n    客户端可能正忙，请稍后重新检查\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  ✗ Kevra Bridge (" + bridgeURL + ") 未在 3s 内应答\n    Plovex浏览器可能正忙，请稍后重新检查\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("plovex start"), std::string::npos) << out;
  EXPECT_EQ(out.find("请确认Plovex浏览器已启动"), std::string::npos) << out;
}

TEST_F(Doctor, UnreachableBridgeHintNamesARunningClientProcess) {
  bridgeURL = base::Format("http://127.0.0.1:%d", fakes::FreePort());
  const std::string failed = "\n检查 Kevra Bridge...\n  ✗ 无法连接 Kevra Bridge (" + bridgeURL + ")\n";
  const std::string running =
      "    检测到 plovex 进程正在运行，但本地服务无法连接\n"
      "    请到Plovex客户端「本地设置」-「偏好设置」关闭「多开工作台」后重试\n";
  const std::string fallback = "    请确认Plovex浏览器已启动并已更新至最新版本\n";
  struct Case {
    std::optional<std::string> ps;
    std::string hint;
  } cases[] = {
      {"launchd\n  Plovex.exe  \n", running},
      {"/Applications/X/plovexbrowser\n", running},
      {"plovex-cli\nplovexd\n", fallback},
      {std::nullopt, fallback},  // no ps on PATH
  };
  for (const auto& c : cases) {
    psNames(c.ps);
    auto r = doctor();
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stderr, head() + client() + failed + c.hint + kSkillsOK + kSomeFailed) << c.ps.value_or("(none)");
  }
}

TEST_F(Doctor, BridgeAnswerOfAnyStatusPasses) {
  bridge.OnTools([](const fakes::BridgeRequest&) { return fakes::Raw(404, "nope", "text/plain"); });
  auto r = doctor();
  EXPECT_EQ(r.Stderr, head() + client() + kBridgeOK + kSkillsOK + kAllPassed);
}

TEST_F(Doctor, SkillsFindings) {
  struct Case {
    std::optional<std::string> installed;  // nullopt: no state file
    std::string latest;
    std::string lines;
    bool passed;
  } cases[] = {
      {"1.0.0", "1.2.0",
       "  ✓ 已安装版本: 1.0.0\n  ⚠ 发现新版本: 1.2.0（当前 1.0.0）\n    可执行 `plovex-cli skills update` 升级\n", true},
      {"1.3.0", "1.2.0", "  ✓ 已安装版本: 1.3.0\n  ✓ 已是最新版本\n", true},
      {"1.0.0", "", "  ✓ 已安装版本: 1.0.0\n  ⚠ 无法检查远程版本\n", true},  // the store has no version
      {std::nullopt, "1.2.0", "  ⚠ 尚未安装 Skills\n    请执行 `plovex-cli skills install`\n", false},
      {"  ", "1.2.0", "  ⚠ 尚未安装 Skills\n    请执行 `plovex-cli skills install`\n", false},
  };
  for (const auto& c : cases) {
    fs::remove(cfg.Join("skills-state.json"));
    if (c.installed) installSkills(*c.installed);
    {
      std::lock_guard<std::mutex> lk(mu);
      skillsLatest = c.latest;
    }
    auto r = doctor();
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stderr, head() + client() + kBridgeOK + "\n检查 Skills...\n" + c.lines +
                            (c.passed ? kAllPassed : kSomeFailed))
        << c.installed.value_or("(none)") << " " << c.latest;
  }
  writeFile(cfg.Join("skills-state.json"), "{not json");
  auto r = doctor();
  EXPECT_NE(r.Stderr.find("\n检查 Skills...\n  ✗ 读取 Skills 安装状态失败: "), std::string::npos) << r.Stderr;
  EXPECT_TRUE(r.Stderr.ends_with(kSomeFailed));
}

}  // namespace
}  // namespace e2e

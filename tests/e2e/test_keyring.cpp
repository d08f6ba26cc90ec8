// Signing in with the built program when the key goes to the system keychain
// (an approval that names no user): against a real Secret Service, and on a
// machine without a session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "e2e/harness.h"
#include "e2e/signin_world.h"
#include "fakes/secret_service.h"
#include "internal/keychain/keychain.h"
#include "support/env_guard.h"

namespace e2e {
namespace {

using base::Json;

class KeyringSignIn : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.ok()); }
  RunResult run(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env) {
    RunOptions o;
    o.ConfigDir = dir.Path();
    o.Env = std::move(env);
    o.Env["PLOVEX_CLI_TEST_ENV"] = world.TestEnv();
    return RunCli(args, o);
  }
  // Starts the connector sign-in and approves it without naming the user.
  void approveWithoutUser(const std::map<std::string, std::optional<std::string>>& env) {
    RunResult login = run({"workbuddy", "login"}, env);
    ASSERT_EQ(login.ExitCode, 0) << login.Stderr;
    ASSERT_EQ(world.Open(login.Stdout, "approved_without_user"), 200);
  }
  TempDir dir;
  SignInWorld world;
};

TEST_F(KeyringSignIn, KeyStoredInTheRealKeyringIsReadBackByANewProcess) {
  if (!fakes::SecretService::Installed()) {
    if (std::getenv("CI") != nullptr) FAIL() << "gnome-keyring-daemon or dbus-run-session is not installed";
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
  }
  fakes::SecretService keyring;
  ASSERT_FALSE(keyring.Start());
  const std::map<std::string, std::optional<std::string>> env = {{"DBUS_SESSION_BUS_ADDRESS", keyring.BusAddress()}};

  approveWithoutUser(env);
  RunResult status = run({"workbuddy", "status"}, env);
  ASSERT_EQ(status.ExitCode, 0) << status.Stderr;
  EXPECT_EQ(status.Stderr, "✓ 配置已保存 (profile: boss)\n");
  ASSERT_EQ(world.model.IssuedKeys().size(), 1u);
  const std::string key = world.model.IssuedKeys()[0];

  // The profile holds a reference only; the key itself is in the keyring.
  RunResult show = run({"config", "show"}, env);
  ASSERT_EQ(show.ExitCode, 0) << show.Stderr;
  EXPECT_EQ(base::ParseJson(show.Stdout).value()["data"]["apiKey"], "(stored in keychain)");
  EXPECT_EQ(show.Stdout.find(key), std::string::npos);
  {
    testsupport::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", keyring.BusAddress());
    EXPECT_EQ(keychain::NewSystemKeychain()->Get("plovex-cli", "apikey:boss").value_or("?"), key);
  }

  // New processes read it back and sign their calls with it.
  RunResult again = run({"workbuddy", "status"}, env);
  ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
  EXPECT_EQ(again.Stdout, "Logged in as boss\n");
  RunResult list = run({"terminal", "list"}, env);
  EXPECT_EQ(list.ExitCode, 0) << list.Stderr;

  // Signing out removes it from the keyring again.
  ASSERT_EQ(run({"workbuddy", "logout"}, env).ExitCode, 0);
  testsupport::EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", keyring.BusAddress());
  auto gone = keychain::NewSystemKeychain()->Get("plovex-cli", "apikey:boss");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(keychain::ErrNotFound())) << gone.error().message();
}

TEST_F(KeyringSignIn, WithoutSessionBusTheUserIsToldWhy) {
  const std::map<std::string, std::optional<std::string>> noBus = {
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", dir.Join("no-runtime-dir")}};
  approveWithoutUser(noBus);
  RunResult status = run({"workbuddy", "status"}, noBus);
  EXPECT_EQ(status.ExitCode, 1);
  EXPECT_EQ(status.Stdout, "");
  EXPECT_EQ(status.Stderr,
            "Error: store API key: keychain: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set), so the "
            "Secret Service cannot be reached; run in a desktop session, or start a bus with dbus-run-session and "
            "unlock gnome-keyring-daemon in it\n");
  EXPECT_EQ(status.Stderr.find(world.model.IssuedKeys().at(0)), std::string::npos);

  // A profile whose key was stored in the keychain on another session.
  std::ofstream(dir.Join("config.json"))
      << R"({"currentProfile":"boss","profiles":{"boss":{"apiKey":{"source":"keychain","id":"apikey:boss"},)"
      << R"("companyId":"10001","userId":""}}})";
  RunResult list = run({"terminal", "list"}, noBus);
  EXPECT_EQ(list.ExitCode, 1);
  EXPECT_EQ(list.Stderr,
            "Error: 无法读取系统钥匙串中的 apiKey：没有 D-Bus 会话总线（DBUS_SESSION_BUS_ADDRESS 未设置），连不上 Secret "
            "Service（如 gnome-keyring）。请在桌面登录会话中执行命令，或先用 dbus-run-session 启动会话总线并在其中运行 "
            "gnome-keyring-daemon --unlock，也可以重新初始化后使用：plovex-cli config init\n");
}

}  // namespace
}  // namespace e2e

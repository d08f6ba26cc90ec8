/*
 * Checks how the environment record is built and changed. NewTestEnv makes a record from the given
 * variables alone, while SystemEnv reads the process and then applies the JSON found in
 * PLOVEX_CLI_TEST_ENV. ApplyTestOverrides is tested directly on a test record: usable values
 * replace addresses, the HTTP timeout and the clock, and bad ones leave the defaults. ConfigDir is
 * worked out from the record's variables and reports trouble through its Warn callback.
 */
#include "internal/core/env.h"

#include <gtest/gtest.h>

#include "internal/build/build_config.h"
#include "support/env_guard.h"

namespace core {
namespace {

using namespace std::chrono_literals;

TEST(TestOverrides, ReplaceEveryAddressTheLimitAndTheClockPace) {
  auto env = NewTestEnv();
  // Kept to show below that the overrides install another clock object.
  auto clock = env->Clock;
  ApplyTestOverrides(*env, R"({
    "serverURL": "http://s", "openPlatformURL": "http://o", "relayURL": "http://r",
    "brokerURL": "mqtt://b", "bridgeURL": "http://127.0.0.1:1", "loginStateURL": "http://127.0.0.1:2",
    "loginOrigin": "http://origin", "releaseManifestURL": "http://m", "skillsBaseURL": "http://k",
    "telemetryURL": "http://t", "httpTimeoutMs": 300, "timeScale": 1000, "clockOffsetSeconds": 90000,
    "unknownKey": true})");
  const Endpoints& a = env->Addr;
  EXPECT_EQ(a.ServerURL, "http://s");
  EXPECT_EQ(a.OpenPlatformURL, "http://o");
  EXPECT_EQ(a.RelayURL, "http://r");
  EXPECT_EQ(a.BrokerURL, "mqtt://b");
  EXPECT_EQ(a.BridgeURL, "http://127.0.0.1:1");
  EXPECT_EQ(a.LoginStateURL, "http://127.0.0.1:2");
  EXPECT_EQ(a.LoginOrigin, "http://origin");
  EXPECT_EQ(a.ReleaseManifestURL, "http://m");
  EXPECT_EQ(a.SkillsBaseURL, "http://k");
  EXPECT_EQ(a.TelemetryURL, "http://t");
  EXPECT_EQ(env->HttpTimeout, 300ms);
  ASSERT_NE(env->Clock, clock);
  // With timeScale 1000, a wait of 30 s takes 30000 ms / 1000 = 30 ms of real time.
  EXPECT_EQ(env->Clock->RealSpan(30s), 30ms);
  auto ahead = env->Clock->Now() - std::chrono::system_clock::now();
  // The offset of 90000 s is 25 h; the margin is there because the two clocks are read at
  // different moments.
  EXPECT_GE(ahead, 25h - 1min);
  EXPECT_LE(ahead, 25h + 1min);
}

TEST(TestOverrides, UnreadableTextOrValuesLeaveTheRecordAlone) {
  // Bad values are skipped without an error: a negative timeout, a zero scale, null, and numbers
  // written as strings, which are not converted.
  const std::string texts[] = {
      "",
      "not json",
      R"(["bridgeURL"])",
      R"({"bridgeURL": 5, "httpTimeoutMs": -1, "timeScale": 0, "telemetryURL": null})",
      R"({"httpTimeoutMs": "300", "timeScale": "fast"})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto env = NewTestEnv();
    auto clock = env->Clock;
    ApplyTestOverrides(*env, text);
    EXPECT_EQ(env->Addr.BridgeURL, kDefaultBridgeURL);
    EXPECT_EQ(env->Addr.TelemetryURL, build::config::kTelemetryURL);
    EXPECT_EQ(env->HttpTimeout, 30s);
    // The same pointer means that no new clock was built, not even one with equal settings.
    EXPECT_EQ(env->Clock, clock);
  }
}

TEST(Env, ConfigDirFromVariableOrHome) {
  std::string underHome = "/home/u/";
  underHome.append(build::config::kConfigDirName);
  // An empty variable counts as unset and falls back to HOME. With neither, the result is the bare
  // directory name, a relative path, and a warning.
  struct Case {
    std::map<std::string, std::string> vars;
    std::string want;
    bool warns;
  } cases[] = {
      {{{"PLOVEX_CLI_CONFIG_DIR", "/cfg"}, {"HOME", "/home/u"}}, "/cfg", false},
      {{{"PLOVEX_CLI_CONFIG_DIR", ""}, {"HOME", "/home/u"}}, underHome, false},
      {{}, build::config::kConfigDirName, true},
  };
  for (const auto& c : cases) {
    auto env = NewTestEnv(c.vars);
    std::string warned;
    // Appending makes a repeated warning fail the comparison too.
    env->Warn = [&](const std::string& s) { warned += s; };
    EXPECT_EQ(env->ConfigDir(), c.want);
    EXPECT_EQ(warned, c.warns ? "warning: unable to determine home directory: $HOME is not defined\n" : "");
  }
}

TEST(Env, TestRecordSeesNothingOfTheProcess) {
  testsupport::EnvGuard home("HOME", "/real/home");
  auto env = NewTestEnv({{"A", "1"}});
  EXPECT_EQ(env->Var("A"), "1");
  EXPECT_EQ(env->Getenv("HOME"), std::nullopt);
  EXPECT_EQ(env->Home, "");
  // A test record gets a fake clock unless another is passed in.
  EXPECT_NE(dynamic_cast<base::FakeClock*>(env->Clock.get()), nullptr);
}

TEST(Env, SystemRecordReadsTheProcessAndItsTestOverrides) {
  testsupport::EnvGuard home("HOME", "/home/someone");
  testsupport::EnvGuard var("PLOVEX_ENV_TEST_VAR", "v");
  testsupport::EnvGuard unset("PLOVEX_ENV_TEST_UNSET", std::nullopt);
  {
    // Clears overrides inherited from the shell that runs the tests, which would change the
    // defaults checked here. The block ends this guard before the next one sets the same variable.
    testsupport::EnvGuard none("PLOVEX_CLI_TEST_ENV", std::nullopt);
    auto env = SystemEnv();
    EXPECT_EQ(env->Home, "/home/someone");
    EXPECT_EQ(env->Var("PLOVEX_ENV_TEST_VAR"), "v");
    EXPECT_EQ(env->Getenv("PLOVEX_ENV_TEST_UNSET"), std::nullopt);
    EXPECT_FALSE(env->WorkDir.empty());
    EXPECT_EQ(env->Addr.BridgeURL, kDefaultBridgeURL);
    EXPECT_EQ(env->Addr.LoginStateURL, kDefaultLoginStateURL);
    EXPECT_EQ(env->Addr.ServerURL, build::config::kServerURL);
    EXPECT_EQ(env->Clock, base::RealClock());
  }
  testsupport::EnvGuard over("PLOVEX_CLI_TEST_ENV", R"({"bridgeURL":"http://127.0.0.1:7","httpTimeoutMs":50})");
  auto env = SystemEnv();
  EXPECT_EQ(env->Addr.BridgeURL, "http://127.0.0.1:7");
  EXPECT_EQ(env->HttpTimeout, 50ms);
  // Overrides that name neither timeScale nor clockOffsetSeconds keep the real clock.
  EXPECT_EQ(env->Clock, base::RealClock());
}

}  // namespace
}  // namespace core

// Signing in with the built program as a new user would, against the
// emulated platform and desktop client.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/signin_world.h"

namespace e2e {
namespace {

using base::Json;

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.ok()); }
  RunResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    RunOptions o;
    o.ConfigDir = dir.Path();
    o.Stdin = std::move(input);
    o.Env["PLOVEX_CLI_TEST_ENV"] = world.TestEnv();
    return RunCli(args, o);
  }
  TempDir dir;
  SignInWorld world;
};

TEST_F(SignIn, PastedKeyThenCommandsUnderTheProfile) {
  RunResult init = run({"config", "init", "--api-key-stdin"}, "demo-key\n");
  ASSERT_EQ(init.ExitCode, 0) << init.Stderr;
  EXPECT_EQ(init.Stdout, "");
  EXPECT_EQ(init.Stderr, "⏳ 正在获取用户信息...\n✓ 企业 ID: 10*01\n✓ 配置已保存 (profile: boss)\n");

  RunResult show = run({"config", "show"});
  ASSERT_EQ(show.ExitCode, 0) << show.Stderr;
  Json data = base::ParseJson(show.Stdout).value()["data"];
  EXPECT_EQ(data["apiKey"], "(stored encrypted)");
  EXPECT_EQ(data["profile"], "boss");
  EXPECT_EQ(show.Stdout.find("demo-key"), std::string::npos);

  RunResult list = run({"terminal", "list"});
  ASSERT_EQ(list.ExitCode, 0) << list.Stderr;
  EXPECT_EQ(base::ParseJson(list.Stdout).value()["data"][1], (Json{{"machine_code", "DEMO-MAC-0002"}, {"alias", nullptr}}));

  RunResult staff = run({"staff", "list", "--page-size", "2"});
  EXPECT_EQ(staff.ExitCode, 0) << staff.Stderr;

  EXPECT_EQ(run({"config", "list"}).Stdout, "* boss\n");
  RunResult status = run({"workbuddy", "status"});
  EXPECT_EQ(status.Stdout, "Logged in as boss\n");
}

TEST_F(SignIn, BrowserFlowPollsUntilApproved) {
  // Two polls answer "pending" (10 s apart on the program's clock).
  SignInWorld slow({.staffCount = 5, .signInPolls = 2});
  ASSERT_TRUE(slow.ok());
  RunOptions o;
  o.ConfigDir = dir.Path();
  o.Env["PLOVEX_CLI_TEST_ENV"] = slow.TestEnv(20);
  RunResult init = RunCli({"config", "init", "--new"}, o);
  ASSERT_EQ(init.ExitCode, 0) << init.Stderr;
  EXPECT_NE(init.Stderr.find("\r⏳ 等待中... 已等待 0s  \r⏳ 等待中... 已等待 10s  \n✓ 审核已通过\n"), std::string::npos)
      << init.Stderr;
  EXPECT_TRUE(init.Stderr.ends_with("✓ 企业 ID: 10*01\n✓ 配置已保存 (profile: boss)\n")) << init.Stderr;
  ASSERT_EQ(slow.model.IssuedKeys().size(), 1u);

  // The minted key is accepted by the platform's routes.
  RunResult dept = RunCli({"department", "list"}, o);
  EXPECT_EQ(dept.ExitCode, 0) << dept.Stderr;
}

TEST_F(SignIn, ConnectorFlowForAgents) {
  RunResult login = run({"workbuddy", "login"});
  ASSERT_EQ(login.ExitCode, 0) << login.Stderr;
  EXPECT_TRUE(login.Stdout.starts_with(world.server.BaseURL() + "/memberAuth?cliRequestId=")) << login.Stdout;
  EXPECT_TRUE(login.Stdout.ends_with("&from=cli\n"));

  ASSERT_EQ(world.Open(login.Stdout), 200);
  RunResult status = run({"workbuddy", "status"});
  ASSERT_EQ(status.ExitCode, 0) << status.Stderr;
  EXPECT_EQ(status.Stdout, "Logged in as boss\n");
  EXPECT_EQ(status.Stderr, "✓ 配置已保存 (profile: boss)\n");

  RunResult logout = run({"workbuddy", "logout"});
  EXPECT_EQ(logout.ExitCode, 0);
  RunResult after = run({"workbuddy", "status"});
  EXPECT_EQ(after.ExitCode, 3);
  EXPECT_EQ(after.Stderr,
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"auth\",\n    \"message\": \"Not authenticated\"\n  }\n}\n");
}

TEST_F(SignIn, RefusalsAndTheirExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    int code;
    std::string stderrStart;
  };
  const std::vector<Case> cases = {
      {{"config", "init", "--member"}, std::nullopt, 2, "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"validation\""},
      {{"config", "init"}, "1\n", 2, "{"},
      {{"config", "init", "--api-key-stdin"}, "nope\n", 3, "⏳ 正在获取用户信息...\n{"},
      {{"terminal", "list"}, std::nullopt, 1, "Error: 未找到配置文件，请先执行 plovex-cli config init\n"},
      {{"config", "use", "x"}, std::nullopt, 1, "Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = run(c.args, c.input);
    EXPECT_EQ(r.ExitCode, c.code) << r.Stderr;
    EXPECT_TRUE(r.Stderr.starts_with(c.stderrStart)) << r.Stderr;
  }
}

}  // namespace
}  // namespace e2e

// The root command and `completion`, run as a user would.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace e2e {
namespace {

TEST(RootE2E, AloneShowsHelpAndSucceeds) {
  RunResult r = RunCli({});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout.rfind("Plovex CLI — 为开发者和 AI Agent 提供统一的接口调用入口。\n", 0), 0u) << r.Stdout;
  EXPECT_NE(r.Stdout.find("Available Commands:\n"), std::string::npos);
  EXPECT_NE(r.Stdout.find("  completion  生成 Shell 自动补全脚本\n"), std::string::npos);
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(RunCli({"--help"}).Stdout, r.Stdout);
  // The first steps follow the texts above them, which stay whole.
  const std::string steps =
      "        plovex-cli skills update\n"
      "\n"
      "首次使用:\n"
      "    1. 登录（二选一）:\n"
      "        plovex-cli workbuddy login     打开输出的链接确认授权，再执行 plovex-cli workbuddy status 保存密钥\n"
      "        plovex-cli config init         在浏览器中创建应用，或粘贴已有的 API Key\n"
      "    2. 试一条命令:\n"
      "        plovex-cli staff list --format table\n"
      "        plovex-cli doctor              检查配置、API Key、客户端和 Bridge\n"
      "\n"
      "Usage:\n";
  EXPECT_NE(r.Stdout.find(steps), std::string::npos) << r.Stdout;
}

TEST(RootE2E, VersionFlags) {
  for (const char* flag : {"--version", "-v"}) {
    RunResult r = RunCli({flag});
    EXPECT_EQ(r.ExitCode, 0) << flag;
    EXPECT_EQ(r.Stdout, "plovex-cli version 1.2.0\n") << flag;
    EXPECT_EQ(r.Stderr, "") << flag;
  }
}

// The error line is the framework's; an unknown command or flag adds what may
// have been meant and the command whose --help tells more.
TEST(RootE2E, UnknownCommandOrFlagIsAnErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string stderr_text;
  };
  auto help = [](const std::string& path) { return "\n运行 '" + path + " --help' 查看可用的命令和参数\n"; };
  auto meant = [](const std::string& names) { return "\n你是不是想输入:\n" + names; };
  const std::vector<Case> cases = {
      {{"nosuch"}, "Error: unknown command \"nosuch\" for \"plovex-cli\"\n" + help("plovex-cli")},
      {{"stafff"}, "Error: unknown command \"stafff\" for \"plovex-cli\"\n" + meant("    staff\n") + help("plovex-cli")},
      {{"Staff", "list"}, "Error: unknown command \"Staff\" for \"plovex-cli\"\n" + meant("    staff\n") + help("plovex-cli")},
      {{"sto"}, "Error: unknown command \"sto\" for \"plovex-cli\"\n" + meant("    store\n") + help("plovex-cli")},
      {{"--nosuch"}, "Error: unknown flag: --nosuch\n" + help("plovex-cli")},
      {{"completion", "--nosuch", "bash"}, "Error: unknown flag: --nosuch\n" + help("plovex-cli completion")},
      {{"staff", "nosuch"}, "Error: unknown command \"nosuch\" for \"plovex-cli staff\"\n" + help("plovex-cli staff")},
      {{"staff", "lsit"}, "Error: unknown command \"lsit\" for \"plovex-cli staff\"\n" + meant("    list\n") +
                              help("plovex-cli staff")},
      {{"staff", "list", "--fromat", "table"},
       "Error: unknown flag: --fromat\n" + meant("    --format\n") + help("plovex-cli staff list")},
      {{"staff", "list", "-x"}, "Error: unknown shorthand flag: 'x' in -x\n" + help("plovex-cli staff list")},
      {{"config", "extra"}, "Error: unknown command \"extra\" for \"plovex-cli config\"\n" + help("plovex-cli config")},
      {{"staff", "list", "--format"}, "Error: flag needs an argument: --format\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunCli(c.args);
    EXPECT_EQ(r.ExitCode, 1) << c.args[0];
    EXPECT_EQ(r.Stdout, "") << c.args[0];
    EXPECT_EQ(r.Stderr, c.stderr_text);
  }
}


TEST(CompletionE2E, ArityAndUnknownShell) {
  RunResult none = RunCli({"completion"});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_EQ(none.Stdout, "");
  EXPECT_EQ(none.Stderr, "Error: accepts 1 arg(s), received 0\n");

  RunResult two = RunCli({"completion", "bash", "zsh"});
  EXPECT_EQ(two.ExitCode, 1);
  EXPECT_EQ(two.Stderr, "Error: accepts 1 arg(s), received 2\n");

  RunResult other = RunCli({"completion", "tcsh"});
  EXPECT_EQ(other.ExitCode, 0);
  EXPECT_EQ(other.Stdout, RunCli({"completion", "--help"}).Stdout);
  EXPECT_EQ(other.Stdout.rfind("生成 Shell 自动补全脚本\n\nUsage:\n  plovex-cli completion [bash|zsh|fish|powershell] [flags]\n", 0), 0u)
      << other.Stdout;
  EXPECT_EQ(other.Stderr, "");
}

TEST(CompletionE2E, BashScriptFromTheBinaryCompletesInBash) {
  TempDir dir;
  RunResult script = RunCli({"completion", "bash"});
  ASSERT_EQ(script.ExitCode, 0);
  RunResult r = RunProgram({"bash", "--norc", "--noprofile", "-c",
                            "eval \"$(cat)\"; COMP_WORDS=(plovex-cli comp); COMP_CWORD=1; __plovex_cli_complete; "
                            "printf '%s\\n' \"${COMPREPLY[@]}\""},
                           RunOptions{.Stdin = script.Stdout});
  EXPECT_EQ(r.Stdout, "completion\n") << r.Stderr;
}

TEST(ConfigE2E, MissingConfigurationDoesNotBreakHelpVersionOrCompletion) {
  TempDir dir;
  RunOptions opts;
  opts.ConfigDir = dir.Join("does/not/exist");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"--version"}, {"completion", "bash"}, {"completion", "zsh"}, {"completion", "fish"},
           {"completion", "powershell"}}) {
    RunResult r = RunCli(args, opts);
    EXPECT_EQ(r.ExitCode, 0) << args[0] << " " << r.Stderr;
    EXPECT_FALSE(r.Stdout.empty()) << args[0];
    EXPECT_EQ(r.Stderr, "") << args[0];
  }
}

}  // namespace
}  // namespace e2e

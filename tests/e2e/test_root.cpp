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
}

TEST(RootE2E, VersionFlags) {
  for (const char* flag : {"--version", "-v"}) {
    RunResult r = RunCli({flag});
    EXPECT_EQ(r.ExitCode, 0) << flag;
    EXPECT_EQ(r.Stdout, "plovex-cli version 1.2.0\n") << flag;
    EXPECT_EQ(r.Stderr, "") << flag;
  }
}

TEST(RootE2E, UnknownCommandOrFlagIsAnErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {{"nosuch"}, "Error: unknown command \"nosuch\" for \"plovex-cli\"\n"},
      {{"--nosuch"}, "Error: unknown flag: --nosuch\n"},
      {{"completion", "--nosuch", "bash"}, "Error: unknown flag: --nosuch\n"},
      {{"staff", "nosuch"}, "Error: unknown command \"nosuch\" for \"plovex-cli staff\"\n"},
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

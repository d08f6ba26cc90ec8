#include "cmd/completion/completion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmd/root.h"

namespace cmd::completion {
namespace {

namespace fs = std::filesystem;

struct CompletionTest : ::testing::Test {
  std::shared_ptr<base::StringWriter> out = std::make_shared<base::StringWriter>();
  cmdutil::Factory f;
  std::unique_ptr<cmdutil::Command> root;
  fs::path dir;

  void SetUp() override {
    f.IOStreams.Out = out;
    f.IOStreams.ErrOut = std::make_shared<base::StringWriter>();
    root = NewCmdRoot(f);
    // A test-only group (not a real command) with an inherited optional-value flag and a leaf with value flags.
    auto page = std::make_unique<cmdutil::Command>("xpage", "页面操作（本地 Kevra Bridge / --terminal 远程）");
    page->PersistentFlags().String("terminal", "", "", "在指定终端识别码上远程执行").SetNoOptDefault("__remembered__");
    auto go = std::make_unique<cmdutil::Command>("goto", "打开页面: it's \"quoted\"");
    go->Flags().String("url", "", "", "页面地址 (必填)");
    go->Flags().String("jq", "q", "", "jq 过滤表达式");
    go->Flags().Bool("wait", "", false, "等待加载");
    go->Flags().String("format", "", "json", "输出格式").SetValues({"json", "table", "csv"});
    go->Flags().String("internal", "", "", "hidden").MarkHidden();
    go->SetRun([](cmdutil::Command&, const std::vector<std::string>&) -> base::Error { return {}; });
    page->AddCommand(std::move(go));
    root->AddCommand(std::move(page));
    char tmpl[] = "/tmp/plovex-completion-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = dir / name;
    std::ofstream(p) << text;
    return p;
  }

  static std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }
};

TEST_F(CompletionTest, CommandWritesEachShellsScriptAndHelpForOthers) {
  ASSERT_FALSE(root->Execute({"completion", "bash"}));
  EXPECT_EQ(out->str(), GenBash(*root));
  for (const char* shell : {"zsh", "fish", "powershell"}) {
    auto o = std::make_shared<base::StringWriter>();
    f.IOStreams.Out = o;
    root->SetOut(o);
    ASSERT_FALSE(root->Execute({"completion", shell}));
    EXPECT_NE(o->str().find("completion for plovex-cli"), std::string::npos) << shell;
  }
  auto o = std::make_shared<base::StringWriter>();
  root->SetOut(o);
  ASSERT_FALSE(root->Execute({"completion", "tcsh"}));
  EXPECT_EQ(o->str(), root->FindCommand("completion")->HelpText());

  EXPECT_EQ(root->Execute({"completion"}).message(), "accepts 1 arg(s), received 0");
  EXPECT_EQ(root->Execute({"completion", "bash", "zsh"}).message(), "accepts 1 arg(s), received 2");
}

TEST_F(CompletionTest, BashScriptCompletesInRealBash) {
  fs::path script = write("c.bash", GenBash(*root));
  auto complete = [&](const std::string& words, int cword) {
    return run("bash --norc --noprofile -c 'source " + script.string() + "; COMP_WORDS=(" + words +
               "); COMP_CWORD=" + std::to_string(cword) + "; __plovex_cli_complete; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
  };
  EXPECT_EQ(complete("plovex-cli xp", 1), "xpage\n");
  EXPECT_EQ(complete("plovex-cli xpage g", 2), "goto\n");
  EXPECT_EQ(complete("plovex-cli xpage goto --u", 3), "--url\n");
  EXPECT_EQ(complete("plovex-cli xpage goto --te", 3), "--terminal\n");  // inherited
  EXPECT_EQ(complete("plovex-cli xpage goto --in", 3), "\n");            // hidden
  // The word after a value flag is its value, not a command.
  EXPECT_EQ(complete("plovex-cli xpage goto --url g", 4), "\n");
  EXPECT_EQ(complete("plovex-cli xpage goto --url page --w", 5), "--wait\n");
  // A flag that names its values offers them; the shells for `completion`.
  struct Case {
    const char* words;
    int cword;
    const char* want;
  } cases[] = {
      {"plovex-cli xpage goto --format \"\"", 4, "json\ntable\ncsv\n"},
      {"plovex-cli xpage goto --format t", 4, "table\n"},
      {"plovex-cli xpage goto --format table --w", 5, "--wait\n"},
      {"plovex-cli completion \"\"", 2, "bash\nzsh\nfish\npowershell\n"},
      {"plovex-cli completion f", 2, "fish\n"},
      {"plovex-cli staff list --format c", 4, "csv\n"},
      {"plovex-cli staff list --status d", 4, "disabled\ndeleted\n"},
      {"plovex-cli skills list --format j", 4, "json\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.words, c.cword), c.want) << c.words;
}

TEST_F(CompletionTest, ZshScriptCompletesInRealZsh) {
  fs::path script = write("c.zsh", GenZsh(*root));
  // The completion system's _describe is replaced by a printer of the offered entries.
  auto complete = [&](const std::string& words, int current) {
    return run("zsh -f -c '_describe() { shift 3; print -rl -- \"${(@P)1}\" }; _files() { print FILES }; "
               "compadd() { print -rl -- \"${(@P)2}\" }; source " +
               script.string() + "; words=(" + words + "); CURRENT=" + std::to_string(current) + "; _plovex_cli'");
  };
  EXPECT_NE(complete("plovex-cli xp", 2).find("xpage:页面操作（本地 Kevra Bridge / --terminal 远程）\n"), std::string::npos);
  EXPECT_NE(complete("plovex-cli xpage g", 3).find("goto:打开页面: it"), std::string::npos);
  std::string flags = complete("plovex-cli xpage goto --u", 4);
  EXPECT_NE(flags.find("--url:页面地址 (必填)\n"), std::string::npos) << flags;
  EXPECT_NE(flags.find("--terminal:在指定终端识别码上远程执行\n"), std::string::npos) << flags;
  EXPECT_EQ(flags.find("--internal"), std::string::npos) << flags;
  EXPECT_EQ(complete("plovex-cli xpage goto --url x", 5), "FILES\n");
  EXPECT_EQ(complete("plovex-cli xpage goto --format x", 5), "json\ntable\ncsv\n");
  EXPECT_EQ(complete("plovex-cli staff list --status x", 5), "active\ndisabled\ndeleted\n");
  EXPECT_NE(complete("plovex-cli completion x", 3).find("\nbash\nzsh\nfish\npowershell\n"), std::string::npos);
}

TEST_F(CompletionTest, FishScriptCompletesInRealFish) {
  fs::path script = write("c.fish", GenFish(*root));
  auto complete = [&](const std::string& line) {
    return run("fish --no-config -c 'source " + script.string() + "; complete -C\"" + line + "\"'");
  };
  EXPECT_EQ(complete("plovex-cli xp"), "xpage\t页面操作（本地 Kevra Bridge / --terminal 远程）\n");
  EXPECT_EQ(complete("plovex-cli xpage go"), "goto\t打开页面: it's \"quoted\"\n");
  EXPECT_EQ(complete("plovex-cli xpage goto --ur"), "--url\t页面地址 (必填)\n");
  EXPECT_EQ(complete("plovex-cli xpage goto --te"), "--terminal\t在指定终端识别码上远程执行\n");
  EXPECT_EQ(complete("plovex-cli xpage goto --in"), "");
  EXPECT_EQ(complete("plovex-cli comp"), "completion\t生成 Shell 自动补全脚本\n");
  // Values instead of file names after a flag that names them.
  EXPECT_EQ(complete("plovex-cli xpage goto --format "), "csv\t输出格式\njson\t输出格式\ntable\t输出格式\n");
  EXPECT_EQ(complete("plovex-cli staff list --status d"), "deleted\t状态筛选\ndisabled\t状态筛选\n");
  EXPECT_EQ(complete("plovex-cli completion f"), "fish\n");
}

TEST_F(CompletionTest, PowerShellScriptCarriesTheTreeWithDescriptions) {
  std::string ps = GenPowerShell(*root);
  EXPECT_NE(ps.find("Register-ArgumentCompleter -Native -CommandName 'plovex-cli'"), std::string::npos);
  EXPECT_NE(ps.find("'plovex-cli xpage goto' = @{"), std::string::npos);
  EXPECT_NE(ps.find("@{ N = 'goto'; D = '打开页面: it''s \"quoted\"' }"), std::string::npos) << ps;
  EXPECT_NE(ps.find("ValueFlags = @('--url', '--jq', '-q', '--format')"), std::string::npos) << ps;
  EXPECT_NE(ps.find("Values = @{ '--format' = @('json', 'table', 'csv') }"), std::string::npos) << ps;
  EXPECT_NE(ps.find("Args = @('bash', 'zsh', 'fish', 'powershell')"), std::string::npos) << ps;
  EXPECT_EQ(ps.find("internal"), std::string::npos);
}

}  // namespace
}  // namespace cmd::completion

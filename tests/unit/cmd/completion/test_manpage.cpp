#include "cmd/completion/manpage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "cmd/root.h"
#include "internal/sys/process.h"

namespace cmd::completion {
namespace {

namespace fs = std::filesystem;

struct ManPageTest : ::testing::Test {
  cmdutil::Factory f;
  std::unique_ptr<cmdutil::Command> root;
  std::map<std::string, std::string> pages;

  void SetUp() override {
    root = NewCmdRoot(f);
    // Test-only additions: a hidden command and a hidden flag stay out of the
    // pages; a text that would start a roff request is shown as text.
    auto secret = std::make_unique<cmdutil::Command>("xhidden", "不应出现");
    secret->SetHidden(true);
    root->AddCommand(std::move(secret));
    cmdutil::Command* staff = root->FindCommand("staff");
    ASSERT_NE(staff, nullptr);
    auto probe = std::make_unique<cmdutil::Command>("xprobe", ".点开头的说明 'quoted' back\\slash");
    probe->Flags().String("xvisible", "", "x-default", ".leading dot usage");
    probe->Flags().Bool("xinternal", "", false, "hidden usage").MarkHidden();
    probe->SetRun([](cmdutil::Command&, const std::vector<std::string>&) -> base::Error { return {}; });
    staff->AddCommand(std::move(probe));
    for (ManPage& p : GenManPages(*root, "9.8.7")) pages[p.Name] = std::move(p.Text);
  }
};

void collectCommands(const cmdutil::Command& c, std::vector<const cmdutil::Command*>& out) {
  for (const cmdutil::Command* child : c.SortedCommands()) {
    if (child->Hidden()) continue;
    out.push_back(child);
    collectCommands(*child, out);
  }
}

TEST_F(ManPageTest, EveryVisibleCommandAndFlagIsInItsGroupsPage) {
  ASSERT_EQ(pages.count("plovex-cli"), 1u);
  size_t groups = 0, commands = 0, flags = 0;
  for (const cmdutil::Command* group : root->SortedCommands()) {
    const std::string name = "plovex-cli-" + group->Name();
    if (group->Hidden()) {
      EXPECT_EQ(pages.count(name), 0u);
      continue;
    }
    ++groups;
    ASSERT_EQ(pages.count(name), 1u) << name;
    const std::string& page = pages[name];
    EXPECT_NE(page.find(".SH NAME\n" + RoffEscape(name) + " \\- "), std::string::npos) << name;
    std::vector<const cmdutil::Command*> below = {group};
    collectCommands(*group, below);
    for (const cmdutil::Command* c : below) {
      if (c != group) {
        ++commands;
        EXPECT_NE(page.find(".SS \"" + RoffEscape(c->CommandPath()) + "\"\n"), std::string::npos) << c->CommandPath();
      }
      for (const cmdutil::Flag* fl : c->AllFlags()) {
        if (fl->Hidden()) continue;
        ++flags;
        std::string usage = fl->Usage();
        std::replace(usage.begin(), usage.end(), '\n', ' ');
        EXPECT_NE(page.find("\\fB" + RoffEscape("--" + fl->Name()) + "\\fR"), std::string::npos)
            << c->CommandPath() << " --" << fl->Name();
        EXPECT_NE(page.find(RoffFill(usage)), std::string::npos) << c->CommandPath() << " --" << fl->Name();
      }
    }
  }
  EXPECT_EQ(pages.size(), groups + 1);
  EXPECT_GT(commands, 50u);
  EXPECT_GT(flags, 200u);
  for (const auto& [name, text] : pages) {
    EXPECT_EQ(text.find("xhidden"), std::string::npos) << name;
    EXPECT_EQ(text.find("xinternal"), std::string::npos) << name;
    EXPECT_EQ(text.find("hidden usage"), std::string::npos) << name;
    std::string title = name;
    std::transform(title.begin(), title.end(), title.begin(), [](unsigned char ch) { return std::toupper(ch); });
    EXPECT_TRUE(text.starts_with(".TH \"" + title + "\" \"1\" ")) << name << ": " << text.substr(0, 40);
    EXPECT_NE(text.find("\"plovex\\-cli 9.8.7\""), std::string::npos) << name;
  }
  const std::string& staff = pages["plovex-cli-staff"];
  EXPECT_NE(staff.find("\\fB\\-\\-xvisible\\fR \\fIstring\\fR\n\\&.leading dot usage (default \"x\\-default\")\n"),
            std::string::npos);
  EXPECT_NE(staff.find("\\&.点\\:开\\:头\\:的\\:说\\:明\\: 'quoted' back\\eslash\n"), std::string::npos);
}

TEST_F(ManPageTest, ProgramPageHasExitStatusesEnvironmentAndFiles) {
  const std::string& page = pages["plovex-cli"];
  EXPECT_NE(page.find(".SH NAME\nplovex\\-cli \\- Plovex开放平台命令行工具\n"), std::string::npos);
  EXPECT_NE(page.find("\\fBplovex\\-cli\\fR [command]\n"), std::string::npos);
  for (const std::string& line : {std::string(".B 0\n"), std::string(".B 1\n"), ".B 2\n" + RoffFill("错误类型 validation, tls_ca, tls_required；"),
                                 ".B 3\n" + RoffFill("错误类型 auth；"), ".B 4\n" + RoffFill("错误类型 network, tls；"),
                                 ".B 5\n" + RoffFill("错误类型 gateway, business, kevra, relay；")}) {
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }
  for (const char* var : {"PLOVEX_CLI_CONFIG_DIR", "PLOVEX_CLI_NO_UPDATE_CHECK", "PLOVEX_CLI_SKILLS_BASE_URL",
                          "PLOVEX_RELAY", "TLS_REQUIRED", "TLS_CA_FILE", "PLOVEX_DAEMON_CHILD",
                          "PLOVEX_DAEMON_STATUS_ADDR"}) {
    EXPECT_NE(page.find(".B " + RoffEscape(var) + "\n"), std::string::npos) << var;
  }
  EXPECT_NE(page.find(RoffFill("主目录下的 .plovex-cli。")), std::string::npos);
  for (const char* file : {"config.json", "credentials", "update\\-check.json", "pending\\-auth.json", "daemon.log"}) {
    EXPECT_NE(page.find(".B ~/.plovex\\-cli/" + std::string(file) + "\n"), std::string::npos) << file;
  }
  // Every group page is named under SEE ALSO and in the command list.
  for (const auto& [name, text] : pages) {
    if (name == "plovex-cli") continue;
    EXPECT_NE(page.find("\\fB" + RoffEscape(name) + "\\fR(1)"), std::string::npos) << name;
  }
}

// Each page names the statuses its own commands end with: a group that never
// fails lists 0 and 1 only, a group that can run on a terminal adds the
// relay's kinds and the remote status. Every group is in this table, so a
// new group is looked at here.
TEST_F(ManPageTest, EachPageGivesTheExitStatusesItsCommandsUse) {
  const std::vector<int> service = {0, 1, 2, 3, 5}, browser = {0, 1, 2, 3, 4, 5}, plain = {0, 1};
  const std::map<std::string, std::vector<int>> want = {
      {"api", service},      {"completion", plain},       {"config", {0, 1, 2, 3, 5}}, {"daemon", {0, 1, 2, 3, 4}},
      {"doctor", plain},     {"kevra", browser},          {"mcp", plain},              {"skills", {0, 1, 2, 4}},
      {"terminal", {0, 1, 3, 5}}, {"workbuddy", {0, 1, 3, 5}}, {"staff", service},     {"account", service},
      {"department", service}, {"role", service},         {"device", service},         {"store", browser},
      {"page", browser},     {"automation", browser},     {"utility", browser},
  };
  for (const cmdutil::Command* group : root->SortedCommands()) {
    if (group->Hidden()) continue;
    auto it = want.find(group->Name());
    ASSERT_NE(it, want.end()) << group->Name() << " has no expected statuses here";
    const std::string& page = pages["plovex-cli-" + group->Name()];
    const std::string section = page.substr(page.find(".SH \"EXIT STATUS\""));
    for (int code = 0; code <= 5; ++code) {
      bool listed = section.find(".B " + std::to_string(code) + "\n") != std::string::npos;
      bool wanted = std::find(it->second.begin(), it->second.end(), code) != it->second.end();
      EXPECT_EQ(listed, wanted) << group->Name() << " status " << code;
    }
    const bool relayed = it->second == browser;
    EXPECT_EQ(section.find(RoffFill("远程命令自身的退出码")) != std::string::npos, relayed) << group->Name();
    EXPECT_EQ(section.find("install") != std::string::npos, group->Name() == "skills") << group->Name();
  }
  const std::string& page = pages["plovex-cli-page"];
  EXPECT_NE(page.find(".B 5\n" + RoffFill("错误类型 kevra, relay；")), std::string::npos);
  EXPECT_NE(page.find(".B 4\n" + RoffFill("错误类型 network, tls；")), std::string::npos);
}

// Enumerated flags list their values (unless the usage already spells them
// out), and a required flag says so once.
TEST_F(ManPageTest, FlagsListTheirValuesAndSayRequiredOnce) {
  const std::string& staff = pages["plovex-cli-staff"];
  EXPECT_NE(staff.find(RoffFill("状态筛选（可选值: active, disabled, deleted）")), std::string::npos);
  EXPECT_NE(staff.find(RoffFill("角色筛选（可选值: boss, manager, employee, admin）")), std::string::npos);
  EXPECT_NE(staff.find(RoffFill("输出格式: json|table|csv (default \"json\")")), std::string::npos);
  EXPECT_EQ(staff.find(RoffFill("json|table|csv（可选值")), std::string::npos);
  size_t required = 0;
  for (const auto& [name, text] : pages) {
    EXPECT_EQ(text.find("(required)"), std::string::npos) << name;
    const std::string mark = RoffFill("(必填)");
    EXPECT_EQ(text.find(mark + " " + mark), std::string::npos) << name;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++required;
  }
  EXPECT_GT(required, 50u);
}

TEST(RoffFill, ChineseTextMayBreakBetweenCharactersButNotAtPunctuation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"订阅成功", "订\\:阅\\:成\\:功"},
      {"后台（Linux、macOS）；退出", "后\\:台\\:（Linux、\\:macOS）；\\:退\\:出"},
      {"ascii only -x", "ascii only \\-x"},
      {"「引号」。", "「引\\:号」。"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RoffFill(in), want) << in;
}

TEST(RoffEscape, TextThatRoffWouldReadAsMarkup) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain 中文", "plain 中文"},
      {"--page-size", "\\-\\-page\\-size"},
      {".SH not a request", "\\&.SH not a request"},
      {"'also not", "\\&'also not"},
      {"a.b 'c'", "a.b 'c'"},
      {"C:\\path\\n", "C:\\epath\\en"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RoffEscape(in), want) << in;
}

// What lintian does with every page: man formats it with warnings on, and
// any warning (a stray request, a bad escape, a line that cannot be set) is
// printed on standard error. As lintian does (-Tutf8), and as a user sees it
// in a UTF-8 locale and in a plain C locale: there the Chinese text cannot
// be shown, and the page says which locale it needs instead of warning
// about every character.
TEST_F(ManPageTest, ManFormatsEveryPageWithoutWarnings) {
  if (::access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
  char tmpl[] = "/tmp/plovex-man-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  namespace proc = base::process;
  const std::string note = "needs a UTF-8 locale";
  struct Way {
    const char* locale;
    std::vector<std::string> options;
    bool showsNote;
  } ways[] = {
      {"C.UTF-8", {"-E", "UTF-8", "-Tutf8", "-Z"}, false},
      {"C.UTF-8", {}, false},
      {"C", {}, true},
  };
  for (const auto& [name, text] : pages) {
    const std::string file = dir + "/" + name + ".1";
    std::ofstream(file, std::ios::binary) << text;
    for (const Way& way : ways) {
      std::vector<std::string> env = proc::Environ();
      proc::SetEnv(env, "LC_ALL", way.locale);
      proc::SetEnv(env, "MANWIDTH", "200");
      proc::SetEnv(env, "MANROFFSEQ", "");
      std::vector<std::string> argv = {"/usr/bin/man", "--warnings", "-l"};
      argv.insert(argv.end(), way.options.begin(), way.options.end());
      argv.push_back(file);
      auto ran = proc::Run(*proc::SystemSpawner(),
                           {.argv = argv, .env = std::move(env), .out = proc::Stdio::Pipe(), .err = proc::Stdio::Pipe()},
                           "", std::chrono::seconds(60));
      ASSERT_TRUE(ran.has_value()) << ran.error().message();
      EXPECT_TRUE(ran->status.Success()) << name << " " << way.locale << ": " << ran->status.String();
      EXPECT_EQ(ran->err, "") << name << " " << way.locale;
      if (!way.options.empty()) continue;  // -Z: troff output, not the page's text
      EXPECT_EQ(ran->out.find(note) != std::string::npos, way.showsNote) << name << " " << way.locale;
      EXPECT_EQ(ran->out.find("LANG=C.UTF-8 man " + name) != std::string::npos, way.showsNote) << name;
      if (!way.showsNote) {
        EXPECT_NE(ran->out.find("成功。"), std::string::npos) << name;
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace cmd::completion

#include "internal/cmdutil/command.h"

#include <gtest/gtest.h>

#include <memory>

namespace cmdutil {
namespace {

// root ── page (persistent --terminal, value optional) ── goto (--url required, ...)
//      └─ config (persistent --profile on root is seen here too)
struct Tree {
  std::unique_ptr<Command> root;
  Command* page = nullptr;
  Command* go = nullptr;
  int runs = 0;
  std::vector<std::string> ran_args;
  std::shared_ptr<base::StringWriter> out = std::make_shared<base::StringWriter>();

  Tree() {
    root = std::make_unique<Command>("plovex-cli", "short of root", "long of root");
    root->SetVersion("1.2.0");
    root->SetOut(out);
    root->PersistentFlags().String("profile", "", "", "profile to use");
    auto p = std::make_unique<Command>("page", "页面操作");
    p->PersistentFlags().String("terminal", "", "", "remote terminal").SetNoOptDefault("__remembered__");
    auto g = std::make_unique<Command>("goto <where>", "open a page");
    g->Flags().String("url", "", "", "address (必填)").MarkRequired();
    g->Flags().Int("count", "c", 10, "how many");
    g->Flags().StringArray("tags", "", "labels");
    g->Flags().Bool("yes", "y", false, "no prompt");
    g->Flags().String("secret-knob", "", "", "not shown").MarkHidden();
    g->SetRun([this](Command&, const std::vector<std::string>& args) -> base::Error {
      ++runs;
      ran_args = args;
      return {};
    });
    page = p.get();
    go = &p->AddCommand(std::move(g));
    root->AddCommand(std::move(p));
    root->AddCommand(std::make_unique<Command>("config", "配置"));
  }
};

TEST(CommandExecute, ParsesFlagsAndArgumentsAsTyped) {
  struct Case {
    std::vector<std::string> argv;
    std::string flag;
    std::string text;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {{"page", "goto", "--url", "x", "a", "b"}, "url", "x", {"a", "b"}},
      {{"page", "goto", "--url=x", "--count=3", "-c", "4"}, "count", "4", {}},
      {{"page", "goto", "--url", "x", "--tags", "a,b", "--tags", "c"}, "tags", "[a,b,c]", {}},
      {{"page", "--terminal=T1", "goto", "--url", "x"}, "terminal", "T1", {}},
      {{"page", "goto", "--terminal", "--url", "x"}, "terminal", "__remembered__", {}},
      {{"page", "goto", "--terminal", "T1", "--url", "x"}, "terminal", "__remembered__", {"T1"}},
      {{"page", "goto", "--url=", "y"}, "url", "", {"y"}},
      {{"page", "goto", "--url", "x", "--", "--yes", "-c"}, "url", "x", {"--yes", "-c"}},
      {{"page", "goto", "-y", "--yes=false", "--url", "x"}, "yes", "false", {}},
      {{"--profile", "p1", "page", "goto", "--url", "x"}, "profile", "p1", {}},
      {{"page", "goto", "--url", "x", "--profile", "p2"}, "profile", "p2", {}},
      {{"page", "goto", "--url", "x", "--secret-knob", "on"}, "secret-knob", "on", {}},
      // Flags before or between the command's names are the found command's.
      {{"--url", "x", "page", "goto"}, "url", "x", {}},
      {{"page", "--url", "x", "goto", "a"}, "url", "x", {"a"}},
      {{"-c", "4", "page", "goto", "--url=x"}, "count", "4", {}},
      {{"--tags", "a", "page", "--tags=b", "goto", "--url", "x", "--tags", "c"}, "tags", "[a,b,c]", {}},
      {{"--yes", "page", "goto", "--url", "x"}, "yes", "true", {}},   // no value: "page" is a name
      {{"-yc", "3", "page", "goto", "--url", "x"}, "count", "3", {}},
      {{"--url=page", "page", "goto"}, "url", "page", {}},
      {{"--url", "page", "page", "goto"}, "url", "page", {}},          // takes a value: the first "page" is it
      {{"--terminal", "page", "goto", "--url", "x"}, "terminal", "__remembered__", {}},
  };
  for (const auto& c : cases) {
    Tree t;
    base::Error err = t.root->Execute(c.argv);
    ASSERT_FALSE(err) << c.argv.size() << " " << err.message();
    EXPECT_EQ(t.runs, 1);
    EXPECT_EQ(t.go->FlagText(c.flag), c.text) << c.flag;
    EXPECT_TRUE(t.go->FlagChanged(c.flag)) << c.flag;
    EXPECT_EQ(t.ran_args, c.args) << c.flag;
    EXPECT_EQ(t.go->Args(), c.args);
  }
}

TEST(CommandExecute, TypedGettersSeeInheritedFlagsAndDefaults) {
  Tree t;
  ASSERT_FALSE(t.root->Execute({"page", "goto", "--url", "u", "--tags", "a", "--terminal=T"}));
  EXPECT_EQ(t.go->GetString("url"), "u");
  EXPECT_EQ(t.go->GetString("terminal"), "T");
  EXPECT_EQ(t.go->GetInt("count"), 10);
  EXPECT_FALSE(t.go->FlagChanged("count"));
  EXPECT_EQ(t.go->GetStringArray("tags"), std::vector<std::string>{"a"});
  EXPECT_FALSE(t.go->GetBool("yes"));
  // wrong type or unknown name: the zero value
  EXPECT_EQ(t.go->GetInt("url"), 0);
  EXPECT_EQ(t.go->GetString("nope"), "");
  EXPECT_FALSE(t.go->FlagChanged("nope"));
  EXPECT_EQ(t.page->LookupFlag("url"), nullptr);  // local flags are not inherited upward
}

TEST(CommandExecute, FailuresComeBackAsPlainErrors) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"bogus"}, "unknown command \"bogus\" for \"plovex-cli\""},
      {{"page", "bogus"}, "unknown command \"bogus\" for \"plovex-cli page\""},
      {{"page", "goto", "--url", "x", "--bogus"}, "unknown flag: --bogus"},
      {{"page", "goto", "--url", "x", "--bogus=1"}, "unknown flag: --bogus"},
      {{"page", "goto", "--url", "x", "-Z"}, "unknown shorthand flag: 'Z' in -Z"},
      {{"page", "goto", "--url", "x", "-yZ"}, "unknown shorthand flag: 'Z' in -yZ"},
      {{"page", "goto", "--url", "x", "-c"}, "flag needs an argument: --count"},
      {{"--bogus", "page"}, "unknown flag: --bogus"},
      {{"--bogus", "page", "goto", "--url", "x"}, "unknown flag: --bogus"},
      {{"--url", "x", "page"}, "unknown flag: --url"},  // a flag of goto, not of page
      {{"page", "goto"}, "required flag(s) \"url\" not set"},
      {{"page", "goto", "--url", "x", "--count", "abc"}, "invalid value \"abc\" for flag --count: not an integer"},
      {{"page", "goto", "--url", "x", "--yes=maybe"}, "invalid value \"maybe\" for flag --yes: not a boolean"},
      {{"page", "goto", "--url"}, "flag needs an argument: --url"},
      {{"config", "--version"}, "unknown flag: --version"},
      {{"page", "--", "x"}, "unknown command \"x\" for \"plovex-cli page\""},
  };
  for (const auto& c : cases) {
    Tree t;
    base::Error err = t.root->Execute(c.argv);
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(t.runs, 0) << c.message;
    EXPECT_EQ(t.out->str(), "") << c.message;
  }
}

TEST(CommandExecute, HelpVersionAndGroupsWithoutAction) {
  {
    Tree t;
    ASSERT_FALSE(t.root->Execute({"--version"}));
    EXPECT_EQ(t.out->str(), "plovex-cli version 1.2.0\n");
  }
  {
    Tree t;
    ASSERT_FALSE(t.root->Execute({"-v"}));
    EXPECT_EQ(t.out->str(), "plovex-cli version 1.2.0\n");
  }
  {
    Tree t;  // help wins over the missing required flag and the action
    ASSERT_FALSE(t.root->Execute({"page", "goto", "-h"}));
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(t.out->str(), t.go->HelpText());
  }
  {
    Tree t;  // asked for before the names: still the found command's help
    ASSERT_FALSE(t.root->Execute({"--help", "page", "goto"}));
    EXPECT_EQ(t.runs, 0);
    EXPECT_EQ(t.out->str(), t.go->HelpText());
  }
  {
    Tree t;
    ASSERT_FALSE(t.root->Execute({}));
    EXPECT_EQ(t.out->str(), t.root->HelpText());
  }
  {
    Tree t;
    ASSERT_FALSE(t.root->Execute({"page"}));
    EXPECT_EQ(t.out->str(), t.page->HelpText());
  }
}

TEST(CommandHelp, ListsCommandsByNameAndSplitsInheritedFlags) {
  Tree t;
  std::string root_help = t.root->HelpText();
  EXPECT_EQ(root_help.rfind("long of root\n\nUsage:\n  plovex-cli [command]\n", 0), 0u) << root_help;
  auto config_at = root_help.find("  config  配置\n");
  auto page_at = root_help.find("  page    页面操作\n");
  ASSERT_NE(config_at, std::string::npos) << root_help;
  ASSERT_NE(page_at, std::string::npos) << root_help;
  EXPECT_LT(config_at, page_at);
  EXPECT_NE(root_help.find("  -v, --version          version for plovex-cli\n"), std::string::npos) << root_help;

  std::string help = t.go->HelpText();
  EXPECT_NE(help.find("  plovex-cli page goto <where> [flags]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  -c, --count int"), std::string::npos) << help;
  EXPECT_NE(help.find("how many (default 10)"), std::string::npos) << help;
  EXPECT_NE(help.find("address (必填)\n"), std::string::npos) << help;
  EXPECT_EQ(help.find("secret-knob"), std::string::npos) << help;
  auto global = help.find("\nGlobal Flags:\n");
  ASSERT_NE(global, std::string::npos) << help;
  EXPECT_GT(help.find("--terminal[=string]"), global);
  EXPECT_GT(help.find("--profile string"), global);
  EXPECT_EQ(help.find("--version"), std::string::npos);
}

TEST(CommandFlags, SetFlagActsAsTypedOnADetachedCommand) {
  Command cmd("list", "列表");
  cmd.Flags().Int("id", "", 0, "id");
  cmd.Flags().StringArray("name", "", "names");
  cmd.Flags().Bool("all", "", true, "everything");
  int runs = 0;
  cmd.SetRun([&](Command& c, const std::vector<std::string>&) -> base::Error {
    ++runs;
    EXPECT_EQ(c.GetInt("id"), 12);
    return {};
  });

  base::Error bad = cmd.SetFlag("id", "abc");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.message(), "invalid value \"abc\" for flag --id: not an integer");
  EXPECT_FALSE(cmd.FlagChanged("id"));
  EXPECT_TRUE(cmd.SetFlag("nope", "1"));

  ASSERT_FALSE(cmd.SetFlag("id", "12"));
  ASSERT_FALSE(cmd.SetFlag("name", "a,b"));
  ASSERT_FALSE(cmd.SetFlag("name", "c"));
  EXPECT_TRUE(cmd.FlagChanged("id"));
  EXPECT_EQ(cmd.FlagText("name"), "[a,b,c]");
  EXPECT_EQ(cmd.FlagText("all"), "true");
  EXPECT_FALSE(cmd.FlagChanged("all"));
  ASSERT_FALSE(cmd.RunAction({}));
  EXPECT_EQ(runs, 1);
}

TEST(CommandFlags, ExecuteStartsFromDefaultsEachTime) {
  Tree t;
  ASSERT_FALSE(t.root->Execute({"page", "goto", "--url", "a", "--tags", "x", "-c", "3"}));
  ASSERT_FALSE(t.root->Execute({"page", "goto", "--url", "b"}));
  EXPECT_EQ(t.go->GetInt("count"), 10);
  EXPECT_FALSE(t.go->FlagChanged("tags"));
  EXPECT_EQ(t.go->FlagText("tags"), "[]");
}

TEST(CommandArgs, RulesUseTheirMessages) {
  Command cmd("x");
  struct Case {
    ArgsFunc rule;
    size_t n;
    std::string message;  // "" = accepted
  };
  const std::vector<Case> cases = {
      {ExactArgs(1), 0, "accepts 1 arg(s), received 0"},
      {ExactArgs(1), 2, "accepts 1 arg(s), received 2"},
      {ExactArgs(1), 1, ""},
      {RangeArgs(1, 2), 3, "accepts between 1 and 2 arg(s), received 3"},
      {RangeArgs(1, 2), 0, "accepts between 1 and 2 arg(s), received 0"},
      {RangeArgs(1, 2), 2, ""},
      {MinimumNArgs(2), 1, "requires at least 2 arg(s), only received 1"},
      {MaximumNArgs(1), 2, "accepts at most 1 arg(s), received 2"},
      {NoArgs(), 1, "unknown command \"a0\" for \"x\""},
      {NoArgs(), 0, ""},
      {ArbitraryArgs(), 5, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (size_t i = 0; i < c.n; ++i) args.push_back("a" + std::to_string(i));
    base::Error err = c.rule(cmd, args);
    EXPECT_EQ(err.message(), c.message);
  }
}

TEST(CommandArgs, ExecuteChecksTheRuleBeforeTheAction) {
  Command root("plovex-cli");
  auto& c = root.AddCommand(std::make_unique<Command>("use <name>"));
  int runs = 0;
  c.SetArgs(ExactArgs(1));
  c.SetRun([&](Command&, const std::vector<std::string>&) -> base::Error {
    ++runs;
    return {};
  });
  EXPECT_EQ(root.Execute({"use"}).message(), "accepts 1 arg(s), received 0");
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(root.Execute({"use", "p"}));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(&c.Root(), &root);
  EXPECT_EQ(c.Parent(), &root);
  EXPECT_EQ(c.CommandPath(), "plovex-cli use");
}

}  // namespace
}  // namespace cmdutil

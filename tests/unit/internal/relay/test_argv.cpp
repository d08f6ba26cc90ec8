#include "internal/relay/argv.h"

#include <gtest/gtest.h>

#include <optional>

#include "internal/cmdutil/command.h"
#include "internal/output/errors.h"

namespace relay {
namespace {

using Args = std::vector<std::string>;

TEST(TerminalArgs, NormalizeJoinsTheCodeToTheFlag) {
  const std::pair<Args, Args> cases[] = {
      {{"page", "--terminal", "T1", "goto"}, {"page", "--terminal=T1", "goto"}},
      {{"--terminal", "--format", "json"}, {"--terminal", "--format", "json"}},
      {{"-T", "T1"}, {"--terminal=T1"}},
      {{"page", "list", "-T"}, {"page", "list", "-T"}},
      {{"page", "-T", "--jq", ".x"}, {"page", "-T", "--jq", ".x"}},
      {{"kevra", "--terminal", "", "logs"}, {"kevra", "--terminal=", "logs"}},
      {{"kevra", "--terminal=T2", "logs"}, {"kevra", "--terminal=T2", "logs"}},
      {{"--terminal", "T1", "--terminal", "T2"}, {"--terminal=T1", "--terminal=T2"}},
      {{}, {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeArgs(in), want);
}

TEST(TerminalArgs, StripRemovesEveryForm) {
  const std::pair<Args, Args> cases[] = {
      {{"page", "--terminal", "T1", "goto"}, {"page", "goto"}},
      {{"page", "--terminal=T1", "goto", "-T", "--url", "x"}, {"page", "goto", "--url", "x"}},
      {{"kevra", "logs", "--terminal"}, {"kevra", "logs"}},
      {{"kevra", "-T", "", "logs"}, {"kevra", "logs"}},
      {{"store", "open", "--terminalx", "1"}, {"store", "open", "--terminalx", "1"}},
      {{"utility", "-t", "T1"}, {"utility", "-t", "T1"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StripTerminalFlags(in), want);
}

TEST(TerminalArgs, ValidateInstructionArgv) {
  for (const char* first : {"kevra", "store", "page", "automation", "utility"}) {
    EXPECT_FALSE(ValidateInstructionArgv({first, "x"})) << first;
  }
  struct Case {
    Args argv;
    std::string message;
  };
  const Case cases[] = {
      {{}, "Instruction argv 不能为空"},
      {{"daemon", "start"}, "Instruction 仅允许 Kevra 面子命令（kevra/store/page/automation/utility），收到 \"daemon\""},
      {{"--terminal=T1", "page"}, "Instruction 仅允许 Kevra 面子命令（kevra/store/page/automation/utility），收到 \"--terminal=T1\""},
      {{"Page"}, "Instruction 仅允许 Kevra 面子命令（kevra/store/page/automation/utility），收到 \"Page\""},
  };
  for (const Case& c : cases) {
    base::Error err = ValidateInstructionArgv(c.argv);
    const output::ExitError* e = output::AsExitError(err);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Code, 2);
    EXPECT_EQ(e->Detail->Type, "validation");
    EXPECT_EQ(e->Detail->Message, c.message);
  }
}

// plovex-cli page goto <url> with a few flags; the remote command line is
// built inside the run, while the parsed flags are set.
struct Tree {
  std::unique_ptr<cmdutil::Command> root = std::make_unique<cmdutil::Command>("plovex-cli");
  Args process;
  std::optional<base::Result<Args>> built;
  Tree() {
    auto page = std::make_unique<cmdutil::Command>("page");
    page->PersistentFlags().String("terminal", "", "", "").SetNoOptDefault(kRememberedTerminal);
    auto go = std::make_unique<cmdutil::Command>("goto <url>");
    go->Flags().String("wait", "", "", "");
    go->Flags().Bool("new-tab", "", false, "");
    go->Flags().Bool("yes", "", false, "");
    go->Flags().Int("tab", "", 0, "");
    go->Flags().String("format", "", "json", "");
    go->SetRun([this](cmdutil::Command& c, const std::vector<std::string>&) {
      built = BuildRemoteArgv(c, process);
      return base::Error();
    });
    page->AddCommand(std::move(go));
    root->AddCommand(std::move(page));
  }
  Args run(const Args& args, Args processArgs) {
    process = std::move(processArgs);
    built.reset();
    base::Error e = root->Execute(NormalizeArgs(args));
    EXPECT_FALSE(e) << e.message();
    if (!built || !*built) {
      ADD_FAILURE() << (built ? built->error().message() : "not run");
      return {};
    }
    return **built;
  }
};

TEST(RemoteArgv, UsesTheUsersOwnWordsWhenTheyNameARelayableCommand) {
  Tree t;
  Args process = {"page", "--terminal", "T1", "goto", "https://a.example", "--tab", "2"};
  EXPECT_EQ(t.run(process, process), (Args{"page", "goto", "https://a.example", "--tab", "2"}));
}

TEST(RemoteArgv, RebuildsFromTheParsedCommandOtherwise) {
  const Args typed = {"page", "goto", "https://a.example", "--yes", "--new-tab=false", "--wait", "load",
                      "--terminal=T1", "--tab", "3"};
  const Args want = {"page", "goto", "https://a.example", "--new-tab=false", "--tab", "3", "--wait", "load", "--yes"};
  // A first word that is a flag (once --terminal is gone), or no process
  // arguments at all: rebuilt.
  for (const Args& process : {Args{"--terminal=T1", "--yes", "page", "goto"}, Args{}}) {
    Tree t;
    EXPECT_EQ(t.run(typed, process), want);
  }
  Tree t;
  auto& page = *t.root->FindCommand("page");
  EXPECT_EQ(commandPath(*page.FindCommand("goto")), (Args{"page", "goto"}));
}

TEST(RemoteArgv, ARebuiltLineMustStillBeRelayable) {
  cmdutil::Command root("plovex-cli");
  auto& other = root.AddCommand(std::make_unique<cmdutil::Command>("daemon"));
  auto argv = BuildRemoteArgv(other, {});
  ASSERT_FALSE(argv);
  EXPECT_EQ(argv.error().message(),
            "Instruction 仅允许 Kevra 面子命令（kevra/store/page/automation/utility），收到 \"daemon\"");
}

}  // namespace
}  // namespace relay

/*
 * Checks how the choice of a terminal is joined to, or removed from, a command line, and how the
 * argument list for a remote run is built. The arguments are normalized first and then parsed by
 * the command tree. BuildRemoteArgv takes the parsed leaf command and the raw process arguments:
 * it keeps the user's words when the first one is a permitted command and otherwise rebuilds the
 * line from the parsed flags. The terminal flag is gone from both results, and a rebuilt line is
 * still held to the rule for permitted first words.
 */
#include "internal/relay/argv.h"

#include <gtest/gtest.h>

#include "internal/cmdutil/command.h"
#include "internal/output/errors.h"

namespace relay {
namespace {

using Args = std::vector<std::string>;

// The next word is joined unless it looks like a flag: "-T T1" becomes "--terminal=T1", while "-T
// --jq" and a trailing "-T" stay as they are. An empty word counts as a value and gives
// "--terminal=".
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

// The value goes with the flag, even an empty one, but a following flag is kept: "-T --url x"
// leaves "--url x". Longer names such as --terminalx and the lowercase -t are other flags and keep
// their words.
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
  // The first word decides and its case counts, so "Page" is refused. A terminal flag in front is
  // refused too, although a permitted command follows it, so flags have to be stripped before this
  // check.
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

// plovex-cli page goto <url> with a few flags, parsed from `args`.
struct Tree {
  std::unique_ptr<cmdutil::Command> root = std::make_unique<cmdutil::Command>("plovex-cli");
  cmdutil::Command* leaf = nullptr;
  Tree() {
    auto page = std::make_unique<cmdutil::Command>("page");
    // The default for a missing value lets a bare --terminal parse, so a real value has to be
    // attached with "=", the form NormalizeArgs produces.
    page->PersistentFlags().String("terminal", "", "", "").SetNoOptDefault(kRememberedTerminal);
    auto go = std::make_unique<cmdutil::Command>("goto <url>");
    go->Flags().String("wait", "", "", "");
    go->Flags().Bool("new-tab", "", false, "");
    go->Flags().Bool("yes", "", false, "");
    go->Flags().Int("tab", "", 0, "");
    go->Flags().String("format", "", "json", "");
    go->SetRun([](cmdutil::Command&, const std::vector<std::string>&) { return base::Error(); });
    // leaf points at the command owned by page. Moving page into root hands over ownership without
    // moving the command object, so the pointer stays valid as long as root lives.
    leaf = &page->AddCommand(std::move(go));
    root->AddCommand(std::move(page));
  }
};

TEST(RemoteArgv, UsesTheUsersOwnWordsWhenTheyNameARelayableCommand) {
  Tree t;
  Args process = {"page", "--terminal", "T1", "goto", "https://a.example", "--tab", "2"};
  ASSERT_FALSE(t.root->Execute(NormalizeArgs(process)));
  // BuildRemoteArgv gets the raw words, not the normalized ones, so it must itself drop both
  // "--terminal" and the separate "T1".
  auto argv = BuildRemoteArgv(*t.leaf, process);
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (Args{"page", "goto", "https://a.example", "--tab", "2"}));
}

TEST(RemoteArgv, RebuildsFromTheParsedCommandOtherwise) {
  Tree t;
  // Execute has to run first, because the rebuild reads the flag values and the URL that parsing
  // leaves in the command.
  ASSERT_FALSE(t.root->Execute({"page", "goto", "https://a.example", "--yes", "--new-tab=false", "--wait", "load",
                                "--terminal=T1", "--tab", "3"}));
  // A first word that is a flag, or no process arguments at all: rebuilt.
  for (const Args& process : {Args{"--terminal=T1", "page", "goto"}, Args{}}) {
    auto argv = BuildRemoteArgv(*t.leaf, process);
    ASSERT_TRUE(argv) << argv.error().message();
    // Flags follow the positional URL in order of name, not as typed. A true switch is written
    // bare and a false one as "--new-tab=false"; --format was not given, so its default "json" is
    // left out.
    EXPECT_EQ(*argv, (Args{"page", "goto", "https://a.example", "--new-tab=false", "--tab", "3", "--wait", "load",
                           "--yes"}));
  }
  EXPECT_EQ(commandPath(*t.leaf), (Args{"page", "goto"}));
}

TEST(RemoteArgv, ARebuiltLineMustStillBeRelayable) {
  cmdutil::Command root("plovex-cli");
  auto& other = root.AddCommand(std::make_unique<cmdutil::Command>("daemon"));
  // With no process arguments the line is rebuilt as just "daemon", and the check on the first
  // word then refuses it.
  auto argv = BuildRemoteArgv(other, {});
  ASSERT_FALSE(argv);
  EXPECT_EQ(argv.error().message(),
            "Instruction 仅允许 Kevra 面子命令（kevra/store/page/automation/utility），收到 \"daemon\"");
}

}  // namespace
}  // namespace relay

#include "cmd/root.h"

#include <gtest/gtest.h>

#include "internal/output/errors.h"

namespace cmd {
namespace {

struct Streams {
  std::shared_ptr<base::StringWriter> out = std::make_shared<base::StringWriter>();
  std::shared_ptr<base::StringWriter> err = std::make_shared<base::StringWriter>();
  cmdutil::Factory f;
  Streams() {
    f.IOStreams.Out = out;
    f.IOStreams.ErrOut = err;
    f.IOStreams.In = std::make_shared<base::StringReader>("");
  }
};

TEST(HandleRootError, PlainErrorsPrintErrorLineAndGiveOne) {
  Streams s;
  EXPECT_EQ(handleRootError(s.f, base::Error::New("boom")), 1);
  EXPECT_EQ(s.err->str(), "Error: boom\n");
  EXPECT_EQ(s.out->str(), "");
}

TEST(HandleRootError, ExitErrorsWriteTheirEnvelopeAndGiveTheirCode) {
  Streams s;
  base::Error err = base::Error::Wrap("outer", output::ErrValidation("缺少参数 %s", "id"));
  EXPECT_EQ(handleRootError(s.f, err), 2);
  EXPECT_NE(s.err->str().find("\"type\": \"validation\""), std::string::npos) << s.err->str();
  EXPECT_NE(s.err->str().find("缺少参数 id"), std::string::npos) << s.err->str();
  EXPECT_EQ(s.err->str().find("Error:"), std::string::npos);
  EXPECT_EQ(s.out->str(), "");
}

TEST(HandleRootError, ExitErrorWithoutDetailIsSilent) {
  Streams s;
  EXPECT_EQ(handleRootError(s.f, output::NewExitError(7, std::nullopt)), 7);
  EXPECT_EQ(s.err->str(), "");
}

TEST(RootCommand, TextsVersionAndOrder) {
  Streams s;
  auto root = NewCmdRoot(s.f);
  EXPECT_EQ(root->Use(), "plovex-cli");
  EXPECT_EQ(root->Short(), "Plovex开放平台命令行工具");
  EXPECT_EQ(root->Long().rfind("Plovex CLI — 为开发者和 AI Agent 提供统一的接口调用入口。\n支持服务端", 0), 0u);
  // The skills lines stay as they are; the first steps for a new user follow them.
  EXPECT_NE(root->Long().find("\n        plovex-cli skills list --remote\n        plovex-cli skills update\n\n首次使用:\n"),
            std::string::npos);
  EXPECT_TRUE(root->Long().ends_with("plovex-cli doctor              检查配置、API Key、客户端和 Bridge"));
  EXPECT_FALSE(root->Runnable());
  ASSERT_NE(root->FindCommand("completion"), nullptr);

  ASSERT_FALSE(root->Execute({"--version"}));
  EXPECT_EQ(s.out->str(), "plovex-cli version 1.2.0\n");
  EXPECT_EQ(root->LookupFlag("version")->Usage(), "version for plovex-cli");
}

TEST(RootCommand, UnknownCommandIsAPlainError) {
  Streams s;
  auto root = NewCmdRoot(s.f);
  base::Error err = root->Execute({"nosuch"});
  ASSERT_TRUE(err);
  EXPECT_EQ(handleRootError(s.f, err), 1);
  // The framework's message, then where to look.
  EXPECT_EQ(s.err->str(), "Error: unknown command \"nosuch\" for \"plovex-cli\"\n\n运行 'plovex-cli --help' 查看可用的命令和参数\n");
  EXPECT_EQ(s.out->str(), "");
}


TEST(CommandLineNeeds, PicksThePartOfTheTreeALineNeeds) {
  using P = CommandLineNeeds::Part;
  struct Case {
    std::vector<std::string> args;
    P tree;
    std::string command;
    bool version, help;
  };
  const Case cases[] = {
      {{}, P::Whole, "", false, true},  // the root's help
      {{"--version"}, P::Root, "", true, false},
      {{"-v"}, P::Root, "", true, false},
      {{"--version", "-v"}, P::Root, "", true, false},
      {{"--bogus"}, P::Whole, "", false, false},
      {{"--version", "--bogus"}, P::Whole, "", false, false},
      {{"staff", "list", "--page-size", "5"}, P::One, "staff", false, false},
      {{"-v", "staff", "list"}, P::One, "staff", false, false},
      {{"--bogus", "staff"}, P::Whole, "", false, false},
      {{"api", "GET", "/x"}, P::One, "api", false, false},
      {{"page", "click", "--terminal", "M1"}, P::One, "page", false, false},
      {{"config", "show"}, P::One, "config", false, false},
      {{"staff", "list", "--help"}, P::Whole, "", false, true},
      {{"-h"}, P::Whole, "", false, true},
      {{"staff", "-h", "list"}, P::Whole, "", false, true},
      {{"api", "POST", "/x", "--", "--help"}, P::One, "api", false, false},  // after "--": an argument
      {{"completion", "bash"}, P::Whole, "completion", false, false},
      {{"mcp"}, P::Whole, "mcp", false, false},
      {{"doctor"}, P::Whole, "doctor", false, false},
      {{"nosuch", "list"}, P::Whole, "", false, false},
      {{"--", "staff"}, P::Whole, "", false, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    CommandLineNeeds n = NeedsOf(c.args);
    EXPECT_EQ(n.Tree, c.tree) << line;
    EXPECT_EQ(n.Command, c.command) << line;
    EXPECT_EQ(n.Version, c.version) << line;
    EXPECT_EQ(n.Help, c.help) << line;
  }
}

// A line run on the tree built for it prints and fails exactly as on the whole tree.
TEST(CommandLineNeeds, PartialTreeAnswersLikeTheWholeTree) {
  const std::vector<std::vector<std::string>> lines = {
      {"--version"},
      {"-v"},
      {"staff"},
      {"staff", "nosuch"},
      {"staff", "list", "--nosuch"},
      {"staff", "list", "-Z"},
      {"staff", "list", "--page-size", "many"},
      {"staff", "list", "--page-size"},
      {"page"},
      {"page", "click", "--nosuch"},
      {"kevra"},
      {"config"},
      {"config", "nosuch"},
      {"api"},
      {"daemon", "--nosuch"},
      {"skills"},
  };
  for (const auto& args : lines) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    Streams whole, part;
    auto full = NewCmdRoot(whole.f);
    CommandLineNeeds needs = NeedsOf(args);
    ASSERT_NE(needs.Tree, CommandLineNeeds::Whole) << line;
    auto pruned = NewCmdRootFor(part.f, needs);
    EXPECT_LE(pruned->Commands().size(), 1u) << line;
    base::Error a = full->Execute(args);
    base::Error b = pruned->Execute(args);
    EXPECT_EQ(a.message(), b.message()) << line;
    EXPECT_EQ(whole.out->str(), part.out->str()) << line;
    EXPECT_EQ(whole.err->str(), part.err->str()) << line;
  }
}

}  // namespace
}  // namespace cmd

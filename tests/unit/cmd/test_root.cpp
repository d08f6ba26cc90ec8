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
  EXPECT_TRUE(root->Long().ends_with("\n        plovex-cli skills list --remote\n        plovex-cli skills update"));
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
  EXPECT_EQ(s.err->str(), "Error: unknown command \"nosuch\" for \"plovex-cli\"\n");
  EXPECT_EQ(s.out->str(), "");
}

}  // namespace
}  // namespace cmd

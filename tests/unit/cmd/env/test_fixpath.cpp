/*
 * Runs findSetupScript against real files below a temporary root and compares the path it returns,
 * or the error text that names the missing script. The executable path, the platform family and
 * the working directory go in as plain arguments, so one machine can check both families. Where
 * two candidates exist, the cases fix which one wins: the scripts folder beside bin beats the one
 * inside bin, and the working directory beats the package's share folder. A candidate has to be a
 * file; a directory with the script's name is passed over.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/env/fixpath.h"
#include "support/temp_config.h"

namespace cmd::env {
namespace {

namespace fs = std::filesystem;

TEST(FindSetupScript, CandidatesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the temporary root
    std::vector<std::string> dirs;
    std::string want;                // "" = not found
  } cases[] = {
      {"beside bin", {"p/scripts/setup-plovex-cli.sh", "p/bin/scripts/setup-plovex-cli.sh"}, {}, "p/scripts/setup-plovex-cli.sh"},
      {"below the executable's directory", {"p/bin/scripts/setup-plovex-cli.sh"}, {}, "p/bin/scripts/setup-plovex-cli.sh"},
      {"working directory", {"work/scripts/setup-plovex-cli.sh"}, {}, "work/scripts/setup-plovex-cli.sh"},
      {"the package's folder", {"p/share/plovex-cli/scripts/setup-plovex-cli.sh"}, {},
       "p/share/plovex-cli/scripts/setup-plovex-cli.sh"},
      {"the package's folder comes last",
       {"p/share/plovex-cli/scripts/setup-plovex-cli.sh", "work/scripts/setup-plovex-cli.sh"}, {},
       "work/scripts/setup-plovex-cli.sh"},
      {"a directory of that name is skipped",
       {"p/bin/scripts/setup-plovex-cli.sh"}, {"p/scripts/setup-plovex-cli.sh"}, "p/bin/scripts/setup-plovex-cli.sh"},
      {"only directories", {}, {"p/scripts/setup-plovex-cli.sh", "work/scripts/setup-plovex-cli.sh"}, ""},
      {"other script name only", {"p/scripts/setup-plovex-cli.ps1"}, {}, ""},
  };
  for (const auto& c : cases) {
    // A new root for each case, so a script written for one case cannot satisfy the next.
    testsupport::TempDir tmp;
    for (const auto& f : c.files) testsupport::WriteFile(tmp.Join(f), "exit 0\n");
    for (const auto& d : c.dirs) fs::create_directories(tmp.Join(d));
    // Several cases put nothing in "work", yet it is passed as the working directory below;
    // create_directories accepts one that already exists.
    fs::create_directories(tmp.Join("work"));
    // The executable is never written, and in "working directory" even p/bin is absent, so the
    // search has to manage with the path alone.
    auto got = findSetupScript(tmp.Join("p/bin/plovex-cli"), "unix", tmp.Join("work"));
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), "未找到环境同步脚本 setup-plovex-cli.sh，请确认 CLI 安装包包含 scripts 目录");
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, tmp.Join(c.want)) << c.name;
    }
  }
}

TEST(FindSetupScript, WindowsFamilyLooksForThePowerShellScript) {
  testsupport::TempDir tmp;
  // Only the shell script exists at first. The windows lookup must fail on it, then succeed once
  // the .ps1 file stands in the same folder.
  testsupport::WriteFile(tmp.Join("p/scripts/setup-plovex-cli.sh"), "");
  auto none = findSetupScript(tmp.Join("p/bin/plovex-cli.exe"), "windows", tmp.Path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "未找到环境同步脚本 setup-plovex-cli.ps1，请确认 CLI 安装包包含 scripts 目录");
  testsupport::WriteFile(tmp.Join("p/scripts/setup-plovex-cli.ps1"), "");
  EXPECT_EQ(findSetupScript(tmp.Join("p/bin/plovex-cli.exe"), "windows", tmp.Path()).value(),
            tmp.Join("p/scripts/setup-plovex-cli.ps1"));
}

TEST(FindSetupScript, PathIsCleanedAndMadeAbsolute) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp.Join("p/scripts/setup-plovex-cli.sh"), "");
  // With bin/x present, "bin/x/.." resolves on disk as well as in the text.
  fs::create_directories(tmp.Join("p/bin/x"));
  EXPECT_EQ(findSetupScript(tmp.Join("p/bin/x/../plovex-cli"), "unix", "/").value(),
            tmp.Join("p/scripts/setup-plovex-cli.sh"));
  // A relative executable path: its candidates are relative to the working directory.
  EXPECT_EQ(findSetupScript("p/bin/plovex-cli", "unix", tmp.Path()).value(), tmp.Join("p/scripts/setup-plovex-cli.sh"));
}

}  // namespace
}  // namespace cmd::env

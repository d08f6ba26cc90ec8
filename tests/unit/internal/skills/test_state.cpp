// The install state file, the canonical copy, the per-agent link or copy,
// and the removal of retired skills, on real folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/sys/file.h"
#include "internal/skills/retired.h"
#include "internal/skills/state.h"
#include "internal/skills/agents.h"
#include "internal/validate/atomicwrite.h"
#include "support/temp_config.h"

namespace skills {
namespace {

namespace fs = std::filesystem;

// Covers what an install leaves on disk: the state file, the canonical copy of a skill, the link
// or copy for each agent, and the removal of retired skills. State files are saved and loaded
// below the fixture's configuration folder, while the tree tests build one source skill and
// install or sync from it. Removal is tested first on names that must be refused, then on real
// folders and links. Calls that return a plain error read as false on success, which is why
// success is asserted with ASSERT_FALSE.
class StateTest : public TempConfigDir {};

TEST_F(StateTest, PathPerScope) {
  // Project state lives in the working folder itself, under a hidden name; global state ignores
  // the working folder and goes to the configuration folder.
  EXPECT_EQ(StatePath(*env_, "project", "/work/repo"), "/work/repo/.plovex-skills-state.json");
  EXPECT_EQ(StatePath(*env_, "global", "/work/repo"), dir_ + "/skills-state.json");
}

TEST_F(StateTest, SaveWritesIndentedJsonPrivatelyAndLoadReadsItBack) {
  // The nested folder does not exist yet, so saving must create it, open to the owner alone.
  std::string p = dir_ + "/nested/skills-state.json";
  State s{.Version = "1.2.0", .Skills = {"a", "b"}, .Scope = "global", .Agents = std::nullopt, .InstalledAt = ""};
  ASSERT_FALSE(SaveState(p, kScopeGlobal, s));
  // Absent agents are written as null, but an empty install time is left out altogether.
  EXPECT_EQ(testsupport::ReadFile(p),
            "{\n  \"version\": \"1.2.0\",\n  \"skills\": [\n    \"a\",\n    \"b\"\n  ],\n  \"scope\": \"global\",\n"
            "  \"agents\": null\n}\n");
  EXPECT_EQ(modeOf(p), 0600u);
  EXPECT_EQ(modeOf(dir_ + "/nested"), 0700u);

  s.Agents = std::vector<std::string>{"claude-code"};
  s.InstalledAt = "2026-01-01T00:00:00Z";
  ASSERT_FALSE(SaveState(p, kScopeGlobal, s));
  auto loaded = LoadState(p);
  // The result has two layers: the outer one tells whether loading worked, the inner one whether
  // there was a file. Both must be checked before reading a field.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->Version, "1.2.0");
  EXPECT_EQ((*loaded)->Skills, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ((*loaded)->Agents, std::vector<std::string>{"claude-code"});
  EXPECT_EQ((*loaded)->InstalledAt, "2026-01-01T00:00:00Z");
}

TEST_F(StateTest, LoadOutcomes) {
  auto missing = LoadState(dir_ + "/none.json");
  // A missing file is no error, only an empty value, so a first install can be told from a damaged
  // state file.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  struct Case {
    std::string text, wantPrefix;
  } cases[] = {
      {"not json", "parse skills state: "},
      {R"({"version": 3})", "parse skills state: "},
      {R"({"agents": "x"})", "parse skills state: "},
  };
  for (const Case& c : cases) {
    writeFile("state.json", c.text);
    auto got = LoadState(path("state.json"));
    ASSERT_FALSE(got) << c.text;
    EXPECT_TRUE(got.error().message().starts_with(c.wantPrefix)) << got.error().message();
  }
  // A folder at the path exists but cannot be read as a file, so it must be reported and not taken
  // for a missing state.
  fs::create_directories(path("adir"));
  auto dirRead = LoadState(path("adir"));
  ASSERT_FALSE(dirRead);
  EXPECT_TRUE(dirRead.error().message().starts_with("read skills state: ")) << dirRead.error().message();
}

TEST_F(StateTest, SaveFailsWhenTheFolderCannotBeMade) {
  // A plain file stands where the parent folder should go, so the failure comes from creating the
  // folder, before any state is written.
  writeFile("blocker", "file");
  base::Error e = SaveState(path("blocker/skills-state.json"), kScopeGlobal, State{});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.message().starts_with("create skills state dir: ")) << e.message();
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = tmp_.Join("src/skill");
    testsupport::WriteFile(src_ + "/SKILL.md", "# skill\n");
    testsupport::WriteFile(src_ + "/bin/run.sh", "#!/bin/sh\n");
    // 0750 is neither 0755 nor 0644, so a copy that sets a usual mode instead of carrying over the
    // source's is caught.
    fs::permissions(src_ + "/bin/run.sh", fs::perms(0750));
  }
  testsupport::TempDir tmp_;
  std::string src_;
};

TEST_F(TreeTest, InstallCanonicalReplacesTheWholeFolder) {
  std::string dst = tmp_.Join("canon/skill");
  // This file is not in the source. It must disappear, because installing replaces the folder and
  // does not merge into it.
  testsupport::WriteFile(dst + "/stale.md", "old");
  ASSERT_FALSE(InstallCanonical(src_, dst));
  EXPECT_FALSE(fs::exists(dst + "/stale.md"));
  EXPECT_EQ(testsupport::ReadFile(dst + "/SKILL.md"), "# skill\n");
  EXPECT_EQ(testsupport::ModeOf(dst + "/bin/run.sh"), 0750u);
  EXPECT_EQ(testsupport::ModeOf(dst + "/bin"), 0755u);
}

TEST_F(TreeTest, AnInterruptedCopyLeavesTheOldFolderWhole) {
  // A link to nowhere in the source makes the copy fail part-way through.
  fs::create_symlink(tmp_.Join("nowhere"), src_ + "/zz-broken");
  std::string dst = tmp_.Join("canon/skill");
  testsupport::WriteFile(dst + "/SKILL.md", "# old skill\n");
  testsupport::WriteFile(dst + "/references/a.md", "old a\n");

  // The old folder may be replaced only once the new copy is complete. Copying straight into it
  // would leave the new bin folder mixed with old files, or lose the old references.
  ASSERT_TRUE(InstallCanonical(src_, dst));
  EXPECT_EQ(testsupport::ReadFile(dst + "/SKILL.md"), "# old skill\n");
  EXPECT_EQ(testsupport::ReadFile(dst + "/references/a.md"), "old a\n");
  EXPECT_FALSE(fs::exists(dst + "/bin"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp_.Join("canon"))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"skill"});  // no staging folder left behind
}

TEST_F(TreeTest, SyncAgentLinksCopiesAndFallsBack) {
  std::string agentDir = tmp_.Join("home/.claude/skills");
  std::string dst = agentDir + "/skill";

  // A link to the absolute source, replacing a folder that was there.
  testsupport::WriteFile(dst + "/old.md", "old");
  // The last argument asks for a copy; false means try a link first. The returned word tells which
  // of the two was made.
  auto mode = SyncAgent(src_, dst, false);
  ASSERT_TRUE(mode) << mode.error().message();
  EXPECT_EQ(*mode, "symlink");
  ASSERT_TRUE(fs::is_symlink(dst));
  EXPECT_EQ(fs::read_symlink(dst).string(), src_);

  // A copy when asked, replacing the link without touching its target.
  mode = SyncAgent(src_, dst, true);
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, "copy");
  EXPECT_FALSE(fs::is_symlink(dst));
  EXPECT_EQ(testsupport::ReadFile(dst + "/SKILL.md"), "# skill\n");
  EXPECT_TRUE(fs::exists(src_ + "/SKILL.md"));

  // A file system that refuses links: the skill is copied instead.
  int linkCalls = 0;
  // Takes the place of the real link call and fails with EPERM, so the fallback can be tested on a
  // file system that does allow links.
  SymlinkFunc refuse = [&](const std::string&, const std::string& link) {
    ++linkCalls;
    return base::PathError("symlink", link, EPERM);
  };
  fs::remove_all(dst);
  // A plain file at the destination has to give way too, just like the folder and the link before
  // it.
  testsupport::WriteFile(dst, "a plain file in the way");
  mode = SyncAgent(src_, dst, false, refuse);
  ASSERT_TRUE(mode) << mode.error().message();
  EXPECT_EQ(*mode, "copy");
  // One refusal is enough to switch to copying; the link is not tried again.
  EXPECT_EQ(linkCalls, 1);
  EXPECT_EQ(testsupport::ModeOf(dst + "/bin/run.sh"), 0750u);
}

TEST_F(TreeTest, SyncAgentFailures) {
  auto noSource = SyncAgent(tmp_.Join("missing"), tmp_.Join("agent/skill"), true);
  ASSERT_FALSE(noSource);
  EXPECT_TRUE(noSource.error().message().starts_with("copy skill: ")) << noSource.error().message();

  // A file blocks the path where the agent's folder should be, so neither a link nor the fallback
  // copy has anywhere to go.
  testsupport::WriteFile(tmp_.Join("home/.cursor"), "not a folder");
  auto blocked = SyncAgent(src_, tmp_.Join("home/.cursor/skills/skill"), false);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().find("not a directory") != std::string::npos) << blocked.error().message();
}

TEST(Retired, RetiredMissingKeepsOnlyRetiredNamesInBothLists) {
  // plovex-staff is in both lists but is dropped because it is not retired, and the doubled
  // plovex-kevra is reported once.
  EXPECT_EQ(RetiredMissing({"plovex-kevra", "plovex-staff", "plovex-workflow-store-patrol"},
                           {"plovex-workflow-store-patrol", "plovex-staff", "plovex-kevra", "plovex-kevra"}),
            (std::vector<std::string>{"plovex-kevra", "plovex-workflow-store-patrol"}));
  EXPECT_EQ(RetiredMissing({"plovex-staff"}, {"plovex-kevra"}), std::vector<std::string>{});
  EXPECT_EQ(RetiredMissing({"plovex-kevra"}, {}), std::vector<std::string>{});
}

TEST(Retired, RemoveManagedSkillChecks) {
  struct Case {
    std::string root, name, want;
  } cases[] = {
      {"", "plovex-kevra", "managed skill root is empty"},
      {"/r", "", "invalid managed skill name \"\""},
      {"/r", ".", "invalid managed skill name \".\""},
      {"/r", "..", "invalid managed skill name \"..\""},
      {"/r", ".plovex-staging-x", "invalid managed skill name \".plovex-staging-x\""},
      {"/r", "a/plovex-kevra", "invalid managed skill name \"a/plovex-kevra\""},
      {"/r", "a\\b", "invalid managed skill name \"a\\\\b\""},
      {"/r", "plovex-staff", "skill \"plovex-staff\" is not explicitly retired"},
  };
  // These refusals come before any deletion. The last row is a well-formed name, yet it is refused
  // because only names on the retired list may be deleted, which protects skills still in use.
  for (const Case& c : cases) EXPECT_EQ(RemoveManagedSkill(c.root, c.name).message(), c.want) << c.name;
}

TEST(Retired, RemoveManagedSkillDeletesFoldersAndLinksButNotLinkTargets) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp.Join("canon/plovex-kevra/SKILL.md"), "x");
  testsupport::WriteFile(tmp.Join("target/plovex-kevra/SKILL.md"), "kept");
  fs::create_directories(tmp.Join("agent"));
  fs::create_directory_symlink(tmp.Join("target/plovex-kevra"), tmp.Join("agent/plovex-kevra"));

  EXPECT_FALSE(RemoveManagedSkill(tmp.Join("canon"), "plovex-kevra"));
  EXPECT_FALSE(fs::exists(tmp.Join("canon/plovex-kevra")));
  // The root may end in a slash. The entry is a link to a folder, so it must be unlinked and not
  // emptied through.
  EXPECT_FALSE(RemoveManagedSkill(tmp.Join("agent/"), "plovex-kevra"));
  // Looks at the link itself; a check that followed it would also say "gone" for a link left
  // dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.Join("agent/plovex-kevra"))));
  EXPECT_EQ(testsupport::ReadFile(tmp.Join("target/plovex-kevra/SKILL.md")), "kept");
  // Removing a skill that is not there succeeds, even when the root is missing, so a cleanup can
  // be repeated.
  EXPECT_FALSE(RemoveManagedSkill(tmp.Join("nowhere"), "plovex-workflow-store-patrol"));
}

}  // namespace
}  // namespace skills

// The skills commands run in-process against the loopback store fake, with
// a real temporary home, working directory and temporary-files folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cmd/skills/skills.h"
#include "fakes/skills_store_fake.h"
#include "internal/sys/file.h"
#include "internal/sys/io.h"
#include "internal/keychain/keychain.h"
#include "internal/output/errors.h"
#include "internal/skills/state.h"
#include "internal/validate/atomicwrite.h"
#include "support/temp_config.h"

namespace cmd::skills {
namespace {

namespace fs = std::filesystem;
using base::Json;

// Calls runInstall, runUpdate and runList directly, without parsing a command line, then checks
// the printed envelope, the folders and links on disk, the recorded state and the requests the
// store received. The fixture's run helper gives an action a new output writer, checks that no
// download folder is left and hands back the parsed data; install and update wrap it. Steps within
// a test share one temporary tree and one store, so their order matters: later steps build on the
// folders, the state and the request counts that earlier ones left. compareVersions is checked
// apart, without the fixture.
const std::vector<std::string> kLatestSkills = {"plovex-page", "plovex-staff", "plovex-store"};

class SkillsCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store starts first because its base URL goes into vars_, from which rebuild makes the
    // environment.
    ASSERT_FALSE(store_.Start());
    // TMPDIR gets a folder of its own, so that run can demand that it is empty after each action.
    for (const char* d : {"home", "work", "tmp"}) fs::create_directories(tmp_.Join(d));
    vars_ = {{"PLOVEX_CLI_CONFIG_DIR", tmp_.Join("cfg")},
             {"HOME", home()},
             {"PWD", work()},
             {"TMPDIR", tmp_.Join("tmp")},
             {"PLOVEX_CLI_SKILLS_BASE_URL", store_.BaseURL()}};
    rebuild();
  }
  // Makes a new environment, writer, keychain and factory from vars_, and keeps the clock, the
  // store and the folders. A test that edits vars_ calls this so that the next action works from
  // the new values.
  void rebuild() {
    env_ = core::NewTestEnv(vars_, clock_);
    out_ = std::make_shared<base::StringWriter>();
    f_ = cmdutil::NewWith(env_, cmdutil::IOStreams{.Out = out_, .ErrOut = std::make_shared<base::StringWriter>()},
                          std::make_shared<keychain::MemoryKeychain>());
  }
  std::string home() const { return tmp_.Join("home"); }
  std::string work() const { return tmp_.Join("work"); }
  // The canonical folder holds the skill folders themselves; agent folders get links to them or
  // copies.
  std::string canon() const { return home() + "/.agents/skills"; }

  // Runs an action and returns the data of the printed envelope (null when nothing was printed).
  template <class Fn>
  Json run(Fn fn, base::Error* errOut = nullptr) {
    // A new writer for each action keeps the parse below to one envelope, without the output of
    // earlier actions.
    out_ = std::make_shared<base::StringWriter>();
    f_->IOStreams.Out = out_;
    base::Error err = fn();
    // A caller that passes errOut judges the error itself and gets it even when it is empty.
    // Without errOut an error fails the test, but the output is still examined.
    if (errOut != nullptr) {
      *errOut = err;
    } else {
      EXPECT_FALSE(err) << err.message();
    }
    // A default-constructed iterator is the end iterator, so equality means that the folder is
    // empty. This is checked after failed actions too.
    EXPECT_EQ(fs::directory_iterator(tmp_.Join("tmp")), fs::directory_iterator()) << "download folder left behind";
    // The output is looked at whatever err holds, because an action can fail and still print its
    // result, as a failed agent sync does.
    if (out_->str().empty()) return nullptr;
    Json env = Json::parse(out_->str());
    EXPECT_EQ(env["ok"], true);
    return env["data"];
  }
  Json install(InstallOptions o, base::Error* err = nullptr) {
    return run([&] { return runInstall(*f_, o); }, err);
  }
  Json update(UpdateOptions o = {}, base::Error* err = nullptr) {
    return run([&] { return runUpdate(*f_, o); }, err);
  }
  // A failed ASSERT here leaves only this helper, and the calling test goes on. Leaving out hint
  // demands an empty hint; it does not skip the check.
  static void expectExit(const base::Error& err, int code, const std::string& type, const std::string& message,
                         const std::string& hint = "") {
    ASSERT_TRUE(err);
    const output::ExitError* ee = output::AsExitError(err);
    ASSERT_NE(ee, nullptr) << err.message();
    EXPECT_EQ(ee->Code, code);
    ASSERT_TRUE(ee->Detail);
    EXPECT_EQ(ee->Detail->Type, type);
    EXPECT_EQ(ee->Detail->Message, message);
    EXPECT_EQ(ee->Detail->Hint, hint);
  }
  Json stateFile(const std::string& path) const { return Json::parse(testsupport::ReadFile(path)); }
  std::string globalState() const { return tmp_.Join("cfg/skills-state.json"); }
  // Counts the archive requests of the whole test so far, so callers compare totals or take a
  // count beforehand.
  size_t downloads(const std::string& version) const {
    return store_.Count(fakes::SkillsStoreServer::ArchivePath(version));
  }

  testsupport::TempDir tmp_;
  fakes::SkillsStoreServer store_;
  std::map<std::string, std::string> vars_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<core::Env> env_;
  std::shared_ptr<base::StringWriter> out_;
  std::shared_ptr<cmdutil::Factory> f_;
};

// Only .claude and .cursor exist in the home folder and no agent is named, so both names in the
// result come from detection.
TEST_F(SkillsCmdTest, FirstInstallLinksIntoDetectedAgentsAndRecordsTheState) {
  fs::create_directories(home() + "/.claude");
  fs::create_directories(home() + "/.cursor");
  // This bypasses run in order to compare the raw text, which also pins the key order and the
  // indentation that a parsed envelope would hide.
  out_ = std::make_shared<base::StringWriter>();
  f_->IOStreams.Out = out_;
  ASSERT_FALSE(runInstall(*f_, {}));
  EXPECT_EQ(out_->str(),
            "{\n  \"ok\": true,\n  \"data\": {\n    \"version\": \"1.2.0\",\n    \"scope\": \"global\",\n    \"skills\": [\n"
            "      \"plovex-page\",\n      \"plovex-staff\",\n      \"plovex-store\"\n    ],\n    \"agents\": [\n"
            "      \"claude-code\",\n      \"cursor\"\n    ],\n    \"mode\": \"symlink\"\n  }\n}\n");
  // Each skill gets its own link with the full canonical path as target; the agent's skills folder
  // itself is not a link.
  for (std::string agent : {".claude", ".cursor"}) {
    std::string link = home() + "/" + agent + "/skills/plovex-staff";
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::read_symlink(link).string(), canon() + "/plovex-staff");
  }
  EXPECT_TRUE(fs::is_regular_file(canon() + "/plovex-page/SKILL.md"));
  EXPECT_EQ(testsupport::ModeOf(canon() + "/plovex-page/scripts/check.sh"), 0755u);
  EXPECT_EQ(testsupport::ReadFile(globalState()),
            "{\n  \"version\": \"1.2.0\",\n  \"skills\": [\n    \"plovex-page\",\n    \"plovex-staff\",\n"
            "    \"plovex-store\"\n  ],\n  \"scope\": \"global\",\n  \"agents\": [\n    \"claude-code\",\n    \"cursor\"\n"
            "  ],\n  \"installedAt\": \"2026-01-01T00:00:00Z\"\n}\n");
  EXPECT_EQ(testsupport::ModeOf(globalState()), 0600u);
}

TEST_F(SkillsCmdTest, SecondInstallOfTheSameVersionSkipsTheDownload) {
  install({});
  Json again = install({});
  EXPECT_EQ(again["skippedDownload"], true);
  EXPECT_EQ(again["skills"], Json(kLatestSkills));
  EXPECT_EQ(downloads("1.2.0"), 1u);
  // Both installs ask for the manifest, since without a given version it supplies the version and
  // skill list that the skip is decided on. Only the archive is spared.
  EXPECT_EQ(store_.Count("/latest.json"), 2u);

  // A skill folder that lost its SKILL.md makes the next install download again.
  fs::remove(canon() + "/plovex-store/SKILL.md");
  EXPECT_FALSE(install({}).contains("skippedDownload"));
  EXPECT_EQ(downloads("1.2.0"), 2u);

  // An older version never uses the manifest's skill list, so it always downloads.
  install({.Version = "1.1.0"});
  Json older = install({.Version = "1.1.0"});
  EXPECT_FALSE(older.contains("skippedDownload"));
  // The same older version was installed twice in a row, so a count of 2 shows that even a
  // complete, recorded install does not spare its download.
  EXPECT_EQ(downloads("1.1.0"), 2u);
}

// The download is skipped only when the last install into the canonical
// folder completed and recorded this version with these skills.
TEST_F(SkillsCmdTest, OnlyACompletedInstallOfTheSameSkillsSkipsTheDownload) {
  // Skills left from another version beside a later install of one skill.
  install({.Version = "1.1.0"});
  // Now plovex-page is still from 1.1.0, while the state names 1.2.0 with plovex-staff alone.
  // Trusting the recorded version without its skill list would leave the old page in place below.
  install({.Skills = {"plovex-staff"}});
  Json wider = install({});
  EXPECT_FALSE(wider.contains("skippedDownload"));
  // The skill text names the package it came from, so this shows that the old folder was really
  // replaced.
  EXPECT_NE(testsupport::ReadFile(canon() + "/plovex-page/SKILL.md").find("(package 1.2.0)"), std::string::npos);

  // A run killed while replacing skill folders leaves its mark and its
  // staging folders; the next run downloads and sweeps them away.
  testsupport::WriteFile(canon() + "/" + std::string(::skills::kInstallIncompleteFile), "");
  testsupport::WriteFile(canon() + "/.plovex-staging-plovex-page-a1b2c3/SKILL.md", "half");
  testsupport::WriteFile(canon() + "/.plovex-replaced-plovex-page-d4e5f6/SKILL.md", "old");
  // Earlier steps already downloaded 1.2.0, so only the difference tells what the next install
  // did.
  size_t before = downloads("1.2.0");
  Json afterKill = install({});
  EXPECT_FALSE(afterKill.contains("skippedDownload"));
  EXPECT_EQ(downloads("1.2.0"), before + 1);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(canon())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The iterator also returns names that start with a dot, so this exact list proves that the mark
  // and both leftover folders are gone. plovex-kevra stays from 1.1.0: an install does not remove
  // skills that its package lacks, unlike an update.
  EXPECT_EQ(names, (std::vector<std::string>{"plovex-kevra", "plovex-page", "plovex-staff", "plovex-store"}));
  EXPECT_EQ(install({})["skippedDownload"], true);
}

TEST_F(SkillsCmdTest, AgentSelection) {
  fs::create_directories(home() + "/.agents");
  // wantAgents is null, not an empty list, when no agent folder had to be filled, and the mode is
  // then canonical. Of promptscript, openclaw and cline only openclaw is reported, and its links
  // make the mode symlink.
  struct Case {
    std::vector<std::string> agents;
    Json wantAgents;
    std::string wantMode;
    bool noAgentWarning;
  } cases[] = {
      {{}, nullptr, "canonical", false},  // ~/.agents alone: only agents sharing the canonical folder
      {{"eve"}, nullptr, "canonical", true},
      {{"cline"}, nullptr, "canonical", false},  // its folder is the canonical folder
      {{"promptscript", "openclaw", "cline"}, Json{"openclaw"}, "symlink", false},
      {{"codex", "codex"}, Json{"codex", "codex"}, "symlink", false},  // each named agent is synced as given
  };
  // The cases share one home folder. The one that relies on detection runs first, before later
  // cases create agent folders that it would find.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.agents));
    Json r = install({.Agents = c.agents});
    EXPECT_EQ(r["agents"], c.wantAgents);
    EXPECT_EQ(r["mode"], c.wantMode);
    EXPECT_EQ(r.contains("warnings"), c.noAgentWarning);
    if (c.noAgentWarning) {
      EXPECT_EQ(r["warnings"], Json{"未探测到 Agent，可用 --agent 指定"});
    }
  }
  EXPECT_TRUE(fs::is_symlink(home() + "/.openclaw/skills/plovex-page"));
}

TEST_F(SkillsCmdTest, CopyAndLinkRefusingFileSystems) {
  fs::create_directories(home() + "/.claude");
  fs::create_directories(home() + "/.cursor");
  Json copied = install({.Copy = true});
  EXPECT_EQ(copied["mode"], "copy");
  EXPECT_FALSE(fs::is_symlink(home() + "/.claude/skills/plovex-page"));
  EXPECT_TRUE(fs::is_regular_file(home() + "/.claude/skills/plovex-page/SKILL.md"));

  // Builds a replacement for the symlink step that fails with EPERM for links under prefix, as a
  // file system without links would, so that install has to fall back to copying. The inner lambda
  // captures prefix by value because it outlives this call.
  auto refuseUnder = [](std::string prefix) {
    return [prefix](const std::string&, const std::string& link) -> base::Error {
      if (link.starts_with(prefix)) return base::PathError("symlink", link, EPERM);
      if (::symlink(prefix.c_str(), link.c_str()) != 0) return base::PathError("symlink", link, errno);
      return {};
    };
  };
  // Both agent folders lie under the home folder, so no link succeeds and the mode is copy,
  // although Copy was not requested.
  Json allRefused = install({.Symlink = refuseUnder(home())});
  EXPECT_EQ(allRefused["mode"], "copy");
  // Only Cursor's links are refused now, so one agent is linked and the other copied, which gives
  // mixed. Claude's folders were copies until here, so this also covers replacing a copy with a
  // link.
  Json mixed = install({.Symlink = refuseUnder(home() + "/.cursor")});
  EXPECT_EQ(mixed["mode"], "mixed");
  EXPECT_TRUE(fs::is_symlink(home() + "/.claude/skills/plovex-page"));
  EXPECT_FALSE(fs::is_symlink(home() + "/.cursor/skills/plovex-page"));
}

TEST_F(SkillsCmdTest, ValidationAndNetworkFailures) {
  base::Error err;
  // One unknown name refuses the whole command, even beside a known agent.
  install({.Agents = {"claude-code", "nobody"}}, &err);
  expectExit(err, 2, "validation", "unknown agent \"nobody\"");
  EXPECT_TRUE(store_.Paths().empty());  // refused before any request

  store_.SetOverride("/latest.json", {.status = 500, .body = "boom"});
  install({}, &err);
  expectExit(err, 4, "network", "fetch skills latest: fetch skills latest " + store_.BaseURL() + "/latest.json: HTTP 500");
  // With a version the manifest is not needed.
  Json pinned = install({.Version = "v1.0.0"});
  // The version is reported as it was typed, with its leading v.
  EXPECT_EQ(pinned["version"], "v1.0.0");
  EXPECT_EQ(pinned["skills"], (Json{"plovex-kevra", "plovex-staff", "plovex-store"}));
  store_.ClearOverrides();

  // The line has the right form, with 64 hex digits and the archive's name, so the refusal comes
  // from comparing the digests and not from reading the file.
  store_.SetOverride("/v1.2.0/checksums.txt", {.body = std::string(64, 'f') + "  plovex-skills-1.2.0.tar.gz\n"});
  Json none = install({}, &err);
  expectExit(err, 2, "validation", "checksum mismatch for plovex-skills-1.2.0.tar.gz", "run plovex-cli skills list --remote");
  EXPECT_EQ(none, nullptr);
  // The 1.0.0 package installed above has no plovex-page, so its absence shows that nothing of the
  // rejected archive reached the canonical folder. plovex-staff could not show this, as it is
  // already there.
  EXPECT_FALSE(fs::exists(canon() + "/plovex-page"));
  store_.ClearOverrides();

  install({.Skills = {"plovex-staff", "plovex-nope"}}, &err);
  expectExit(err, 2, "validation", "skills plovex-nope not in package; available: plovex-page, plovex-staff, plovex-store",
             "run plovex-cli skills list --remote");

  vars_.erase("PLOVEX_CLI_SKILLS_BASE_URL");
  rebuild();
  // This must follow rebuild, which replaces env_ together with its addresses.
  env_->Addr.SkillsBaseURL = "";
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different types, and the type of the braced list could not be deduced.
  for (auto action : {+[](cmdutil::Factory& f) { return runInstall(f, {}); },
                      +[](cmdutil::Factory& f) { return runList(f, true, false); }}) {
    run([&] { return action(*f_); }, &err);
    expectExit(err, 2, "validation", "skills download base URL is not configured", "set PLOVEX_CLI_SKILLS_BASE_URL");
  }
}

TEST_F(SkillsCmdTest, AnAgentFolderLinkedToTheCanonicalFolderIsLeftAlone) {
  // ~/.claude/skills is a link to ~/.agents/skills: syncing into it would
  // replace each canonical skill with a link to itself.
  fs::create_directories(canon());
  fs::create_directories(home() + "/.claude");
  fs::create_directory_symlink(canon(), home() + "/.claude/skills");
  Json r = install({});
  // claude-code is detected, but its folder resolves to the canonical one, so there is nothing to
  // sync and it is not reported.
  EXPECT_EQ(r["agents"], nullptr);
  EXPECT_EQ(r["mode"], "canonical");
  EXPECT_FALSE(fs::is_symlink(canon() + "/plovex-staff"));
  EXPECT_TRUE(fs::is_regular_file(canon() + "/plovex-staff/SKILL.md"));
}

TEST_F(SkillsCmdTest, FailedSyncPrintsTheResultAndWritesNoState) {
  fs::create_directories(home() + "/.claude");
  // A regular file here is enough for Cursor to be detected, yet no skills folder can be created
  // beneath it. This fails for root too, which would pass over mere permission bits.
  testsupport::WriteFile(home() + "/.cursor", "a file where a folder should be");
  base::Error err;
  Json r = install({}, &err);
  expectExit(err, 1, "install", "failed to sync agents: [cursor]", "retry with --copy or --agent");
  EXPECT_EQ(r["failedAgents"], Json{"cursor"});
  EXPECT_EQ(r["agents"], Json{"claude-code"});
  // One failed agent keeps the state from being written, although the canonical folder and
  // Claude's links are done. The next install therefore cannot skip its download.
  EXPECT_FALSE(fs::exists(globalState()));
  EXPECT_TRUE(fs::exists(canon() + "/plovex-staff/SKILL.md"));
}

TEST_F(SkillsCmdTest, UpdateRemovesRetiredSkillsAndWarnsAboutOthers) {
  base::Error err;
  update({}, &err);
  expectExit(err, 2, "validation", "尚未安装 Skills", "先运行 plovex-cli skills install");

  fs::create_directories(home() + "/.claude");
  install({.Version = "1.1.0", .Agents = {"claude-code"}});
  ASSERT_TRUE(fs::is_symlink(home() + "/.claude/skills/plovex-kevra"));

  Json r = update();
  EXPECT_EQ(r["version"], "1.2.0");
  EXPECT_EQ(r["skills"], Json(kLatestSkills));
  // plovex-kevra is in 1.1.0 but not in 1.2.0. As a retired skill it is deleted from the canonical
  // folder and from the agent's folder, and is reported here instead of as a warning.
  EXPECT_EQ(r["removedSkills"], Json{"plovex-kevra"});
  EXPECT_FALSE(r.contains("warnings"));
  EXPECT_FALSE(fs::exists(canon() + "/plovex-kevra"));
  // symlink_status looks at the link itself. A plain exists would follow it and call a dangling
  // link absent, now that its target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() + "/.claude/skills/plovex-kevra")));
  EXPECT_EQ(stateFile(globalState())["version"], "1.2.0");

  // Rolling back to a package without plovex-page only warns; the folder stays.
  Json back = update({.Version = "1.0.0"});
  // The state names page, staff and store, and the 1.0.0 package holds kevra, staff and store.
  // Only the skills in both are updated, so plovex-kevra does not come back and plovex-page gets
  // the warning.
  EXPECT_EQ(back["skills"], (Json{"plovex-staff", "plovex-store"}));
  EXPECT_EQ(back["warnings"], Json{"新版本未包含: plovex-page"});
  EXPECT_FALSE(back.contains("removedSkills"));
  EXPECT_TRUE(fs::exists(canon() + "/plovex-page/SKILL.md"));
}

TEST_F(SkillsCmdTest, UpdateWhenUpToDate) {
  fs::create_directories(home() + "/.claude");
  install({});
  out_ = std::make_shared<base::StringWriter>();
  f_->IOStreams.Out = out_;
  ASSERT_FALSE(runUpdate(*f_, {}));
  // The mode is empty because nothing was synced, and the agents are those from the state.
  EXPECT_EQ(out_->str(),
            "{\n  \"ok\": true,\n  \"data\": {\n    \"version\": \"1.2.0\",\n    \"scope\": \"global\",\n    \"skills\": [\n"
            "      \"plovex-page\",\n      \"plovex-staff\",\n      \"plovex-store\"\n    ],\n    \"agents\": [\n"
            "      \"claude-code\"\n    ],\n    \"mode\": \"\",\n    \"upToDate\": true\n  }\n}\n");
  EXPECT_EQ(downloads("1.2.0"), 1u);
}

TEST_F(SkillsCmdTest, UpdateKeepsTheRecordedSkillsAgentsAndRelinksCopies) {
  fs::create_directories(home() + "/.claude");
  install({.Version = "1.0.0", .Skills = {"plovex-staff"}, .Copy = true});
  Json r = update();
  EXPECT_EQ(r["skills"], Json{"plovex-staff"});
  // Copy mode is not carried over: the update links again, replacing the copied folder.
  EXPECT_EQ(r["mode"], "symlink");
  EXPECT_TRUE(fs::is_symlink(home() + "/.claude/skills/plovex-staff"));
  // The 1.2.0 package has plovex-page, but an update does not add skills beyond the recorded
  // selection.
  EXPECT_FALSE(fs::exists(canon() + "/plovex-page"));

  // A state without agents makes the update detect them.
  fs::remove_all(home() + "/.claude");
  // With .claude gone no agent folder needs filling, so the state records null agents. Codex's
  // folder is made only afterwards, so it can only come from the detection in the update.
  install({.Version = "1.0.0"});
  EXPECT_EQ(stateFile(globalState())["agents"], nullptr);
  fs::create_directories(home() + "/.codex");
  Json detected = update();
  EXPECT_EQ(detected["agents"], Json{"codex"});
}

TEST_F(SkillsCmdTest, ProjectScope) {
  // Project paths start at the PWD given in vars_, which is work(). The state file lies directly
  // in that folder and the global state stays unwritten, so the two scopes do not affect each
  // other.
  Json r = install({.Project = true, .Agents = {"codex", "claude-code"}});
  EXPECT_EQ(r["scope"], "project");
  EXPECT_EQ(r["agents"], Json{"claude-code"});  // codex shares the project canonical folder
  EXPECT_TRUE(fs::exists(work() + "/.agents/skills/plovex-staff/SKILL.md"));
  EXPECT_TRUE(fs::is_symlink(work() + "/.claude/skills/plovex-staff"));
  EXPECT_EQ(stateFile(work() + "/.plovex-skills-state.json")["scope"], "project");
  EXPECT_FALSE(fs::exists(globalState()));
}

TEST_F(SkillsCmdTest, List) {
  auto list = [&](bool remote, bool project) { return run([&] { return runList(*f_, remote, project); }); };
  // Both keys are present with null values when nothing is installed and the store was not asked.
  EXPECT_EQ(list(false, false), (Json{{"installed", nullptr}, {"remote", nullptr}}));
  EXPECT_TRUE(store_.Paths().empty());

  install({.Version = "1.1.0"});
  Json both = list(true, false);
  EXPECT_EQ(both["installed"]["version"], "1.1.0");
  EXPECT_EQ(both["remote"]["version"], "1.2.0");
  EXPECT_EQ(both["remote"]["versions"], (Json{"1.0.0", "1.1.0", "1.2.0"}));
  // The install above was global, so the project scope still reports nothing.
  EXPECT_EQ(list(false, true)["installed"], nullptr);

  // A damaged state file is an error and is not taken for a missing installation. Only the start
  // of the message is compared, as the rest is the parser's wording.
  testsupport::WriteFile(globalState(), "{broken");
  base::Error err;
  run([&] { return runList(*f_, false, false); }, &err);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("parse skills state: ")) << err.message();
}

TEST(CompareVersions, DottedNumbersAndPrereleases) {
  // Parts compare as numbers without the leading v, so 1.2.0 is below v1.10.0. Missing parts count
  // as zero and a fourth part is ignored. A release is above its prerelease, but prerelease tags
  // order as text: beta.2 is above beta.10 because 2 sorts after 1. In the last two cases x counts
  // as 0 and 2rc as 2.
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"1.2.0", "v1.10.0", -1}, {"1.2", "1.2.0", 0},        {"1.2.0", "1.2.0-beta.1", 1},
      {"1.2.0-beta.2", "1.2.0-beta.10", 1}, {"1.2.3.9", "1.2.3", 0}, {"v2", "1.9.9", 1},
      {"1.x.0", "1.0.0", 0},    {"1.2rc.0", "1.2.0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace cmd::skills

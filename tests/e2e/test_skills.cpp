// `skills install`, `update` and `list` run as a user would, against the
// release store fake, with a temporary home and working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "fakes/skills_store_fake.h"
#include "internal/json/json.h"
#include "internal/sys/process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using base::Json;

std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SkillsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(store_.Start());
    fs::create_directories(home());
    fs::create_directories(work());
    fs::create_directories(tmp_.Join("tmp"));
  }
  std::string home() const { return tmp_.Join("home"); }
  std::string work() const { return tmp_.Join("work"); }
  RunResult cli(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> extra = {}) {
    RunOptions o;
    o.Env = {{"HOME", home()}, {"TMPDIR", tmp_.Join("tmp")}, {"PLOVEX_CLI_SKILLS_BASE_URL", store_.BaseURL() + "/"}};
    for (auto& [k, v] : extra) o.Env[k] = v;
    o.ConfigDir = tmp_.Join("cfg");
    o.Cwd = work();
    args.insert(args.begin(), "skills");
    RunResult r = RunCli(args, o);
    EXPECT_EQ(fs::directory_iterator(tmp_.Join("tmp")), fs::directory_iterator()) << "download folder left behind";
    return r;
  }
  static Json data(const RunResult& r) {
    Json env = Json::parse(r.Stdout);
    EXPECT_EQ(env["ok"], true);
    return env["data"];
  }
  TempDir tmp_;
  fakes::SkillsStoreServer store_;
};

TEST_F(SkillsE2E, InstallListUpdate) {
  fs::create_directories(home() + "/.claude");
  RunResult first = cli({"install", "--version", "1.1.0"});
  ASSERT_EQ(first.ExitCode, 0) << first.Stderr;
  EXPECT_EQ(first.Stderr, "");
  EXPECT_EQ(first.Stdout,
            "{\n  \"ok\": true,\n  \"data\": {\n    \"version\": \"1.1.0\",\n    \"scope\": \"global\",\n    \"skills\": [\n"
            "      \"plovex-kevra\",\n      \"plovex-page\",\n      \"plovex-staff\",\n      \"plovex-store\"\n    ],\n"
            "    \"agents\": [\n      \"claude-code\"\n    ],\n    \"mode\": \"symlink\"\n  }\n}\n");
  EXPECT_TRUE(fs::is_symlink(home() + "/.claude/skills/plovex-kevra"));
  EXPECT_EQ(fs::read_symlink(home() + "/.claude/skills/plovex-kevra").string(), home() + "/.agents/skills/plovex-kevra");

  // A record, not a list of records: table shows it as plain JSON, no envelope.
  RunResult listed = cli({"list", "--remote", "--format", "table"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Stderr;
  Json l = Json::parse(listed.Stdout);
  EXPECT_EQ(l["installed"]["version"], "1.1.0");
  EXPECT_EQ(l["installed"]["installedAt"].get<std::string>().size(), 20u);
  EXPECT_EQ(l["remote"]["version"], "1.2.0");
  EXPECT_EQ(l["remote"]["published_at"], "2026-01-01T00:00:00Z");

  RunResult upd = cli({"update"});
  ASSERT_EQ(upd.ExitCode, 0) << upd.Stderr;
  Json u = data(upd);
  EXPECT_EQ(u["version"], "1.2.0");
  EXPECT_EQ(u["removedSkills"], Json{"plovex-kevra"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(home() + "/.claude/skills/plovex-kevra")));
  EXPECT_FALSE(fs::exists(home() + "/.agents/skills/plovex-kevra"));

  RunResult again = cli({"update"});
  ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
  EXPECT_EQ(data(again)["upToDate"], true);
  EXPECT_EQ(data(again)["mode"], "");
}

TEST_F(SkillsE2E, FailuresAsErrorEnvelopesAndExitStatuses) {
  RunResult unknown = cli({"install", "--agent", "nobody"});
  EXPECT_EQ(unknown.ExitCode, 2);
  EXPECT_EQ(unknown.Stdout, "");
  EXPECT_EQ(unknown.Stderr,
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"validation\",\n    \"message\": \"unknown agent \\\"nobody\\\"\"\n"
            "  }\n}\n");
  EXPECT_TRUE(store_.Paths().empty());

  store_.SetOverride("/latest.json", {.status = 404});
  RunResult offline = cli({"install"});
  EXPECT_EQ(offline.ExitCode, 4);
  EXPECT_NE(offline.Stderr.find("\"type\": \"network\""), std::string::npos) << offline.Stderr;
  EXPECT_NE(offline.Stderr.find("fetch skills latest: fetch skills latest " + store_.BaseURL() + "/latest.json: HTTP 404"),
            std::string::npos)
      << offline.Stderr;
  store_.ClearOverrides();

  std::string good = store_.Archive("1.2.0");
  store_.SetOverride(fakes::SkillsStoreServer::ArchivePath("1.2.0"), {.body = good, .cutBodyAfter = good.size() / 3});
  RunResult reset = cli({"install"});
  EXPECT_EQ(reset.ExitCode, 2);
  EXPECT_NE(reset.Stderr.find("\"message\": \"download archive " + store_.BaseURL()), std::string::npos) << reset.Stderr;
  EXPECT_NE(reset.Stderr.find("\"hint\": \"run plovex-cli skills list --remote\""), std::string::npos);
  EXPECT_FALSE(fs::exists(home() + "/.agents"));
  store_.ClearOverrides();

  RunResult notInstalled = cli({"update", "--project"});
  EXPECT_EQ(notInstalled.ExitCode, 2);
  EXPECT_NE(notInstalled.Stderr.find("尚未安装 Skills"), std::string::npos);

  fs::create_directories(tmp_.Join("cfg"));
  std::ofstream(tmp_.Join("cfg/skills-state.json")) << "garbage";
  RunResult corrupt = cli({"list"});
  EXPECT_EQ(corrupt.ExitCode, 1);
  EXPECT_TRUE(corrupt.Stderr.starts_with("Error: parse skills state: ")) << corrupt.Stderr;

  fs::remove(tmp_.Join("cfg/skills-state.json"));
  RunResult noBase = cli({"list", "--remote"}, {{"PLOVEX_CLI_SKILLS_BASE_URL", "  "}, {"PLOVEX_CLI_TEST_ENV", R"({"skillsBaseURL":""})"}});
  EXPECT_EQ(noBase.ExitCode, 2);
  EXPECT_NE(noBase.Stderr.find("\"hint\": \"set PLOVEX_CLI_SKILLS_BASE_URL\""), std::string::npos) << noBase.Stderr;
}

// A skill name from the manifest or the command line is joined to the
// canonical and the agents' skills folders: one that is not a single plain
// folder name would reach outside them (here the user's own ~/dev/my-skill).
// The command fails before it changes anything, naming the entry.
TEST_F(SkillsE2E, SkillNamesThatAreNotOnePlainFolderNameAreRefused) {
  fs::create_directories(home() + "/.claude");
  ASSERT_EQ(cli({"install"}).ExitCode, 0);
  fs::create_directories(home() + "/dev/my-skill");
  std::ofstream(home() + "/dev/my-skill/SKILL.md") << "mine\n";
  const std::string state = readFile(tmp_.Join("cfg/skills-state.json"));
  const size_t downloads = store_.Count(fakes::SkillsStoreServer::ArchivePath("1.2.0"));
  struct Case {
    std::vector<std::string> manifestSkills;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"plovex-page", "../../dev/my-skill"}, {}, R"(invalid skill name \"../../dev/my-skill\" in the skills manifest)"},
      {{"plovex-page", "."}, {}, R"(invalid skill name \".\" in the skills manifest)"},
      {{".."}, {"--agent", "claude-code"}, R"(invalid skill name \"..\" in the skills manifest)"},
      {{"plovex-page"}, {"--skill", "../../dev/my-skill"}, R"(invalid skill name \"../../dev/my-skill\")"},
      {{"plovex-page"}, {"--skill", "plovex-page", "--skill", ".."}, R"(invalid skill name \"..\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    store_.SetLatestJSON(Json{{"version", "1.2.0"}, {"download", ""}, {"skills", c.manifestSkills}}.dump());
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = cli(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_NE(r.Stderr.find("\"type\": \"validation\""), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("\"message\": \"" + c.message + "\""), std::string::npos) << r.Stderr;
    EXPECT_EQ(readFile(home() + "/dev/my-skill/SKILL.md"), "mine\n");
    EXPECT_FALSE(fs::is_symlink(home() + "/dev/my-skill"));
    EXPECT_TRUE(fs::is_directory(home() + "/.claude/skills"));
    EXPECT_TRUE(fs::is_symlink(home() + "/.claude/skills/plovex-page"));
    EXPECT_EQ(readFile(tmp_.Join("cfg/skills-state.json")), state);
    EXPECT_EQ(store_.Count(fakes::SkillsStoreServer::ArchivePath("1.2.0")), downloads);
  }
}

// A manifest cut at its size limit fails to decode; the error quotes only a
// short piece of it.
TEST_F(SkillsE2E, AnOversizedManifestIsReportedInAFewWords) {
  store_.SetLatestJSON(R"({"version": "1.2.0", "download": ")" + std::string(70000, 'a') + "\"}");
  RunResult r = cli({"list", "--remote"});
  EXPECT_EQ(r.ExitCode, 4);
  EXPECT_NE(r.Stderr.find("fetch skills latest: parse skills latest " + store_.BaseURL() + "/latest.json: "),
            std::string::npos)
      << r.Stderr.substr(0, 400);
  EXPECT_LT(r.Stderr.size(), 600u) << r.Stderr.substr(0, 400);
}

// A run that changed the canonical folder but did not complete (a failed
// sync here; a killed run leaves the same) is never taken for a complete
// install of the recorded version: the next run downloads again.
TEST_F(SkillsE2E, ARunThatStoppedPartWayIsNeverTakenForACompleteInstall) {
  fs::create_directories(home() + "/.claude");
  ASSERT_EQ(cli({"install"}).ExitCode, 0);
  const std::string staff = home() + "/.agents/skills/plovex-staff/SKILL.md";
  ASSERT_NE(readFile(staff).find("(package 1.2.0)"), std::string::npos);

  std::ofstream(home() + "/.cursor") << "a file where the agent's folder would be";
  RunResult stopped = cli({"install", "--version", "1.1.0"});
  ASSERT_EQ(stopped.ExitCode, 1) << stopped.Stderr;
  ASSERT_NE(readFile(staff).find("(package 1.1.0)"), std::string::npos);  // the state still says 1.2.0
  fs::remove(home() + "/.cursor");

  RunResult rerun = cli({"install"});
  ASSERT_EQ(rerun.ExitCode, 0) << rerun.Stderr;
  EXPECT_FALSE(data(rerun).contains("skippedDownload"));
  EXPECT_NE(readFile(staff).find("(package 1.2.0)"), std::string::npos) << readFile(staff);
  EXPECT_EQ(store_.Count(fakes::SkillsStoreServer::ArchivePath("1.2.0")), 2u);

  RunResult complete = cli({"install"});
  ASSERT_EQ(complete.ExitCode, 0) << complete.Stderr;
  EXPECT_EQ(data(complete)["skippedDownload"], true);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home() + "/.agents/skills")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plovex-kevra", "plovex-page", "plovex-staff", "plovex-store"}));
}

// The program's own names in a skills folder (the incomplete-install marker,
// staging folders) cannot be taken by a skill, from the package, the
// manifest or the command line: such a skill would make every later install
// fail, or be swept by the next one and leave a dangling agent link.
TEST_F(SkillsE2E, SkillsCannotTakeTheProgramsOwnNames) {
  const std::map<std::string, std::string> skill = {{"SKILL.md", "x\n"}};
  fakes::SkillsStoreServer hostile({{"1.0.0", {{"plovex-page", skill}, {".plovex-install-incomplete", skill}}},
                                    {"1.0.1", {{"plovex-page", skill}, {".plovex-staging-x", skill}}},
                                    {"1.0.2", {{"plovex-page", skill}, {".PLOVEX-Replaced-y", skill}}},
                                    {"2.0.0", {{"plovex-page", skill}}}});
  ASSERT_FALSE(hostile.Start());
  fs::create_directories(home() + "/.claude");
  const std::map<std::string, std::optional<std::string>> store = {{"PLOVEX_CLI_SKILLS_BASE_URL", hostile.BaseURL()}};
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--version", "1.0.0"}, R"(unsafe archive path \"skills/.plovex-install-incomplete/SKILL.md\")"},
      {{"--version", "1.0.1"}, R"(unsafe archive path \"skills/.plovex-staging-x/SKILL.md\")"},
      {{"--version", "1.0.2"}, R"(unsafe archive path \"skills/.PLOVEX-Replaced-y/SKILL.md\")"},
      {{"--skill", ".plovex-install-incomplete"}, R"(invalid skill name \".plovex-install-incomplete\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = cli(args, store);
    EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
    EXPECT_NE(r.Stderr.find("\"message\": \"" + c.message + "\""), std::string::npos) << r.Stderr;
    EXPECT_FALSE(fs::exists(home() + "/.agents")) << "nothing installed";
  }
  hostile.SetLatestJSON(Json{{"version", "2.0.0"}, {"download", ""}, {"skills", {"plovex-page", ".plovex-staging-x"}}}.dump());
  RunResult manifest = cli({"install"}, store);
  EXPECT_EQ(manifest.ExitCode, 2);
  EXPECT_NE(manifest.Stderr.find(R"(invalid skill name \".plovex-staging-x\" in the skills manifest)"), std::string::npos)
      << manifest.Stderr;
  hostile.ClearOverrides();

  // Installs go on as before.
  RunResult good = cli({"install"}, store);
  ASSERT_EQ(good.ExitCode, 0) << good.Stderr;
  EXPECT_EQ(data(cli({"install"}, store))["skippedDownload"], true);
}

// A link planted in a project's skills folder under the program's own
// marker name is not followed: nothing is created where it points.
TEST_F(SkillsE2E, APlantedLinkInTheProjectSkillsFolderIsNotFollowed) {
  fs::create_directories(work() + "/.agents/skills");
  fs::create_directories(tmp_.Join("outside"));
  const std::string marker = work() + "/.agents/skills/.plovex-install-incomplete";
  fs::create_symlink(tmp_.Join("outside/planted"), marker);
  RunResult r = cli({"install", "--project", "--agent", "cursor"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: open " + marker + ": too many levels of symbolic links\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_.Join("outside/planted"))));
  EXPECT_FALSE(fs::exists(work() + "/.plovex-skills-state.json"));
}

// A run into a skills root that another run holds waits for it (and says so
// after about a second), and sweeps nothing of the other run's while it
// waits; once that run is over, its leftovers go.
TEST_F(SkillsE2E, AnInstallWaitsForTheRunHoldingTheRootAndLeavesItsFoldersAlone) {
  fs::create_directories(home() + "/.claude");
  ASSERT_EQ(cli({"install"}).ExitCode, 0);
  // The other run: the root's lock (an advisory lock on the folder the root
  // hangs from, the home folder in the global scope) and a staging folder it
  // is filling.
  // Close-on-exec: a child inheriting it would hold the lock on the test's behalf.
  const int other = ::open(home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const std::string staging = home() + "/.agents/skills/.plovex-staging-plovex-page-Ab12Cd";
  fs::create_directories(staging);
  std::ofstream(staging + "/SKILL.md") << "being copied\n";

  std::vector<std::string> env = base::process::Environ();
  for (const auto& [k, v] : std::map<std::string, std::string>{{"HOME", home()},
                                                               {"TMPDIR", tmp_.Join("tmp")},
                                                               {"PLOVEX_CLI_SKILLS_BASE_URL", store_.BaseURL()},
                                                               {"PLOVEX_CLI_CONFIG_DIR", tmp_.Join("cfg")},
                                                               {"PLOVEX_CLI_NO_UPDATE_CHECK", "1"}}) {
    base::process::SetEnv(env, k, v);
  }
  Running run({BinaryPath(), "skills", "install", "--version", "1.1.0"}, env);
  ASSERT_TRUE(run.Started()) << run.StartError();
  ASSERT_TRUE(run.WaitForLine("⚠ 另一个 plovex-cli 正在安装或更新 " + home() + "/.agents/skills 中的 Skills，等待其完成…"))
      << run.Output();
  EXPECT_TRUE(fs::exists(staging + "/SKILL.md"));
  EXPECT_TRUE(run.Alive());
  ::close(other);  // the other run is over
  EXPECT_EQ(run.Wait(), 0) << run.Output();
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_NE(readFile(home() + "/.agents/skills/plovex-page/SKILL.md").find("(package 1.1.0)"), std::string::npos);
}

// Two installs at once into one root both finish with every file in place.
TEST_F(SkillsE2E, TwoInstallsAtOnceBothComplete) {
  fs::create_directories(home() + "/.claude");
  const std::string archive = store_.Archive("1.2.0");
  store_.SetOverride(fakes::SkillsStoreServer::ArchivePath("1.2.0"),
                     {.body = archive, .contentType = "application/gzip", .delay = std::chrono::milliseconds(300)});
  std::vector<std::string> env = base::process::Environ();
  for (const auto& [k, v] : std::map<std::string, std::string>{{"HOME", home()},
                                                               {"TMPDIR", tmp_.Join("tmp")},
                                                               {"PLOVEX_CLI_SKILLS_BASE_URL", store_.BaseURL()},
                                                               {"PLOVEX_CLI_CONFIG_DIR", tmp_.Join("cfg")},
                                                               {"PLOVEX_CLI_NO_UPDATE_CHECK", "1"}}) {
    base::process::SetEnv(env, k, v);
  }
  Running a({BinaryPath(), "skills", "install"}, env);
  Running b({BinaryPath(), "skills", "install"}, env);
  EXPECT_EQ(a.Wait(), 0) << a.Output();
  EXPECT_EQ(b.Wait(), 0) << b.Output();
  for (const auto& release : fakes::DefaultSkillsReleases()) {
    if (release.version != "1.2.0") continue;
    for (const auto& [skill, files] : release.skills) {
      for (const auto& [path, content] : files) {
        EXPECT_EQ(readFile(home() + "/.agents/skills/" + skill + "/" + path), content) << skill << "/" << path;
      }
    }
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home() + "/.agents/skills")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plovex-page", "plovex-staff", "plovex-store"}));
}

TEST_F(SkillsE2E, ProjectInstallWithCopies) {
  RunResult r = cli({"install", "--project", "--copy", "--agent", "cursor", "--agent", "codex", "--skill", "plovex-staff"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  Json d = data(r);
  EXPECT_EQ(d["scope"], "project");
  EXPECT_EQ(d["skills"], Json{"plovex-staff"});
  EXPECT_EQ(d["agents"], nullptr);  // both use the project's .agents/skills, the canonical folder
  EXPECT_EQ(d["mode"], "canonical");
  EXPECT_TRUE(fs::is_regular_file(work() + "/.agents/skills/plovex-staff/SKILL.md"));
  EXPECT_TRUE(fs::exists(work() + "/.plovex-skills-state.json"));

  RunResult claude = cli({"install", "--project", "--copy", "--agent", "claude-code"});
  ASSERT_EQ(claude.ExitCode, 0) << claude.Stderr;
  EXPECT_EQ(data(claude)["mode"], "copy");
  EXPECT_TRUE(fs::is_regular_file(work() + "/.claude/skills/plovex-page/SKILL.md"));
}

}  // namespace
}  // namespace e2e

// The agent table, the skills folders of each agent for both scopes, and
// detection against a real temporary home.
#include <gtest/gtest.h>

#include <set>

#include "internal/skills/agents.h"
#include "support/temp_config.h"

namespace skills {
namespace {

// Pins the agent table and the folders worked out from it. Rows found by exact ID are handed to
// the folder functions, first with fixed strings and an existence test that answers no, then with
// folders made in a temporary home. Detection runs over such homes too, and the helper here cuts
// its result down to IDs, so each comparison covers order as well as membership. Several checks
// rest on row positions and on the total count, so adding or moving a row in the table means
// updating them.
std::vector<std::string> ids(const std::vector<Agent>& agents) {
  std::vector<std::string> out;
  for (const Agent& a : agents) out.push_back(a.ID);
  return out;
}

void mkdirs(const std::string& p) { std::filesystem::create_directories(p); }

TEST(AgentTable, EightyUniqueRowsInOrderAndAFreshCopyEachCall) {
  std::vector<Agent> agents = DefaultAgents();
  ASSERT_EQ(agents.size(), 80u);
  std::set<std::string> unique;
  for (const Agent& a : agents) unique.insert(a.ID);
  EXPECT_EQ(unique.size(), 80u);
  EXPECT_EQ(agents.front().ID, "accio");
  EXPECT_EQ(agents[11].ID, "claude-code");
  EXPECT_EQ(agents[12].ID, "openclaw");
  EXPECT_EQ(agents.back().ID, "workbuddy");
  // Rows with a particular shape: XDG, no global folder, no project folder.
  EXPECT_TRUE(agents[45].XDG);
  EXPECT_EQ(agents[45].GlobalDir, "kimchi/harness/skills");
  EXPECT_EQ(agents[32].ID, "eve");
  EXPECT_EQ(agents[32].GlobalDir, "");
  EXPECT_EQ(agents[0].ProjectDir, "");
  EXPECT_EQ(agents[71].DisplayName, "Windsurf");
  EXPECT_EQ(agents[71].GlobalDir, ".codeium/windsurf/skills");

  agents[0].ID = "changed";
  EXPECT_EQ(DefaultAgents()[0].ID, "accio");
}

TEST(AgentTable, LookupIsExactAndCaseSensitive) {
  ASSERT_TRUE(LookupAgent("claude-code"));
  EXPECT_EQ(LookupAgent("claude-code")->DisplayName, "Claude Code");
  EXPECT_FALSE(LookupAgent("Claude-Code"));
  EXPECT_FALSE(LookupAgent("CLAUDE-CODE"));
  EXPECT_FALSE(LookupAgent(""));
}

TEST(AgentDirs, CanonicalDirAndPerAgentFolders) {
  const std::string home = "/h", cwd = "/w";
  EXPECT_EQ(CanonicalDir("project", home, cwd), "/w/.agents/skills");
  EXPECT_EQ(CanonicalDir("global", home, cwd), "/h/.agents/skills");
  // A scope other than "project" counts as global, so an unknown word lands under the home folder
  // and does not fail.
  EXPECT_EQ(CanonicalDir("anything", home, cwd), "/h/.agents/skills");

  // Answering no to each path keeps these rows independent of the disk. It also sends openclaw to
  // its default, /h/.openclaw/skills.
  auto none = [](const std::string&) { return false; };
  struct Case {
    std::string agent, scope, override_;
    std::vector<std::string> want;
  } cases[] = {
      {"codex", "project", "", {"/w/.agents/skills"}},
      {"codex", "global", "", {"/h/.codex/skills"}},
      {"amp", "global", "", {"/h/.config/agents/skills"}},
      {"amp", "global", "/xdg", {"/xdg/agents/skills"}},
      {"goose", "project", "/xdg", {"/w/.goose/skills"}},
      {"claude-code", "weird", "", {"/h/.claude/skills"}},
      {"eve", "global", "", {}},
      {"eve", "project", "", {"/w/agent/skills"}},
      {"promptscript", "global", "", {}},
      {"accio", "project", "", {}},
      {"openclaw", "project", "", {"/w/skills"}},
      {"openclaw", "global", "", {"/h/.openclaw/skills"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent + " " + c.scope);
    // The override replaces the configuration home: amp moves from /h/.config/agents/skills to
    // /xdg/agents/skills. Project scope starts from the working folder, so goose stays at
    // /w/.goose/skills with the same override.
    EXPECT_EQ(AgentSkillsDirs(*LookupAgent(c.agent), c.scope, home, cwd, c.override_, none), c.want);
    // The single-folder form gives the first folder of the list, or an empty string where the
    // agent has none, as for eve in global scope.
    EXPECT_EQ(AgentSkillsDir(*LookupAgent(c.agent), c.scope, home, cwd, c.override_, none),
              c.want.empty() ? "" : c.want[0]);
  }
}

TEST(AgentDirs, OpenclawTakesTheFirstExistingHomeFolder) {
  testsupport::TempDir home;
  Agent openclaw = *LookupAgent("openclaw");
  EXPECT_EQ(AgentSkillsDir(openclaw, "global", home.Path(), "/w"), home.Join(".openclaw/skills"));
  // The folders are made from lowest to highest priority, so each new one must take over from the
  // last. Making .openclaw first would hide the other two, since it wins whenever it exists.
  mkdirs(home.Join(".moltbot"));
  EXPECT_EQ(AgentSkillsDir(openclaw, "global", home.Path(), "/w"), home.Join(".moltbot/skills"));
  mkdirs(home.Join(".clawdbot"));
  EXPECT_EQ(AgentSkillsDir(openclaw, "global", home.Path(), "/w"), home.Join(".clawdbot/skills"));
  mkdirs(home.Join(".openclaw"));
  EXPECT_EQ(AgentSkillsDir(openclaw, "global", home.Path(), "/w"), home.Join(".openclaw/skills"));
}

TEST(AgentDirs, AccioListsVisibleAccountFoldersSorted) {
  testsupport::TempDir home;
  Agent accio = *LookupAgent("accio");
  EXPECT_TRUE(AgentSkillsDirs(accio, "global", home.Path(), "/w").empty());  // no accounts folder
  // b is made before a so that the sorted result cannot come from creation order. The hidden
  // folder and the plain file must both be passed over.
  mkdirs(home.Join(".accio/accounts/b"));
  mkdirs(home.Join(".accio/accounts/a"));
  mkdirs(home.Join(".accio/accounts/.hidden"));
  testsupport::WriteFile(home.Join(".accio/accounts/plain-file"), "x");
  EXPECT_EQ(AgentSkillsDirs(accio, "global", home.Path(), "/w"),
            (std::vector<std::string>{home.Join(".accio/accounts/a/skills"), home.Join(".accio/accounts/b/skills")}));
}

TEST(DetectAgents, RealHomeFolders) {
  testsupport::TempDir home;
  EXPECT_TRUE(DetectAgents(home.Path(), "/w").empty());

  // The agent's own folder is enough for detection; .claude/skills does not exist here.
  mkdirs(home.Join(".claude"));
  EXPECT_EQ(ids(DetectAgents(home.Path(), "/w")), std::vector<std::string>{"claude-code"});

  mkdirs(home.Join(".agents"));
  std::vector<std::string> shared = {"cline", "dexto", "kimi-code-cli", "loaf", "warp", "zed"};
  EXPECT_EQ(ids(DetectAgents(home.Path(), "/w")),
            (std::vector<std::string>{"claude-code", "cline", "dexto", "kimi-code-cli", "loaf", "warp", "zed"}));
  std::string canonical = CanonicalDir("global", home.Path(), "/w");
  for (const std::string& id : shared) {
    // For these six agents the global folder is the canonical folder itself, so there is no
    // separate place to link or copy to. claude-code has its own .claude/skills and must not be
    // skipped.
    EXPECT_TRUE(ShouldSkipAgentDir(AgentSkillsDir(*LookupAgent(id), "global", home.Path(), "/w"), canonical)) << id;
  }
  EXPECT_FALSE(ShouldSkipAgentDir(AgentSkillsDir(*LookupAgent("claude-code"), "global", home.Path(), "/w"), canonical));
}

TEST(DetectAgents, XdgAccioAndTheExistenceTest) {
  testsupport::TempDir home;
  mkdirs(home.Join(".config/agents"));
  testsupport::WriteFile(home.Join(".accio"), "a plain file counts");
  EXPECT_EQ(ids(DetectAgents(home.Path(), "/w")), (std::vector<std::string>{"accio", "amp", "replit", "universal"}));
  // With an override the configuration home moves.
  EXPECT_EQ(ids(DetectAgents(home.Path(), "/w", home.Join("nowhere"))), std::vector<std::string>{"accio"});

  // A custom test sees the roots asked about; agents without a global folder are never asked.
  std::vector<std::string> asked;
  auto record = [&](const std::string& p) {
    asked.push_back(p);
    // Only the .moltbot folder is said to exist, so openclaw has to be found through one of its
    // alternative home folders.
    return p == "/h/.moltbot";
  };
  EXPECT_EQ(ids(DetectAgents("/h", "/w", "", record)), std::vector<std::string>{"openclaw"});
  // The vector keeps repeats, so 81 is the number of questions asked and not of distinct paths.
  EXPECT_EQ(asked.size(), 78u + 3u);  // 78 roots plus the three openclaw home folders
}

TEST(Paths, LexicalCleaning) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."}, {"/", "/"}, {"a//b/", "a/b"}, {"./a/./b", "a/b"}, {"a/b/../c", "a/c"},
      {"../a", "../a"}, {"/../a", "/a"}, {"a/..", "."}, {"a/../../b", "../b"}, {"/h/.agents/./skills/", "/h/.agents/skills"},
  };
  // Cleaning works on the text alone. In "a/../../b" the first ".." cancels a and the second has
  // nothing left to cancel, giving "../b"; at the root a spare ".." is dropped, so "/../a" becomes
  // "/a".
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  // The path is cleaned before comparing: x/.. cancels out and the extra slashes go. The next
  // check shows that a mere prefix of the canonical path does not match.
  EXPECT_TRUE(ShouldSkipAgentDir("/h//.agents/x/../skills/", "/h/.agents/skills"));
  EXPECT_FALSE(ShouldSkipAgentDir("/h/.agents/skill", "/h/.agents/skills"));
  EXPECT_EQ(JoinPath("/h", ".config"), "/h/.config");
  // An empty first part must not add a leading slash, which would turn a relative path into an
  // absolute one.
  EXPECT_EQ(JoinPath("", "a/"), "a");
}

}  // namespace
}  // namespace skills

/*
 * Maps each known coding agent to the folders where its skills live, and finds which agents are
 * present on this machine. A built-in table gives one project path and one global path per agent;
 * lookups combine these with the home, working or configuration folder, with special handling for
 * "accio" and "openclaw". Detection tests the parent of an agent's global skills folder. Paths are
 * joined and cleaned purely as text, so results can be compared as strings; the disk is consulted
 * only for existence tests, account listing and making a path absolute.
 */
#include "internal/skills/agents.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace skills {

namespace {

// stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot be
// examined.
bool existsFn(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The configuration home of XDG agents: the override, else home/.config.
std::string configHome(const std::string& home, const std::string& override_) {
  // The override replaces the whole ~/.config part, not just the home: with "/cfg", "crush/skills"
  // becomes /cfg/crush/skills.
  if (!override_.empty()) return override_;
  return JoinPath(home, ".config");
}

// The first of ~/.openclaw, ~/.clawdbot, ~/.moltbot present, joined with
// "skills"; ~/.openclaw/skills when none is.
std::string openclawGlobal(const std::string& home, const ExistsFunc& exists) {
  // The order sets the priority: if both .openclaw and .clawdbot exist, the first one wins.
  for (const char* name : {".openclaw", ".clawdbot", ".moltbot"}) {
    std::string root = JoinPath(home, name);
    if (exists(root)) return JoinPath(root, "skills");
  }
  return JoinPath(JoinPath(home, ".openclaw"), "skills");
}

// The global skills folder of an agent other than "accio"; "" when none.
std::string globalDir(const Agent& a, const std::string& home, const std::string& cfgHome, const ExistsFunc& exists) {
  // Tested before the table's GlobalDir is read, so for this agent the path comes from the probe
  // and not from its row.
  if (a.ID == "openclaw") return openclawGlobal(home, exists);
  if (a.GlobalDir.empty()) return "";
  if (a.XDG) return JoinPath(configHome(home, cfgHome), a.GlobalDir);
  return JoinPath(home, a.GlobalDir);
}

// One "skills" folder per account folder of Accio (names starting with "."
// left out), in byte order; nothing when the accounts folder cannot be read.
std::vector<std::string> accioDirs(const std::string& home) {
  std::vector<std::string> out;
  std::string accounts = JoinPath(JoinPath(home, ".accio"), "accounts");
  DIR* d = ::opendir(accounts.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Also drops the "." and ".." entries that readdir reports.
    if (name.empty() || name[0] == '.') continue;
    std::string p = JoinPath(accounts, name);
    // Uses stat rather than the entry's type, so a link to a folder is accepted and plain files
    // are left out.
    if (!isDir(p)) continue;
    out.push_back(JoinPath(p, "skills"));
  }
  ::closedir(d);
  // readdir promises no order; without the sort, AgentSkillsDir, which takes the first element,
  // could change its answer between runs.
  std::sort(out.begin(), out.end());
  return out;
}

// The folder whose presence means the agent is installed; "" when none.
std::string detectRoot(const Agent& a, const std::string& home, const std::string& cfgHome,
                       const ExistsFunc& exists) {
  // The root is fixed here because Accio has one skills folder per account and therefore no single
  // global folder to take a parent from.
  if (a.ID == "accio") return JoinPath(home, ".accio");
  std::string dir = globalDir(a, home, cfgHome, exists);
  if (dir.empty()) return "";
  // Drops the last path element: /home/u/.config/crush/skills gives /home/u/.config/crush. The
  // agent thus counts as installed before it has any skills folder. Agents with the same root are
  // detected together, as cline, warp and zed are through ~/.agents.
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return ".";
  // Cutting at position 0 would leave an empty string, which callers read as "no root"; /skills
  // must give "/".
  if (slash == 0) return "/";
  return dir.substr(0, slash);
}

}  // namespace

// The two paths in a row are the project folder, relative to the working folder, and the global
// folder, relative to home or, when the last value is true, to the configuration home. An empty
// global path means the agent has none and is not detected; "accio" is the exception, handled by
// its ID. IDs must stay unique, since lookup stops at the first match, and "accio" and "openclaw"
// are compared literally elsewhere, so renaming them would lose their special handling. The row
// order is also the order of detection results.
std::vector<Agent> DefaultAgents() {
  return {
      {"accio", "Accio Work", "", ".accio/accounts", false},
      {"aider-desk", "AiderDesk", ".aider-desk/skills", ".aider-desk/skills", false},
      {"amp", "Amp", ".agents/skills", "agents/skills", true},
      {"replit", "Replit", ".agents/skills", "agents/skills", true},
      {"universal", "Universal", ".agents/skills", "agents/skills", true},
      {"antigravity", "Antigravity", ".agents/skills", ".gemini/antigravity/skills", false},
      {"antigravity-cli", "Antigravity CLI", ".agents/skills", ".gemini/antigravity-cli/skills", false},
      {"astrbot", "AstrBot", "data/skills", ".astrbot/data/skills", false},
      {"autohand-code", "Autohand Code CLI", ".autohand/skills", ".autohand/skills", false},
      {"augment", "Augment", ".augment/skills", ".augment/skills", false},
      {"bob", "IBM Bob", ".bob/skills", ".bob/skills", false},
      {"claude-code", "Claude Code", ".claude/skills", ".claude/skills", false},
      {"openclaw", "OpenClaw", "skills", ".openclaw/skills", false},
      {"cline", "Cline", ".agents/skills", ".agents/skills", false},
      {"dexto", "Dexto", ".agents/skills", ".agents/skills", false},
      {"kimi-code-cli", "Kimi Code CLI", ".agents/skills", ".agents/skills", false},
      {"loaf", "Loaf", ".agents/skills", ".agents/skills", false},
      {"warp", "Warp", ".agents/skills", ".agents/skills", false},
      {"zed", "Zed", ".agents/skills", ".agents/skills", false},
      {"codearts-agent", "CodeArts Agent", ".codeartsdoer/skills", ".codeartsdoer/skills", false},
      {"codebuddy", "CodeBuddy", ".codebuddy/skills", ".codebuddy/skills", false},
      {"codemaker", "Codemaker", ".codemaker/skills", ".codemaker/skills", false},
      {"codestudio", "Code Studio", ".codestudio/skills", ".codestudio/skills", false},
      {"codex", "Codex", ".agents/skills", ".codex/skills", false},
      {"command-code", "Command Code", ".commandcode/skills", ".commandcode/skills", false},
      {"continue", "Continue", ".continue/skills", ".continue/skills", false},
      {"cortex", "Cortex Code", ".cortex/skills", ".snowflake/cortex/skills", false},
      {"crush", "Crush", ".crush/skills", "crush/skills", true},
      {"cursor", "Cursor", ".agents/skills", ".cursor/skills", false},
      {"deepagents", "Deep Agents", ".agents/skills", ".deepagents/agent/skills", false},
      {"devin", "Devin for Terminal", ".devin/skills", "devin/skills", true},
      {"droid", "Droid", ".factory/skills", ".factory/skills", false},
      {"eve", "Eve", "agent/skills", "", false},
      {"firebender", "Firebender", ".agents/skills", ".firebender/skills", false},
      {"forgecode", "ForgeCode", ".forge/skills", ".forge/skills", false},
      {"gemini-cli", "Gemini CLI", ".agents/skills", ".gemini/skills", false},
      {"github-copilot", "GitHub Copilot", ".agents/skills", ".copilot/skills", false},
      {"goose", "Goose", ".goose/skills", "goose/skills", true},
      {"grok", "Grok Build", ".grok/skills", ".grok/skills", false},
      {"hermes-agent", "Hermes Agent", ".hermes/skills", ".hermes/skills", false},
      {"inference-sh", "inference.sh", ".inferencesh/skills", ".inferencesh/skills", false},
      {"jazz", "Jazz", ".jazz/skills", ".jazz/skills", false},
      {"junie", "Junie", ".junie/skills", ".junie/skills", false},
      {"iflow-cli", "iFlow CLI", ".iflow/skills", ".iflow/skills", false},
      {"kilo", "Kilo Code", ".kilocode/skills", ".kilocode/skills", false},
      {"kimchi", "Kimchi", ".kimchi/skills", "kimchi/harness/skills", true},
      {"kiro-cli", "Kiro CLI", ".kiro/skills", ".kiro/skills", false},
      {"kode", "Kode", ".kode/skills", ".kode/skills", false},
      {"lingma", "Lingma", ".lingma/skills", ".lingma/skills", false},
      {"mcpjam", "MCPJam", ".mcpjam/skills", ".mcpjam/skills", false},
      {"minimax-code", "MiniMax Code", ".minimax/skills", ".minimax/skills", false},
      {"mistral-vibe", "Mistral Vibe", ".vibe/skills", ".vibe/skills", false},
      {"moxby", "Moxby", ".moxby/skills", ".moxby/skills", false},
      {"mux", "Mux", ".mux/skills", ".mux/skills", false},
      {"opencode", "OpenCode", ".agents/skills", "opencode/skills", true},
      {"openhands", "OpenHands", ".openhands/skills", ".openhands/skills", false},
      {"ona", "Ona", ".ona/skills", ".ona/skills", false},
      {"pi", "Pi", ".pi/skills", ".pi/agent/skills", false},
      {"posit-assistant", "Posit Assistant", ".posit/assistant/skills", ".posit/assistant/skills", false},
      {"qoder", "Qoder", ".qoder/skills", ".qoder/skills", false},
      {"qoder-cn", "Qoder CN", ".qoder/skills", ".qoder-cn/skills", false},
      {"qwen-code", "Qwen Code", ".qwen/skills", ".qwen/skills", false},
      {"qwenworkcn", "QwenWork CN", ".qwenworkcn/skills", ".qwenworkcn/skills", false},
      {"reasonix", "Reasonix", ".reasonix/skills", ".reasonix/skills", false},
      {"rovodev", "Rovo Dev", ".rovodev/skills", ".rovodev/skills", false},
      {"roo", "Roo Code", ".roo/skills", ".roo/skills", false},
      {"tabnine-cli", "Tabnine CLI", ".tabnine/agent/skills", ".tabnine/agent/skills", false},
      {"terramind", "Terramind", ".terramind/skills", ".terramind/skills", false},
      {"tinycloud", "Tinycloud", ".tinycloud/skills", ".tinycloud/skills", false},
      {"trae", "Trae", ".trae/skills", ".trae/skills", false},
      {"trae-cn", "Trae CN", ".trae/skills", ".trae-cn/skills", false},
      {"windsurf", "Windsurf", ".windsurf/skills", ".codeium/windsurf/skills", false},
      {"zcode", "ZCode", ".zcode/skills", ".zcode/skills", false},
      {"zencoder", "Zencoder", ".zencoder/skills", ".zencoder/skills", false},
      {"zenflow", "Zenflow", ".zencoder/skills", ".zencoder/skills", false},
      {"neovate", "Neovate", ".neovate/skills", ".neovate/skills", false},
      {"pochi", "Pochi", ".pochi/skills", ".pochi/skills", false},
      {"promptscript", "PromptScript", ".agents/skills", "", false},
      {"adal", "AdaL", ".adal/skills", ".adal/skills", false},
      {"workbuddy", "WorkBuddy", ".workbuddy/skills", ".workbuddy/skills", false},
  };
}

std::optional<Agent> LookupAgent(std::string_view id) {
  // The table is a fresh temporary that lives until the loop ends, so moving an element out of it
  // harms no shared state. The comparison is exact, including case.
  for (Agent& a : DefaultAgents()) {
    if (a.ID == id) return std::move(a);
  }
  return std::nullopt;
}

std::string CanonicalDir(std::string_view scope, const std::string& home, const std::string& cwd) {
  // Any scope other than the project one is taken as global and resolves under home.
  const std::string& root = scope == kScopeProject ? cwd : home;
  return JoinPath(JoinPath(root, ".agents"), "skills");
}

// Returns where skills belong, not what exists: apart from Accio's account folders, the results
// may name folders that are not there yet. An empty list means the agent has no folder in that
// scope.
std::vector<std::string> AgentSkillsDirs(const Agent& agent, std::string_view scope, const std::string& home,
                                         const std::string& cwd, const std::string& configHomeOverride,
                                         const ExistsFunc& exists) {
  // An empty `exists` falls back to the real file system. The conditional yields a temporary,
  // whose life the const reference extends to the end of the function.
  const ExistsFunc& test = exists ? exists : ExistsFunc(existsFn);
  if (agent.ID == "accio") {
    if (scope == kScopeProject) return {};
    return accioDirs(home);
  }
  if (scope == kScopeProject) {
    if (agent.ProjectDir.empty()) return {};
    return {JoinPath(cwd, agent.ProjectDir)};
  }
  std::string dir = globalDir(agent, home, configHomeOverride, test);
  if (dir.empty()) return {};
  return {dir};
}

std::string AgentSkillsDir(const Agent& agent, std::string_view scope, const std::string& home,
                           const std::string& cwd, const std::string& configHomeOverride, const ExistsFunc& exists) {
  std::vector<std::string> dirs = AgentSkillsDirs(agent, scope, home, cwd, configHomeOverride, exists);
  // For Accio with several accounts this is the one whose path sorts first; "" stands for no
  // folder.
  return dirs.empty() ? "" : dirs.front();
}

// Looks only at global locations, so an agent that has nothing but a project folder is not found.
// For openclaw the root comes out of the same probe, and is ~/.openclaw when no candidate exists,
// which then fails the test below.
std::vector<Agent> DetectAgents(const std::string& home, const std::string& /*cwd*/,
                                const std::string& configHomeOverride, const ExistsFunc& exists) {
  const ExistsFunc& test = exists ? exists : ExistsFunc(existsFn);
  std::vector<Agent> found;
  for (Agent& a : DefaultAgents()) {
    std::string root = detectRoot(a, home, configHomeOverride, test);
    if (!root.empty() && test(root)) found.push_back(std::move(a));
  }
  return found;
}

// True when an agent reads the shared folder directly, as zed does with ~/.agents/skills. The
// comparison is textual: links are not resolved, and a relative path does not equal its absolute
// form, so pass both in the same form.
bool ShouldSkipAgentDir(const std::string& agentDir, const std::string& canonicalDir) {
  return CleanPath(agentDir) == CleanPath(canonicalDir);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  // If the working folder cannot be determined, the input is cleaned as it stands and the result
  // can still be relative.
  return CleanPath(ec ? path : abs.string());
}

// Works on the text alone, so "link/.." disappears even where the link points elsewhere.
// "/a/../../b//." gives "/b", and "../a/../../b" gives "../../b".
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes path.size() so that an empty path or a trailing slash yields one last empty
  // element, which is skipped; `i` then becomes size + 1 and the loop ends.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A ".." removes a preceding real name but not another "..", since that one already climbs
      // above the start. With nothing to remove it is kept in a relative path and dropped in a
      // rooted one, because the root has no parent.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Happens for relative paths that cancel out, such as "" or "a/.."; a rooted path keeps at least
  // its "/".
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty parts stay empty, where CleanPath would have made ".".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  // A leading slash in `b` does not restart the path: "/a" and "/b" give "/a/b". A ".." in `b` can
  // climb out of `a`: "/a/b" and "../c" give "/a/c".
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

}  // namespace skills

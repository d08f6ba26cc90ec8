// The known AI agents, where each keeps its skills for the two install
// scopes, and which of them are present on this machine.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skills {

// One known agent.
struct Agent {
  std::string ID;           // unique key, given with --agent
  std::string DisplayName;  // name shown to people
  std::string ProjectDir;   // relative to the project directory; "" when none
  std::string GlobalDir;    // relative to home (or the configuration home with XDG); "" when none
  bool XDG = false;         // GlobalDir lives under the configuration home
};

inline constexpr std::string_view kScopeGlobal = "global";
inline constexpr std::string_view kScopeProject = "project";

// Tells whether a path exists.
using ExistsFunc = std::function<bool(const std::string& path)>;

// A fresh copy of the 80 known agents, in detection and lookup order.
std::vector<Agent> DefaultAgents();

// The agent with exactly this id (case-sensitive), or nullopt.
std::optional<Agent> LookupAgent(std::string_view id);

// The canonical skills folder: cwd/.agents/skills in scope "project", else
// home/.agents/skills (every scope other than "project" counts as global).
std::string CanonicalDir(std::string_view scope, const std::string& home, const std::string& cwd);

// The skills folders of an agent for the scope. `configHomeOverride` replaces
// home/.config for XDG agents when not empty; `exists` defaults to a stat
// that follows links. "accio" lists one folder per account (global only);
// "openclaw" uses the first of ~/.openclaw, ~/.clawdbot, ~/.moltbot present.
std::vector<std::string> AgentSkillsDirs(const Agent& agent, std::string_view scope, const std::string& home,
                                         const std::string& cwd, const std::string& configHomeOverride = "",
                                         const ExistsFunc& exists = nullptr);

// The first folder of AgentSkillsDirs, or "".
std::string AgentSkillsDir(const Agent& agent, std::string_view scope, const std::string& home,
                           const std::string& cwd, const std::string& configHomeOverride = "",
                           const ExistsFunc& exists = nullptr);

// The agents whose root folder (the parent of their global skills folder;
// ~/.accio for "accio") exists, in table order.
std::vector<Agent> DetectAgents(const std::string& home, const std::string& cwd,
                                const std::string& configHomeOverride = "", const ExistsFunc& exists = nullptr);

// True when both paths are the same after lexical cleaning.
bool ShouldSkipAgentDir(const std::string& agentDir, const std::string& canonicalDir);

// Lexical cleaning of a path: repeated "/" collapsed, "." elements removed,
// "name/.." pairs resolved, trailing "/" removed ("." for an empty result).
std::string CleanPath(std::string_view path);

// The path made absolute against the working folder, then cleaned (cleaned
// as given when the working folder cannot be read).
std::string AbsolutePath(const std::string& path);

// a + "/" + b, cleaned; an empty element is left out.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace skills

// The install state of one scope and the operations that change installed
// skill folders: the canonical copy and the per-agent link or copy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/core/env.h"
#include "internal/skills/lock.h"

namespace skills {

// What one successful install or update recorded ("skills-state.json" or,
// in a project, ".plovex-skills-state.json").
struct State {
  std::string Version;                              // "version"
  std::vector<std::string> Skills;                  // "skills"
  std::string Scope;                                // "scope": "global" or "project"
  std::optional<std::vector<std::string>> Agents;   // "agents": null when none was synced
  std::string InstalledAt;                          // "installedAt", left out when empty
};

// The state as JSON in declaration order.
base::OrderedJson StateToJson(const State& s);

// In scope "project", cwd + "/.plovex-skills-state.json"; otherwise the
// configuration directory + "/skills-state.json".
std::string StatePath(const core::Env& env, std::string_view scope, const std::string& cwd);

// The state at `path`; nullopt when the file does not exist. Failures:
// "read skills state: %w", "parse skills state: %w".
base::Result<std::optional<State>> LoadState(const std::string& path);

// Writes the state atomically (mode 0600), creating its folder (0700) first.
// In scope "project" the file lies in a folder others may write (a
// repository), so a link there is replaced, never followed; the global state
// in the user's configuration folder is written at a link's target.
base::Error SaveState(const std::string& path, std::string_view scope, const State& s);

// Replaces `target` with a copy of the `source` tree (folders 0755, files
// with the source's permission bits). The copy is filled in a staging folder
// beside the target and renamed into place, so the target is at every moment
// either the old tree or the complete new one; a failure leaves the old tree.
base::Error InstallCanonical(const std::string& source, const std::string& target);

// An install that has begun changing the canonical folder leaves this file in
// it until its state is saved: a killed or failed run is never taken for a
// complete one.
inline constexpr std::string_view kInstallIncompleteFile = ".plovex-install-incomplete";

// Creates the canonical folder (0755) if needed and writes the
// incomplete-install file. When `lock` is held it first deletes the staging
// and replaced folders that a killed install left in the folder: every run
// into it holds that lock, so none of them can still be in use. Without a
// held lock nothing is swept.
base::Error BeginCanonicalInstall(const RootLock& lock, const std::string& canonical);

// Removes the incomplete-install file (a missing one is fine).
void CompleteCanonicalInstall(const std::string& canonical);

// True when no install into the canonical folder was left unfinished.
bool CanonicalInstallComplete(const std::string& canonical);

// Makes a symbolic link at `link` holding `target`. The default is the system
// call; tests put in one that refuses, as some file systems do.
using SymlinkFunc = std::function<base::Error(const std::string& target, const std::string& link)>;

// Puts the skill at `target` (whatever was there is removed first): a
// symbolic link to the absolute `source` ("symlink"), or a copy when a copy is
// wanted or no link can be made ("copy"; a failure is "copy skill: %w").
base::Result<std::string> SyncAgent(const std::string& source, const std::string& target, bool copy,
                                    const SymlinkFunc& symlink = nullptr);

}  // namespace skills

// `skills`: installs the companion skills package into the canonical folder,
// links or copies each skill into the AI agents' skills folders, lists the
// installation and updates it to another package version.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/skills/state.h"

namespace cmd::skills {

std::unique_ptr<cmdutil::Command> NewCmdSkills(cmdutil::Factory& f);

struct InstallOptions {
  std::string Version;              // "" = the manifest's version
  std::vector<std::string> Skills;  // "" = the manifest's skill list (or the whole package)
  bool Project = false;
  std::vector<std::string> Agents;  // empty = detection
  bool Copy = false;
  std::string Home;  // never from the command line; "" = the environment's home
  std::string Cwd;   // never from the command line; "" = the environment's working directory
  bool AllowMissingSkills = false;
  ::skills::SymlinkFunc Symlink;  // link maker; the system call when empty (tests refuse links here)
  std::string Format;             // --format: "" or "json", "table", "csv"
};

struct UpdateOptions {
  std::string Version;  // "" = the manifest's version when newer
  bool Project = false;
  std::string Home;
  std::string Cwd;
  ::skills::SymlinkFunc Symlink;
  std::string Format;  // --format, as for install
};

// What install and update print.
struct InstallResult {
  std::string Version;
  std::string Scope;
  std::vector<std::string> Skills;
  std::vector<std::string> RemovedSkills;          // left out when empty
  std::optional<std::vector<std::string>> Agents;  // null when none was synced
  std::string Mode;                                // symlink, copy, mixed, canonical; "" when up to date
  bool SkippedDownload = false;                    // left out when false
  std::vector<std::string> Warnings;               // left out when empty
  std::vector<std::string> FailedAgents;           // left out when empty
  bool UpToDate = false;                           // left out when false
};

base::OrderedJson InstallResultToJson(const InstallResult& r);

// The commands' actions; each prints its result on the factory's stdout.
base::Error runInstall(cmdutil::Factory& f, const InstallOptions& opts);
base::Error runUpdate(cmdutil::Factory& f, const UpdateOptions& opts);
// `format` as for install; the caller has checked it (output::CheckFormat).
base::Error runList(cmdutil::Factory& f, bool remote, bool project, const std::string& format = "");

// -1, 0 or 1 comparing dotted versions (one leading "v" ignored, three
// numeric parts, a prerelease below its release).
int compareVersions(std::string_view a, std::string_view b);

}  // namespace cmd::skills

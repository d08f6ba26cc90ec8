// `skills install`: fetch the manifest, download and verify the package
// unless the installed copy is already complete, install it into the
// canonical folder, sync every selected agent, remove retired skills during
// updates, and record the state.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "cmd/skills/common.h"
#include "cmd/skills/skills.h"
#include "internal/text/utf8.h"
#include "internal/text/format.h"
#include "internal/output/errors.h"
#include "internal/skills/agents.h"
#include "internal/skills/catalog.h"
#include "internal/skills/pack.h"
#include "internal/skills/retired.h"
#include "internal/skills/lock.h"
#include "internal/skills/state.h"
#include "internal/validate/entryname.h"

namespace cmd::skills {

namespace sk = ::skills;

namespace {

// The download folder in the system's temporary directory, removed with
// everything in it when this goes out of scope.
class TempFolder {
 public:
  // A failure is kept in err_ and path_ stays empty, so callers must check err() before they use
  // path().
  explicit TempFolder(const core::Env& env) {
    std::string base = env.Var("TMPDIR");
    if (base.empty()) base = "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string tmpl = base + "/plovex-skills-XXXXXX";
    // mkdtemp overwrites the six X's inside tmpl itself, so the real name is known only after the
    // call. With TMPDIR "/var/tmp//" the template is "/var/tmp/plovex-skills-XXXXXX".
    if (::mkdtemp(tmpl.data()) != nullptr) {
      path_ = tmpl;
    } else {
      err_ = base::Errorf("create temp dir: %s", std::strerror(errno));
    }
  }
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a filesystem failure from throwing out of the destructor; what
    // can't be deleted stays on disk.
    std::filesystem::remove_all(path_, ec);
  }
  // Two owners of one path would both delete it, the first while the other still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  const base::Error& err() const { return err_; }

 private:
  std::string path_;
  base::Error err_;
};

bool isFile(const std::string& p) {
  struct stat st {};
  // stat follows links, so a link to a file counts and a dangling one does not.
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The installed copy is complete for this version: the last install that
// changed the canonical folder completed, recorded this version and these
// skills, and each skill's folder is in place.
bool canSkipDownload(const std::optional<sk::State>& state, const std::string& version,
                     const std::vector<std::string>& names, const std::string& canonical) {
  // The empty check matters: all_of over no names is true, which would skip the download without
  // knowing what should be installed. names is empty when no skill was asked for and the manifest
  // describes another version.
  if (!state || state->Version != version || names.empty()) return false;
  if (!sk::CanonicalInstallComplete(canonical)) return false;
  // Each name must be both recorded in the state and present on disk, so a skill folder deleted by
  // hand leads to a new download.
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(state->Skills.begin(), state->Skills.end(), n) != state->Skills.end() &&
           isFile(sk::JoinPath(sk::JoinPath(canonical, n), "SKILL.md"));
  });
}

// The first name a skills folder cannot admit as a skill's folder: joined to
// it, it would reach outside ("../x"), name the folder itself ("."), or take
// one of the program's own names there (".plovex-install-incomplete").
const std::string* firstUnsafeName(const std::vector<std::string>& names) {
  // The result points into `names` and is valid only as long as that vector; null means every name
  // is admitted.
  for (const std::string& n : names) {
    if (!validate::AdmitEntryName(n)) return &n;
  }
  return nullptr;
}

// Keeps order and duplicates: {a, b, c} without {b} gives {a, c}.
std::vector<std::string> withoutStrings(const std::vector<std::string>& from, const std::vector<std::string>& drop) {
  std::vector<std::string> out;
  for (const std::string& s : from) {
    if (std::find(drop.begin(), drop.end(), s) == drop.end()) out.push_back(s);
  }
  return out;
}

// Keeps the first of equal strings in the original order: {x, y, x} gives {x, y}.
std::vector<std::string> uniq(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& s : in) {
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

// Paths once each after lexical cleaning, the first kept.
std::vector<std::string> uniquePaths(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& p : in) {
    // The cleaned form serves only as the key for comparison; the path goes out as it was spelled
    // on input.
    if (seen.insert(sk::CleanPath(p)).second) out.push_back(p);
  }
  return out;
}

// The agents to sync: the named ones (in the global scope those without a
// global folder are left out, "openclaw" always kept), else the detected ones.
std::vector<sk::Agent> resolveAgents(const std::vector<std::string>& ids, std::string_view scope,
                                     const std::string& home, const std::string& cwd) {
  if (ids.empty()) return sk::DetectAgents(home, cwd, "", nullptr);
  std::vector<sk::Agent> out;
  for (const std::string& id : ids) {
    std::optional<sk::Agent> a = sk::LookupAgent(id);
    // runInstall has already refused unknown ids, so nothing named by the user is dropped here
    // unnoticed.
    if (!a) continue;
    if (scope != sk::kScopeProject && a->GlobalDir.empty() && a->ID != "openclaw") continue;
    out.push_back(std::move(*a));
  }
  return out;
}

// gmtime_r yields UTC, which is what the literal Z promises, as in "2024-01-02T03:04:05Z". The
// environment's clock takes precedence over the system's.
std::string nowRFC3339(const core::Env& env) {
  auto now = env.Clock ? env.Clock->Now() : std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// True when both paths exist and are the same folder on disk, e.g. an agent's
// skills folder that is a link to the canonical folder: syncing into it would
// delete the canonical skills themselves.
bool sameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  // A path that does not exist makes equivalent report an error, which counts as "not the same",
  // so an agent folder still to be created is not skipped.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// An agent entry adds its id to at most one of the two lists. The two flags record which modes
// occurred and later decide the result's Mode.
struct SyncOutcome {
  std::vector<std::string> synced;
  std::vector<std::string> failed;
  bool sawLink = false;
  bool sawCopy = false;
};

// Syncs every skill into every usable folder of each agent. One agent's failure does not stop the
// others; the caller decides what failures mean for the whole run.
SyncOutcome syncAgents(const std::vector<sk::Agent>& agents, std::string_view scope, const std::string& home,
                       const std::string& cwd, const std::string& canonical, const std::vector<std::string>& skillList,
                       const InstallOptions& opts) {
  SyncOutcome out;
  for (const sk::Agent& a : agents) {
    bool used = false;
    bool failed = false;
    for (const std::string& dir : sk::AgentSkillsDirs(a, scope, home, cwd, "", nullptr)) {
      if (dir.empty() || sk::ShouldSkipAgentDir(dir, canonical) || sameFolder(dir, canonical)) continue;
      // Set once a folder passes the checks above. An agent whose folders are all skipped ends up
      // neither synced nor failed.
      used = true;
      for (const std::string& skill : skillList) {
        auto mode = sk::SyncAgent(sk::JoinPath(canonical, skill), sk::JoinPath(dir, skill), opts.Copy, opts.Symlink);
        if (!mode) {
          // The first failure ends this agent: its remaining skills and folders are not tried,
          // while those already synced stay in place.
          failed = true;
          break;
        }
        (*mode == "symlink" ? out.sawLink : out.sawCopy) = true;
      }
      if (failed) break;
    }
    // Failure wins over use, so an agent with one good folder and one failed folder is reported
    // only as failed.
    if (failed) {
      out.failed.push_back(a.ID);
    } else if (used) {
      out.synced.push_back(a.ID);
    }
  }
  return out;
}

}  // namespace

// The order of the assignments is the order of the keys in the output. Agents is written as null
// when unset, unlike the optional keys, which are left out.
base::OrderedJson InstallResultToJson(const InstallResult& r) {
  base::OrderedJson j = base::OrderedJson::object();
  j["version"] = r.Version;
  j["scope"] = r.Scope;
  j["skills"] = r.Skills;
  if (!r.RemovedSkills.empty()) j["removedSkills"] = r.RemovedSkills;
  j["agents"] = r.Agents ? base::OrderedJson(*r.Agents) : base::OrderedJson(nullptr);
  j["mode"] = r.Mode;
  if (r.SkippedDownload) j["skippedDownload"] = true;
  if (!r.Warnings.empty()) j["warnings"] = r.Warnings;
  if (!r.FailedAgents.empty()) j["failedAgents"] = r.FailedAgents;
  if (r.UpToDate) j["upToDate"] = true;
  return j;
}

// Runs in a fixed order: check the input, read the manifest, lock, fill the canonical folder, sync
// agents, remove retired skills, save the state, mark the install complete. An early return leaves
// the later steps undone, and the next run relies on that to see what is unfinished.
base::Error runInstall(cmdutil::Factory& f, const InstallOptions& opts) {
  std::string home = opts.Home, cwd = opts.Cwd;
  PLX_TRY(resolveInstallPaths(f, home, cwd));
  for (const std::string& id : opts.Agents) {
    if (!sk::LookupAgent(id)) return output::ErrValidation("unknown agent %q", id);
  }
  // Skill names become path components below the canonical folder, so they are checked before any
  // path is built from them.
  if (const std::string* bad = firstUnsafeName(opts.Skills)) return output::ErrValidation("invalid skill name %q", *bad);
  std::string baseURL = sk::ResolveBaseURL(*f.Env);
  if (baseURL.empty()) return errNoBaseURL();
  std::string scope(opts.Project ? sk::kScopeProject : sk::kScopeGlobal);
  std::string canonical = sk::CanonicalDir(scope, home, cwd);
  std::string statePath = sk::StatePath(*f.Env, scope, cwd);

  std::string version = opts.Version;
  std::vector<std::string> defaultSkills;
  {
    auto client = newStoreClient(f, kManifestLimit);
    // A failed fetch is fatal only when no version was given, because then nothing else names one.
    auto latest = sk::FetchLatest(*client, baseURL);
    if (latest) {
      if (version.empty()) version = latest->Version;
      // The manifest's skill list holds for its own version only. Asked for 1.2.0 while the
      // manifest says 1.3.0, defaultSkills stays empty, the download can't be skipped and no
      // filter is applied.
      if (version == latest->Version) {
        // These names come from the network and become folder names too, so they pass the same
        // check as the user's.
        if (const std::string* bad = firstUnsafeName(latest->Skills)) {
          return output::ErrValidation("invalid skill name %q in the skills manifest", *bad);
        }
        defaultSkills = latest->Skills;
      }
    } else if (opts.Version.empty()) {
      return errFetchLatest(latest.error());
    }
  }

  // From reading the state to writing it, this run has the root to itself.
  auto lock = sk::LockSkillsRoot(*f.Env, opts.Project ? cwd : home, canonical);
  if (!lock) return lock.error();
  auto state = sk::LoadState(statePath);
  // A failed load ends the run; a load that finds no state yields an empty optional, which is why
  // `*state` is tested again below.
  if (!state) return state.error();

  InstallResult result;
  result.Version = version;
  result.Scope = scope;
  std::vector<std::string> retired;
  const std::vector<std::string>& names = opts.Skills.empty() ? defaultSkills : opts.Skills;
  // Skipping saves only the download and the canonical copy; the agents are still synced below, so
  // a repeated install can add an agent.
  if (canSkipDownload(*state, version, names, canonical)) {
    result.SkippedDownload = true;
    result.Skills = names;
  } else {
    // Lives until the end of this block, so the unpacked files are there while InstallCanonical
    // reads them and gone before the agents are synced.
    TempFolder tmp(*f.Env);
    if (tmp.err()) return tmp.err();
    auto client = newStoreClient(f, kDownloadLimit);
    // The filter is opts.Skills, not `names`: without an explicit choice it is empty, and
    // got.Written tells which skills were unpacked.
    sk::ExtractOutcome got = sk::DownloadAndExtractFilter(*client, sk::ArchiveURL(baseURL, version),
                                                          sk::ChecksumsURL(baseURL, version), tmp.path(), opts.Skills,
                                                          opts.AllowMissingSkills);
    if (got.Err) {
      return output::NewExitError(
          2, output::ErrDetail{.Type = "validation", .Message = got.Err.message(), .Hint = "run plovex-cli skills list --remote"},
          got.Err);
    }
    // Missing skills fall into two groups: the retired ones are removed further down, the rest
    // only cause a warning. With a and b missing and only a retired, the warning names b.
    if (*state && opts.AllowMissingSkills) retired = sk::RetiredMissing((*state)->Skills, got.Missing);
    if (opts.AllowMissingSkills) {
      std::vector<std::string> notKept = withoutStrings(got.Missing, retired);
      if (!notKept.empty()) result.Warnings.push_back("新版本未包含: " + base::Join(notKept, ", "));
    }
    result.Skills = got.Written;
    // Must come before the first change to the canonical folder. If the run stops after this,
    // CanonicalInstallComplete keeps the next one from trusting a half-written folder.
    PLX_TRY(sk::BeginCanonicalInstall(*lock, canonical));
    for (const std::string& skill : result.Skills) {
      PLX_TRY(sk::InstallCanonical(sk::JoinPath(tmp.path(), skill), sk::JoinPath(canonical, skill)));
    }
  }

  std::vector<sk::Agent> agents = resolveAgents(opts.Agents, scope, home, cwd);
  if (agents.empty()) result.Warnings.push_back("未探测到 Agent，可用 --agent 指定");
  SyncOutcome sync = syncAgents(agents, scope, home, cwd, canonical, result.Skills, opts);
  // Left unset when nothing was synced, so the state records no agents and a later update falls
  // back to detection.
  if (!sync.synced.empty()) result.Agents = sync.synced;
  // Both flags set gives "mixed"; neither set, as with no agents found, gives "canonical".
  result.Mode = sync.sawLink && sync.sawCopy ? "mixed" : sync.sawLink ? "symlink" : sync.sawCopy ? "copy" : "canonical";

  // An agent named twice on the command line can fail twice; it is reported once.
  std::vector<std::string> failed = uniq(sync.failed);
  if (!failed.empty()) {
    result.FailedAgents = failed;
    // The result is printed before the error is returned, so the user sees what did succeed.
    // Returning here also skips the removal of retired skills, the state and the completion step,
    // so the earlier state stays as it was.
    PLX_TRY(printResult(f, InstallResultToJson(result), opts.Format));
    return output::NewExitError(1, output::ErrDetail{.Type = "install",
                                                     .Message = base::Format("failed to sync agents: [%s]", base::Join(failed, " ")),
                                                     .Hint = "retry with --copy or --agent"});
  }

  // Uses the agents recorded by the previous install, not those synced now, since an agent no
  // longer selected may still hold the retired skill.
  if (!retired.empty()) {
    std::vector<std::string> roots = {canonical};
    if (*state && (*state)->Agents) {
      for (const std::string& id : *(*state)->Agents) {
        std::optional<sk::Agent> a = sk::LookupAgent(id);
        if (!a) continue;
        for (const std::string& dir : sk::AgentSkillsDirs(*a, scope, home, cwd, "", nullptr)) {
          if (!dir.empty()) roots.push_back(dir);
        }
      }
    }
    // Agents may share a skills folder; each root is visited once.
    roots = uniquePaths(roots);
    for (const std::string& name : retired) {
      // An error ends the run before the state is saved, so the old record still lists the retired
      // names and a later update can find them again.
      for (const std::string& root : roots) PLX_TRY(sk::RemoveManagedSkill(root, name));
      result.RemovedSkills.push_back(name);
    }
  }

  sk::State next{.Version = version, .Skills = result.Skills, .Scope = scope, .Agents = result.Agents,
                 .InstalledAt = nowRFC3339(*f.Env)};
  // Saving comes before completion: if it fails, an install begun above stays marked incomplete
  // and is not mistaken for a finished one.
  PLX_TRY(sk::SaveState(statePath, scope, next));
  sk::CompleteCanonicalInstall(canonical);
  return printResult(f, InstallResultToJson(result), opts.Format);
}

}  // namespace cmd::skills

// `skills update` and `skills list`.
#include <cctype>

#include "cmd/skills/common.h"
#include "cmd/skills/skills.h"
#include "internal/output/errors.h"
#include "internal/skills/agents.h"
#include "internal/skills/catalog.h"
#include "internal/skills/state.h"

namespace cmd::skills {

namespace sk = ::skills;

namespace {

// The value of a version part's leading decimal digits (0 when none).
unsigned long long partNumber(std::string_view p) {
  unsigned long long n = 0;
  for (char c : p) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    unsigned long long d = static_cast<unsigned long long>(c - '0');
    // Sticks at the largest value instead of wrapping: n * 10 + d fits exactly when n <= (max - d)
    // / 10. "12rc" goes 0, 1, 12 and stops at the r.
    n = n > (~0ULL - d) / 10 ? ~0ULL : n * 10 + d;
  }
  return n;
}

// Returns at least one part and keeps empty ones: "" gives {""} and "1..2" gives {"1", "", "2"},
// where partNumber reads the empty part as 0.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find('.', i);
    out.push_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  // "v1.2-rc.1" becomes the numbers 1, 2, 0 and the prerelease "rc.1". The views point into the
  // arguments or the literal "0", so nothing dangles after the return.
  auto split = [](std::string_view v) {
    if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
    size_t dash = v.find('-');
    std::string_view pre = dash == std::string_view::npos ? std::string_view() : v.substr(dash + 1);
    std::vector<std::string_view> nums = splitDots(v.substr(0, dash));
    while (nums.size() < 3) nums.push_back("0");
    return std::make_pair(nums, pre);
  };
  auto [na, pa] = split(a);
  auto [nb, pb] = split(b);
  for (size_t i = 0; i < 3; ++i) {
    unsigned long long x = partNumber(na[i]), y = partNumber(nb[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (pa.empty() && pb.empty()) return 0;
  // With equal numbers the side without a prerelease is higher: 1.2.0 is above 1.2.0-rc1.
  if (pa.empty()) return 1;
  if (pb.empty()) return -1;
  int c = pa.compare(pb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Works out the target version and repeats the recorded installation through runInstall, which
// loads the state again under its lock; the read here is made without one.
base::Error runUpdate(cmdutil::Factory& f, const UpdateOptions& opts) {
  std::string home = opts.Home, cwd = opts.Cwd;
  PLX_TRY(resolveInstallPaths(f, home, cwd));
  std::string scope(opts.Project ? sk::kScopeProject : sk::kScopeGlobal);
  auto state = sk::LoadState(sk::StatePath(*f.Env, scope, cwd));
  if (!state) return state.error();
  // No state is no load error: it means nothing was installed in this scope, so there is nothing
  // to update.
  if (!*state) {
    return output::NewExitError(
        2, output::ErrDetail{.Type = "validation", .Message = "尚未安装 Skills", .Hint = "先运行 plovex-cli skills install"});
  }
  const sk::State& installed = **state;

  std::string version = opts.Version;
  // Only an unspecified version is compared with the manifest. An explicit one goes straight to
  // runInstall, which makes a rollback possible.
  if (version.empty()) {
    std::string baseURL = sk::ResolveBaseURL(*f.Env);
    if (baseURL.empty()) return errNoBaseURL();
    auto client = newStoreClient(f, kManifestLimit);
    auto latest = sk::FetchLatest(*client, baseURL);
    if (!latest) return errFetchLatest(latest.error());
    // Equal or newer counts as up to date: installed 1.3.0 against a manifest at 1.2.9 compares as
    // 1, and the recorded state is printed without touching any file.
    if (compareVersions(installed.Version, latest->Version) >= 0) {
      InstallResult r{.Version = installed.Version, .Scope = installed.Scope, .Skills = installed.Skills,
                      .Agents = installed.Agents, .Mode = "", .UpToDate = true};
      return printResult(f, InstallResultToJson(r), opts.Format);
    }
    version = latest->Version;
  }

  // Reuses the recorded skills and agents; no recorded agents means detection. AllowMissingSkills
  // lets the update go on when the new package lacks a recorded skill, which is then retired or
  // reported.
  InstallOptions io{.Version = version,
                    .Skills = installed.Skills,
                    .Project = opts.Project,
                    .Agents = installed.Agents.value_or(std::vector<std::string>{}),
                    .Copy = false,
                    .Home = home,
                    .Cwd = cwd,
                    .AllowMissingSkills = true,
                    .Symlink = opts.Symlink,
                    .Format = opts.Format};
  return runInstall(f, io);
}

// Needs no home, but fails without a working directory even in the global scope, since StatePath
// is given it either way.
base::Error runList(cmdutil::Factory& f, bool remote, bool project, const std::string& format) {
  std::string cwd = f.Env->WorkDir;
  if (cwd.empty()) return base::Error::New("getwd: the working directory is unknown");
  auto state = sk::LoadState(sk::StatePath(*f.Env, project ? sk::kScopeProject : sk::kScopeGlobal, cwd));
  if (!state) return state.error();
  base::OrderedJson out = base::OrderedJson::object();
  out["installed"] = *state ? sk::StateToJson(**state) : base::OrderedJson(nullptr);
  // Set up front so the key is present as null when the remote side was not asked for.
  out["remote"] = nullptr;
  if (remote) {
    std::string baseURL = sk::ResolveBaseURL(*f.Env);
    if (baseURL.empty()) return errNoBaseURL();
    auto client = newStoreClient(f, kManifestLimit);
    auto latest = sk::FetchLatest(*client, baseURL);
    // A failed fetch ends the command before anything is printed, the installed part included.
    if (!latest) return errFetchLatest(latest.error());
    out["remote"] = sk::LatestInfoToJson(*latest);
  }
  return printResult(f, out, format);
}

}  // namespace cmd::skills

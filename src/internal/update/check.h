// The update check: once a day per release channel the program reads its
// release manifest, caches the answer in "update-check.json" of the
// configuration directory, and tells whether a newer version than the running
// one is published. Every failure is silent: the check yields a result or
// nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/core/env.h"

namespace update {

// The program's release manifest.
struct LatestInfo {
  std::string Version;                          // "version"
  std::map<std::string, std::string> Download;  // "download" (read, not used)
};

// How the running program was installed.
enum class InstallKind {
  Npm,     // the npm package (and every install not known to be another kind)
  Debian,  // the Debian package: dpkg owns the file, apt upgrades it
};

// A newer published version.
struct Result {
  std::string CurrentVersion;
  std::string LatestVersion;
  InstallKind Install = InstallKind::Npm;
  // The command that installs the newer version: apt's upgrade for the Debian
  // package, else npm's on the running channel.
  std::string InstallHint() const;
};

// The Debian package's name, whose file list dpkg keeps in
// <dpkg info folder>/plovex-cli.list.
inline constexpr const char* kDebianPackage = "plovex-cli";
inline constexpr const char* kDpkgInfoDir = "/var/lib/dpkg/info";

// Debian when `executable` is a file dpkg lists for the package (compared
// after resolving links, as /bin may be /usr/bin), else Npm. Reads only that
// list; a missing or unreadable list means Npm.
InstallKind InstallKindOf(const std::string& executable, const std::string& dpkgInfoDir = kDpkgInfoDir);

// The cache file's name inside the configuration directory.
inline constexpr const char* kCacheFileName = "update-check.json";
// Cache entries younger than this answer without a request.
inline constexpr std::chrono::hours kCacheMaxAge{24};
// Limits of the manifest request.
inline constexpr std::chrono::seconds kFetchTimeout{5};
inline constexpr size_t kMaxManifestBytes = 65536;

// True when the version, without one leading "v", contains "-".
bool IsPrerelease(std::string_view version);

// Both versions non-empty and both prereleases or both releases.
bool sameReleaseChannel(std::string_view a, std::string_view b);

// -1, 0 or 1 as a is older than, equal to or newer than b: three dotted
// numbers (missing ones are 0, the leading digits of each part count), then a
// release ranks above its prereleases, and prerelease texts compare byte-wise.
int compareVersions(std::string_view a, std::string_view b);

// Reads the manifest at `url` within 5 s on the environment's clock and at
// most 64 KiB of body. Fails with "no check URL configured", "HTTP <status>",
// the parse error or "empty version in response".
base::Result<LatestInfo> fetchLatest(const core::Env& env, const std::string& url);

// The newer version for `current`, or nothing: nothing without any file or
// network access when PLOVEX_CLI_NO_UPDATE_CHECK is "1" or the version is
// empty or "DEV"; a fresh same-channel cache entry answers without a request;
// otherwise the manifest is fetched and the cache rewritten (a failed fetch
// leaves it as it was).
std::optional<Result> CheckForUpdate(const core::Env& env, const std::string& current, const std::string& url);

}  // namespace update

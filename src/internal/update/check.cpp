/*
 * Decides whether a newer version is published, from a fresh cache entry or else from the manifest
 * at the check URL. CheckForUpdate drives the sequence: readCache, the age and channel tests,
 * fetchLatest, writeCache, and newer for the comparison. Cache failures are dropped and a failed
 * fetch ends the check without a result. InstallKindOf is not part of that path: newer leaves
 * Install at its default, and InstallHint chooses its command from the kind stored there.
 */
#include "internal/sys/file.h"
#include "internal/update/check.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "internal/text/format.h"
#include "internal/net/http.h"
#include "internal/json/json.h"
#include "internal/text/rfc3339.h"
#include "internal/text/utf8.h"
#include "internal/validate/atomicwrite.h"

namespace update {

namespace {

std::string_view trimV(std::string_view v) {
  if (v.starts_with('v')) v.remove_prefix(1);
  return v;
}

// The value of a dotted part's leading decimal digits (0 without any).
unsigned long long leadingNumber(std::string_view part) {
  unsigned long long n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<unsigned long long>(c - '0');
  }
  return n;
}

struct cacheEntry {
  std::string CheckedAt;  // "checked_at"
  std::string Latest;     // "latest"
};

std::string cachePath(const core::Env& env) { return env.ConfigDir() + "/" + kCacheFileName; }

// A missing key leaves its field empty and still yields an entry, while a value of the wrong type
// discards the whole entry.
std::optional<cacheEntry> readCache(const core::Env& env) {
  auto text = base::ReadFile(cachePath(env));
  if (!text) return std::nullopt;
  auto v = base::ParseJson(*text);
  if (!v || !v->is_object()) return std::nullopt;
  cacheEntry e;
  if (auto it = v->find("checked_at"); it != v->end()) {
    if (!it->is_string()) return std::nullopt;
    e.CheckedAt = it->get<std::string>();
  }
  if (auto it = v->find("latest"); it != v->end()) {
    if (!it->is_string()) return std::nullopt;
    e.Latest = it->get<std::string>();
  }
  return e;
}

void writeCache(const core::Env& env, const cacheEntry& e) {
  std::string dir = env.ConfigDir();
  // MkdirAll returns an error, so a true value means failure; the cache is then not written and
  // the check goes on.
  if (base::MkdirAll(dir, 0700)) return;
  base::OrderedJson j;
  j["checked_at"] = e.CheckedAt;
  j["latest"] = e.Latest;
  (void)validate::AtomicWrite(cachePath(env), base::MarshalJson(j, {.indent = 0}), 0600, validate::Links::WriteTarget);
}

std::optional<Result> newer(const std::string& current, const std::string& latest) {
  // Only a strictly older current version gives a result; an equal or newer one gives nothing.
  if (compareVersions(current, latest) < 0) return Result{current, latest};
  return std::nullopt;
}

}  // namespace

std::string Result::InstallHint() const {
  // dpkg owns /usr/bin/plovex-cli of the package: npm must not replace it.
  if (Install == InstallKind::Debian) return "sudo apt-get install --only-upgrade " + std::string(kDebianPackage);
  // The running version picks the channel, not the one on offer: "1.4.0-beta.1" leads to the beta
  // tag.
  return IsPrerelease(CurrentVersion) ? "npm i -g @plovex-open/cli@beta" : "npm update -g @plovex-open/cli";
}

InstallKind InstallKindOf(const std::string& executable, const std::string& dpkgInfoDir) {
  if (executable.empty()) return InstallKind::Npm;
  std::ifstream list(dpkgInfoDir + "/" + kDebianPackage + ".list");
  if (!list) return InstallKind::Npm;
  std::error_code ec;
  // A failure here does not end the search, because the plain text comparison in the loop can
  // still match.
  const std::filesystem::path self = std::filesystem::canonical(executable, ec);
  std::string line;
  while (std::getline(list, line)) {
    // This cheap test spares resolving every path the package lists.
    if (!line.ends_with("/plovex-cli")) continue;
    if (line == executable) return InstallKind::Debian;
    std::error_code lec;
    std::filesystem::path listed = std::filesystem::canonical(line, lec);
    // Both error codes must be clear: canonical returns an empty path on failure, and two empty
    // paths would compare equal.
    if (!ec && !lec && listed == self) return InstallKind::Debian;
  }
  return InstallKind::Npm;
}

bool IsPrerelease(std::string_view version) { return trimV(version).find('-') != std::string_view::npos; }

bool sameReleaseChannel(std::string_view a, std::string_view b) {
  return !a.empty() && !b.empty() && IsPrerelease(a) == IsPrerelease(b);
}

int compareVersions(std::string_view a, std::string_view b) {
  struct Split {
    unsigned long long nums[3] = {0, 0, 0};
    // A view into the argument's text, so a Split must not outlive the versions being compared.
    std::string_view pre;
  };
  auto split = [](std::string_view v) {
    v = trimV(v);
    Split s;
    std::string_view numeric = v;
    // Only the first dash splits: "v1.2.3-beta-2" gives 1, 2, 3 and "beta-2".
    if (size_t dash = v.find('-'); dash != std::string_view::npos) {
      numeric = v.substr(0, dash);
      s.pre = v.substr(dash + 1);
    }
    for (int i = 0; i < 3; ++i) {
      size_t dot = numeric.find('.');
      s.nums[i] = leadingNumber(numeric.substr(0, dot));
      // Parts not reached stay 0 and a fourth is ignored, so "1.10" reads as 1, 10, 0 and ranks
      // above "1.9.5".
      if (dot == std::string_view::npos) break;
      numeric.remove_prefix(dot + 1);
    }
    return s;
  };
  Split x = split(a), y = split(b);
  for (int i = 0; i < 3; ++i) {
    if (x.nums[i] != y.nums[i]) return x.nums[i] < y.nums[i] ? -1 : 1;
  }
  if (x.pre.empty() && y.pre.empty()) return 0;
  // With equal numbers the side without a prerelease text is newer: "1.2.0" against "1.2.0-beta"
  // gives 1.
  if (x.pre.empty()) return 1;
  if (y.pre.empty()) return -1;
  int c = x.pre.compare(y.pre);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

base::Result<LatestInfo> fetchLatest(const core::Env& env, const std::string& url) {
  if (url.empty()) return base::Fail(base::Error::New("no check URL configured"));
  // env.Clock must be set. The limit is applied twice, through the context and through the
  // client's own timeout.
  auto [ctx, cancel] = env.Clock->WithTimeout(base::Context::Background(), kFetchTimeout);
  base::http::ClientOptions opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(env.Clock->RealSpan(kFetchTimeout));
  // The environment's proxy settings, as for the portal and the other outside calls.
  opts.proxyFromEnvironment = true;
  opts.proxyEnv = env.Getenv;
  base::http::Client client(opts);
  base::http::Request req;
  req.url = url;
  req.ctx = ctx;
  // Only the first 64 KiB of the body are read; the rest is never fetched.
  std::string body;
  bool full = false;
  req.onBody = [&](std::string_view chunk) {
    // body never exceeds the limit, so the subtraction cannot wrap. With 65000 bytes held, room is
    // 536, and a chunk of 536 or more sets full and stops the transfer.
    size_t room = kMaxManifestBytes - body.size();
    body.append(chunk.substr(0, room));
    full = chunk.size() >= room;
    return !full;
  };
  int status = 0;
  // The status is kept outside the response so that it is still known when the request ends in an
  // error; 0 means no head arrived.
  req.onHead = [&](const base::http::Response& head) {
    status = head.status;
    return status == 200;
  };
  auto resp = client.RoundTrip(req);
  cancel();
  // Tested before resp, since refusing the head can make the request itself fail and would hide
  // the HTTP status.
  if (status != 0 && status != 200) return base::Fail(base::Errorf("HTTP %d", status));
  // An abort caused by the full buffer is expected, and the bytes held are parsed; any other error
  // is returned.
  if (!resp && !(full && resp.error().Is(base::http::ErrAborted()))) return base::Fail(resp.error());
  auto parsed = base::ParseJson(body);
  if (!parsed) return base::Fail(parsed.error());
  LatestInfo info;
  if (!parsed->is_object()) return base::Fail(base::Error::New("manifest is not a JSON object"));
  if (auto it = parsed->find("version"); it != parsed->end()) {
    if (!it->is_string()) return base::Fail(base::Error::New("manifest version is not a string"));
    info.Version = it->get<std::string>();
  }
  if (auto it = parsed->find("download"); it != parsed->end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      // Entries that are not strings are skipped, whereas a version of the wrong type fails the
      // whole manifest.
      if (v.is_string()) info.Download[k] = v.get<std::string>();
    }
  }
  // Covers both a missing key and an empty string.
  if (info.Version.empty()) return base::Fail(base::Error::New("empty version in response"));
  return info;
}

std::optional<Result> CheckForUpdate(const core::Env& env, const std::string& current, const std::string& url) {
  if (env.Var("PLOVEX_CLI_NO_UPDATE_CHECK") == "1" || current.empty() || current == "DEV") return std::nullopt;

  if (auto cached = readCache(env)) {
    auto checked = base::ParseRFC3339(cached->CheckedAt);
    if (checked) {
      auto age = env.Clock->Since(*checked);
      // A time ahead of the clock (the clock was set back) does not count as fresh.
      bool fresh = age >= base::Clock::Duration::zero() && age < kCacheMaxAge;
      // A fresh entry of the same channel settles the matter even when it holds nothing newer. An
      // unreadable time, a stale entry or another channel falls through to the fetch.
      if (fresh && sameReleaseChannel(cached->Latest, current)) return newer(current, cached->Latest);
    }
  }

  auto info = fetchLatest(env, url);
  if (!info) return std::nullopt;
  std::string latest = base::TrimSpace(info->Version);
  // A running "1.5.0-beta.2" is not offered a manifest's "1.5.0", although compareVersions ranks
  // that higher.
  bool sameChannel = sameReleaseChannel(latest, current);
  writeCache(env, {base::FormatRFC3339Local(env.Clock->Now()), sameChannel ? latest : ""});
  if (!sameChannel) return std::nullopt;
  return newer(current, latest);
}

}  // namespace update

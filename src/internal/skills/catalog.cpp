/*
 * Works out the addresses of the skills store and reads its release manifest. A base URL resolved
 * from the environment can be given to FetchLatest, and the version it returns to the two URL
 * builders. Trailing slashes are stripped again wherever a URL is built, so a base from elsewhere
 * works as well.
 */
#include "internal/skills/catalog.h"

#include <utility>

#include "internal/text/format.h"
#include "internal/net/http.h"
#include "internal/skills/fetch.h"
#include "internal/skills/fields.h"

namespace skills {

namespace {

constexpr size_t kManifestLimit = 64 << 10;

std::string trimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  // A blank string returns here, so the search from the end always finds a character.
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The result is a view into the argument and must not outlive it.
std::string_view withoutV(std::string_view version) {
  if (!version.empty() && version[0] == 'v') version.remove_prefix(1);
  return version;
}

base::Result<LatestInfo> decodeLatest(std::string_view text) {
  base::Result<base::Json> parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(parsed.error());
  // A null manifest decodes to empty fields, and FetchLatest then refuses it for its empty
  // version.
  if (parsed->is_null()) return LatestInfo{};
  if (!parsed->is_object()) return base::Fail(base::Errorf("cannot decode %s as the manifest object", parsed->type_name()));
  LatestInfo info;
  // All four reads happen before the loop tests the first result; with several bad fields, the
  // earliest in this list is reported.
  for (base::Error e : {ReadStringField(*parsed, "version", info.Version), ReadStringField(*parsed, "published_at", info.PublishedAt),
                        ReadStringField(*parsed, "download", info.Download), ReadStringField(*parsed, "checksums", info.Checksums)}) {
    if (e) return base::Fail(e);
  }
  for (auto [k, out] : {std::pair<const char*, std::vector<std::string>*>{"skills", &info.Skills}, {"versions", &info.Versions}}) {
    auto list = ReadStringListField(*parsed, k);
    if (!list) return base::Fail(list.error());
    if (*list) *out = std::move(**list);
  }
  return info;
}

}  // namespace

base::OrderedJson LatestInfoToJson(const LatestInfo& info) {
  base::OrderedJson j = base::OrderedJson::object();
  // Version and download are written even when empty, unlike the other keys.
  j["version"] = info.Version;
  if (!info.PublishedAt.empty()) j["published_at"] = info.PublishedAt;
  j["download"] = info.Download;
  if (!info.Checksums.empty()) j["checksums"] = info.Checksums;
  if (!info.Skills.empty()) j["skills"] = info.Skills;
  if (!info.Versions.empty()) j["versions"] = info.Versions;
  return j;
}

std::string ResolveBaseURL(const core::Env& env, std::string_view defaultURL) {
  std::string v = trimSpace(env.Var("PLOVEX_CLI_SKILLS_BASE_URL"));
  // The default is chosen after trimming blanks but before trimming slashes: a variable of spaces
  // falls back to it, while "/" ends up as an empty URL.
  if (v.empty()) v = std::string(defaultURL);
  return trimTrailingSlashes(std::move(v));
}

std::string ResolveBaseURL(const core::Env& env) { return ResolveBaseURL(env, env.Addr.SkillsBaseURL); }

base::Result<LatestInfo> FetchLatest(base::http::Transport& client, std::string_view baseURL) {
  std::string url = trimTrailingSlashes(std::string(baseURL)) + "/latest.json";
  // A longer manifest is cut at the limit without a read error, so it normally shows up as a parse
  // failure below.
  GetOutcome got = getLimited(client, url, kManifestLimit);
  // This comes before the status test because the status is still 0 when no answer arrived.
  if (got.fetchErr) return base::Fail(base::Errorf("fetch skills latest %s: %w", base::http::RedactURL(url), got.fetchErr));
  if (got.status != 200) return base::Fail(base::Errorf("fetch skills latest %s: HTTP %d", base::http::RedactURL(url), got.status));
  if (got.readErr) return base::Fail(base::Errorf("read skills latest %s: %w", base::http::RedactURL(url), got.readErr));
  base::Result<LatestInfo> info = decodeLatest(got.body);
  if (!info) return base::Fail(base::Errorf("parse skills latest %s: %w", base::http::RedactURL(url), info.error()));
  if (info->Version.empty()) return base::Fail(base::Errorf("empty version in skills latest %s", base::http::RedactURL(url)));
  return info;
}

std::string ArchiveURL(std::string_view baseURL, std::string_view version) {
  std::string v(withoutV(version));
  // The template adds its own "v", so "v1.2.0" must lose its prefix first, giving
  // "/v1.2.0/plovex-skills-1.2.0.tar.gz" and not "/vv1.2.0/".
  return base::Format("%s/v%s/plovex-skills-%s.tar.gz", trimTrailingSlashes(std::string(baseURL)), v, v);
}

std::string ChecksumsURL(std::string_view baseURL, std::string_view version) {
  return base::Format("%s/v%s/checksums.txt", trimTrailingSlashes(std::string(baseURL)), withoutV(version));
}

}  // namespace skills

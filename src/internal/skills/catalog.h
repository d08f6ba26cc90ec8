// The skills release store: where it is, its release manifest and the URLs
// of one version's archive and checksum list.
//
// Store layout below the base URL: "/latest.json", and per version
// "/v<version>/plovex-skills-<version>.tar.gz" and "/v<version>/checksums.txt".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/json/json.h"
#include "internal/core/env.h"

namespace skills {

// The release manifest of the skills package ("latest.json").
struct LatestInfo {
  std::string Version;                // "version", required
  std::string PublishedAt;            // "published_at", optional
  std::string Download;               // "download", shown only
  std::string Checksums;              // "checksums", optional
  std::vector<std::string> Skills;    // "skills", the default skill set
  std::vector<std::string> Versions;  // "versions", shown only
};

// The manifest as JSON in declaration order; optional keys left out when empty.
base::OrderedJson LatestInfoToJson(const LatestInfo& info);

// The base URL in force: PLOVEX_CLI_SKILLS_BASE_URL (trimmed) when not empty,
// else `defaultURL`; trailing "/" removed. Empty when none is configured.
std::string ResolveBaseURL(const core::Env& env, std::string_view defaultURL);
// The same with the build default of the environment (env.Addr.SkillsBaseURL).
std::string ResolveBaseURL(const core::Env& env);

// GETs base + "/latest.json" with the caller's client (the caller sets the
// limit), reads at most 64 KiB, decodes it and requires a version.
base::Result<LatestInfo> FetchLatest(base::http::Transport& client, std::string_view baseURL);

// The archive URL of a version (one leading "v" of the version ignored).
std::string ArchiveURL(std::string_view baseURL, std::string_view version);
// The checksum list URL of a version (one leading "v" of the version ignored).
std::string ChecksumsURL(std::string_view baseURL, std::string_view version);

}  // namespace skills

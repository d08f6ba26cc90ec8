// A loopback fake of the release store that publishes the skills package:
// "/latest.json", and per version "/v<version>/plovex-skills-<version>.tar.gz"
// and "/v<version>/checksums.txt". The archives are real gzip-compressed tar
// files built at start from a small skills tree, with real SHA-256 sums.
// Any path's answer can be replaced, and every requested path is recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/tiny_http.h"
#include "internal/base/error.h"

namespace fakes {

// One published version: skill name -> (path inside the skill -> content).
struct SkillsRelease {
  std::string version;
  std::map<std::string, std::map<std::string, std::string>> skills;
};

// Three versions of our own skills tree: 1.0.0 (plovex-kevra, plovex-staff,
// plovex-store), 1.1.0 (adds plovex-page) and 1.2.0, the latest, which drops
// the retired plovex-kevra.
std::vector<SkillsRelease> DefaultSkillsReleases();

class SkillsStoreServer {
 public:
  // The last release is the latest one.
  explicit SkillsStoreServer(std::vector<SkillsRelease> releases = DefaultSkillsReleases());
  ~SkillsStoreServer();
  SkillsStoreServer(const SkillsStoreServer&) = delete;
  SkillsStoreServer& operator=(const SkillsStoreServer&) = delete;

  // Builds the archives and listens on 127.0.0.1:port (0 = a free port).
  base::Error Start(int port = 0);
  void Stop();
  // "http://127.0.0.1:PORT" (the base URL of the store).
  std::string BaseURL() const;

  // Answers `path` with `r` from now on; ClearOverrides restores the store.
  void SetOverride(const std::string& path, HttpResponse r);
  void ClearOverrides();
  // Replaces the latest.json body (a JSON text) until ClearOverrides.
  void SetLatestJSON(const std::string& body);

  // Paths requested so far, in order.
  std::vector<std::string> Paths() const;
  // How many requests asked for `path`.
  size_t Count(const std::string& path) const;

  // The archive bytes of a version ("" when unknown) and its path.
  std::string Archive(const std::string& version) const;
  static std::string ArchivePath(const std::string& version);
  static std::string ChecksumsPath(const std::string& version);
  const std::string& LatestVersion() const { return releases_.back().version; }
  std::vector<std::string> LatestSkills() const;

 private:
  HttpResponse handle(const HttpRequest& req);
  std::string latestJSON() const;

  std::vector<SkillsRelease> releases_;
  std::map<std::string, std::string> archives_;  // version -> bytes
  TinyHttpServer server_;
  mutable std::mutex mu_;
  std::map<std::string, HttpResponse> overrides_;
  std::vector<std::string> paths_;
};

}  // namespace fakes

/*
 * Serves a small release store over HTTP for tests of the skills package. Start() packs each
 * release into a gzip tar, keeps the bytes and then listens; handle() takes both the archive and
 * its checksum from those bytes, so the two agree. Overrides are looked up before the normal
 * routes. mu_ guards the overrides and the path log, which tests use while the server runs; the
 * archives are read without it.
 */
#include "fakes/skills_store_fake.h"

#include "fakes/tar_builder.h"
#include "internal/text/format.h"
#include "internal/json/json.h"

namespace fakes {

namespace {

// Builds Markdown with a front matter block between two --- lines. Name and description go in
// unquoted, so text with a special meaning in YAML, such as a colon and a space, would change how
// the block is read.
std::string skillDoc(const std::string& name, const std::string& description, const std::string& body) {
  return "---\nname: " + name + "\ndescription: " + description + "\n---\n\n# " + name + "\n\n" + body + "\n";
}

// The version is part of the text, so the same skill differs between releases and a test can tell
// which one it got.
std::map<std::string, std::string> staffSkill(const std::string& version) {
  return {{"SKILL.md", skillDoc("plovex-staff", "Manage the company's staff with plovex-cli.",
                                "Use `plovex-cli staff list` to page through staff (package " + version + ").")},
          {"references/flags.md", "# Staff flags\n\n--page, --page-size, --department-id\n"}};
}

std::map<std::string, std::string> storeSkill(const std::string& version) {
  return {{"SKILL.md", skillDoc("plovex-store", "Open and close shop accounts in the desktop browser.",
                                "Use `plovex-cli store open --store-id ID` (package " + version + ").")}};
}

std::map<std::string, std::string> pageSkill(const std::string& version) {
  return {{"SKILL.md", skillDoc("plovex-page", "Read and operate pages of an open shop.",
                                "Use `plovex-cli page snapshot` before acting (package " + version + ").")},
          {"scripts/check.sh", "#!/bin/sh\nplovex-cli page snapshot >/dev/null\n"}};
}

std::map<std::string, std::string> kevraSkill(const std::string& version) {
  return {{"SKILL.md", skillDoc("plovex-kevra", "Low-level bridge calls (withdrawn).",
                                "Call bridge tools with `plovex-cli kevra invoke` (package " + version + ").")}};
}

// Directory entries come before their files, so an extractor can create them first. Only skills/
// and each skill's own folder get one; deeper folders such as references/ appear just in file
// paths. Default release 1.2.0 gives 9 entries: skills/, three skill folders and five files.
base::Result<std::string> buildArchive(const SkillsRelease& r) {
  std::vector<TarEntry> entries = {{.name = "skills/", .kind = TarEntry::Kind::Dir, .mode = 0755}};
  for (const auto& [skill, files] : r.skills) {
    entries.push_back({.name = "skills/" + skill + "/", .kind = TarEntry::Kind::Dir, .mode = 0755});
    for (const auto& [path, content] : files) {
      unsigned mode = path.ends_with(".sh") ? 0755 : 0644;
      entries.push_back({.name = "skills/" + skill + "/" + path, .data = content, .mode = mode});
    }
  }
  return BuildTarGz(entries);
}

}  // namespace

// The order matters: the last element counts as the latest, whatever its version string says.
std::vector<SkillsRelease> DefaultSkillsReleases() {
  return {
      {"1.0.0", {{"plovex-kevra", kevraSkill("1.0.0")}, {"plovex-staff", staffSkill("1.0.0")}, {"plovex-store", storeSkill("1.0.0")}}},
      {"1.1.0",
       {{"plovex-kevra", kevraSkill("1.1.0")},
        {"plovex-page", pageSkill("1.1.0")},
        {"plovex-staff", staffSkill("1.1.0")},
        {"plovex-store", storeSkill("1.1.0")}}},
      {"1.2.0", {{"plovex-page", pageSkill("1.2.0")}, {"plovex-staff", staffSkill("1.2.0")}, {"plovex-store", storeSkill("1.2.0")}}},
  };
}

SkillsStoreServer::SkillsStoreServer(std::vector<SkillsRelease> releases)
    : releases_(std::move(releases)), server_([this](const HttpRequest& req) { return handle(req); }) {}

// Members are destroyed in reverse order, so mu_, overrides_ and paths_ go before server_; the
// server is stopped here while they still exist.
SkillsStoreServer::~SkillsStoreServer() { Stop(); }

base::Error SkillsStoreServer::Start(int port) {
  // LatestVersion() and LatestSkills() call back() on releases_, which is undefined for an empty
  // vector.
  if (releases_.empty()) return base::Error::New("no releases to publish");
  for (const SkillsRelease& r : releases_) {
    auto bytes = buildArchive(r);
    if (!bytes) return bytes.error();
    // Filled before the server listens, because handle() reads the map without a lock and its at()
    // throws for a missing version.
    archives_[r.version] = std::move(*bytes);
  }
  return server_.Start(port);
}

void SkillsStoreServer::Stop() { server_.Stop(); }

std::string SkillsStoreServer::BaseURL() const { return base::Format("http://127.0.0.1:%d", server_.Port()); }

// The path must equal the request path exactly; a second call for the same path replaces the
// first.
void SkillsStoreServer::SetOverride(const std::string& path, HttpResponse r) {
  std::lock_guard lock(mu_);
  overrides_[path] = std::move(r);
}

void SkillsStoreServer::ClearOverrides() {
  std::lock_guard lock(mu_);
  overrides_.clear();
}

// The body is not parsed here, so malformed JSON can be served on purpose.
void SkillsStoreServer::SetLatestJSON(const std::string& body) { SetOverride("/latest.json", HttpResponse{.body = body}); }

std::vector<std::string> SkillsStoreServer::Paths() const {
  std::lock_guard lock(mu_);
  return paths_;
}

// Overridden and refused requests count too, as handle() records the path before it decides on an
// answer.
size_t SkillsStoreServer::Count(const std::string& path) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const std::string& p : paths_) n += p == path ? 1 : 0;
  return n;
}

std::string SkillsStoreServer::Archive(const std::string& version) const {
  auto it = archives_.find(version);
  return it == archives_.end() ? "" : it->second;
}

std::string SkillsStoreServer::ArchivePath(const std::string& version) {
  return "/v" + version + "/plovex-skills-" + version + ".tar.gz";
}

std::string SkillsStoreServer::ChecksumsPath(const std::string& version) { return "/v" + version + "/checksums.txt"; }

std::vector<std::string> SkillsStoreServer::LatestSkills() const {
  std::vector<std::string> names;
  for (const auto& [name, files] : releases_.back().skills) names.push_back(name);
  return names;
}

// Built anew for each request: the links contain the server's port, which with port 0 is known
// only after Start().
std::string SkillsStoreServer::latestJSON() const {
  const std::string& v = LatestVersion();
  base::OrderedJson j = {{"version", v},
                         {"published_at", "2026-01-01T00:00:00Z"},
                         {"download", BaseURL() + ArchivePath(v)},
                         {"checksums", BaseURL() + ChecksumsPath(v)},
                         {"skills", LatestSkills()}};
  std::vector<std::string> versions;
  for (const SkillsRelease& r : releases_) versions.push_back(r.version);
  j["versions"] = versions;
  return base::MarshalJson(j, {.indent = 2}) + "\n";
}

HttpResponse SkillsStoreServer::handle(const HttpRequest& req) {
  {
    std::lock_guard lock(mu_);
    paths_.push_back(req.path);
    // An override wins even over the method check, so a POST to an overridden path gets that
    // answer and not 405.
    if (auto it = overrides_.find(req.path); it != overrides_.end()) return it->second;
  }
  if (req.method != "GET" && req.method != "HEAD") return {.status = 405, .body = "method not allowed\n", .contentType = "text/plain"};
  if (req.path == "/latest.json") return {.body = latestJSON()};
  for (const SkillsRelease& r : releases_) {
    const std::string& bytes = archives_.at(r.version);
    if (req.path == ArchivePath(r.version)) return {.body = bytes, .contentType = "application/gzip"};
    if (req.path == ChecksumsPath(r.version)) {
      // Hash, two spaces and the bare file name form a line that sha256sum -c can read.
      return {.body = Sha256Hex(bytes) + "  plovex-skills-" + r.version + ".tar.gz\n", .contentType = "text/plain"};
    }
  }
  return {.status = 404, .body = "404 page not found\n", .contentType = "text/plain"};
}

}  // namespace fakes

// Safe unpacking of a skills archive (gzip-compressed tar) into a staging
// folder. Our code decides every path: entry names are cleaned and mapped to
// skill-relative paths, names that could climb out are refused, links and
// special entries become plain files, and nothing is ever created outside
// the staging folder.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace skills {

// Where an archive entry goes: skipped, or `rel` inside skill `skill`.
struct MappedPath {
  bool skip = false;
  std::string rel;    // path relative to the staging folder ("skill/..."); "" when skipped
  std::string skill;  // the first element of rel
};

// Maps an entry name: cleaned, an optional leading "skills" folder dropped;
// entries at the top level (or directly in "skills") are skipped. A name
// that is absolute or contains "..", or whose skill name a skills folder
// cannot admit (validate::AdmitEntryName), fails with "unsafe archive path %q".
base::Result<MappedPath> mapArchivePath(std::string_view name);

// root joined with rel, refused ("unsafe extract path %q") when it would lie
// outside root.
base::Result<std::string> secureJoin(const std::string& root, const std::string& rel);

// The wanted names that are not present, in the order given.
std::vector<std::string> missingOnly(const std::vector<std::string>& wanted, const std::set<std::string>& present);

// "skills %s not in package; available: %s" for a non-empty missing list.
base::Error checkOnly(const std::vector<std::string>& missing, const std::set<std::string>& present);

struct ExtractOutcome {
  std::vector<std::string> Written;  // skills that got at least one file, in first-written order
  std::vector<std::string> Missing;  // wanted skills the package lacks
  base::Error Err;
};

// Unpacks the archive file at `archivePath` into `dest`. A first pass maps
// every entry and collects the skills present (nothing written); when wanted
// skills are missing and that is not allowed, it fails (checkOnly) before
// anything is written; a second pass writes the entries of the wanted skills
// (all skills when none is named). Memory stays flat whatever the archive's
// size. Failures: "gzip: %w" (bad compressed header), "tar: %w" (any other
// read failure), the path refusals above, and file errors.
ExtractOutcome extractTarGz(const std::string& archivePath, const std::string& dest,
                            const std::vector<std::string>& wanted, bool allowMissing);

}  // namespace skills

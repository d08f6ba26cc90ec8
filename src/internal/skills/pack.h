// Download of one version of the skills package: the checksum list first,
// then the archive into a temporary file in the staging folder, its SHA-256
// compared with the list, then the safe extraction of archive.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/skills/archive.h"

namespace skills {

// The checksum of `fileName` in a sha256sum-style list: the first field of
// the first line whose last field is the name, or ends in "/" + name.
// No such line: "checksum not found for %s".
base::Result<std::string> ParseChecksum(std::string_view list, std::string_view fileName);

// The file's SHA-256 as 64 lower-case hexadecimal digits.
base::Result<std::string> fileSHA256(const std::string& path);

// Downloads the archive at `archiveURL` (verified against the list at
// `checksumsURL`, compared ignoring case) and unpacks the wanted skills
// (every skill when `wanted` is empty) into `stagingDir`, created 0700 with
// its parents. Written names come back sorted. The temporary archive file
// never survives; on a checksum mismatch nothing is extracted.
ExtractOutcome DownloadAndExtractFilter(base::http::Transport& client, const std::string& archiveURL,
                                        const std::string& checksumsURL, const std::string& stagingDir,
                                        const std::vector<std::string>& wanted, bool allowMissing);

}  // namespace skills

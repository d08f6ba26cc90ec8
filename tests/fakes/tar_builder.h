// Builds tar and gzip-compressed tar archives in memory (libarchive), with
// entry names written exactly as given, for the skills store fake and for
// tests that need hostile archives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace fakes {

struct TarEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
  std::string name;
  std::string data;        // content of a File entry
  Kind kind = Kind::File;
  unsigned mode = 0644;    // permission bits
  std::string linkTarget;  // Symlink and Hardlink entries
};

// The entries as a pax tar archive, gzip-compressed unless `gzip` is false.
base::Result<std::string> BuildTarGz(const std::vector<TarEntry>& entries, bool gzip = true);

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

}  // namespace fakes

// Crash-safe replacement of whole files: every file the program owns is
// written to a fresh temporary file beside it and renamed over the target, so
// readers see either the old content or the complete new one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/sys/file.h"

namespace validate {

// Replaces `path` with `data` at file mode `mode`: exclusive temporary
// "." + name + "." + random + ".tmp" in the same directory, chmod, write,
// fsync, close, rename. A failure at creation is "create temp file: <cause>";
// a later failure removes the temporary file and returns that step's error.
base::Error AtomicWrite(const std::string& path, std::string_view data, mode_t mode);

// Removes the temporary files of `path` ("." + name + "." + digits + ".tmp")
// that writers killed between writing and renaming left behind. Only for a
// caller that holds the lock every writer of `path` takes, so that none of
// them can still be in use. Failures are ignored.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace validate

// Crash-safe replacement of whole files: every file the program owns is
// written to a fresh temporary file beside it and renamed over the target, so
// readers see either the old content or the complete new one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace validate {

// Replaces `path` with `data` at file mode `mode`: exclusive temporary
// "." + name + "." + random + ".tmp" in the same directory, chmod, write,
// fsync, close, rename. A failure at creation is "create temp file: <cause>";
// a later failure removes the temporary file and returns that step's error.
base::Error AtomicWrite(const std::string& path, std::string_view data, mode_t mode);

// Creates `dir` and every missing parent with `mode` (existing directories are
// left as they are). The error names the directory that could not be made.
base::Error MkdirAll(const std::string& dir, mode_t mode);

// The operating-system error number behind a file error (payload of PathError).
struct OsError {
  int Errno = 0;
};

// The system's text for errno `err` in the lower-case form file errors use
// ("no such file or directory", "permission denied", "is a directory").
std::string ErrnoText(int err);

// "op path: reason" for errno `err`, carrying OsError{err} as its payload.
base::Error PathError(std::string_view op, const std::string& path, int err);

// True when err (or any cause) is a file error for a missing file (ENOENT).
bool IsNotExist(const base::Error& err);

// The whole content of a file; failures are PathError("open"/"read", path).
base::Result<std::string> ReadFile(const std::string& path);

}  // namespace validate

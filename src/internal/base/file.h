// Reading files and making directories, with errors that name the operation
// and the path ("open /x/config.json: no such file or directory") and carry
// the operating system's error number.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace base {

// Creates `dir` and every missing parent with `mode` (existing directories are
// left as they are). The error names the directory that could not be made.
Error MkdirAll(const std::string& dir, mode_t mode);

// The operating-system error number behind a file error (payload of PathError).
struct OsError {
  int Errno = 0;
};

// The system's text for errno `err` in the lower-case form file errors use
// ("no such file or directory", "permission denied", "is a directory").
std::string ErrnoText(int err);

// "op path: reason" for errno `err`, carrying OsError{err} as its payload.
Error PathError(std::string_view op, const std::string& path, int err);

// True when err (or any cause) is a file error for a missing file (ENOENT).
bool IsNotExist(const Error& err);

// The whole content of a file; failures are PathError("open"/"read", path).
Result<std::string> ReadFile(const std::string& path);

}  // namespace base

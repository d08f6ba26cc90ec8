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

// Most bytes ReadFile takes from one file unless told otherwise: far above
// any file the program keeps, far below what would exhaust memory.
inline constexpr size_t kMaxReadFileBytes = 64u << 20;

// The whole content of a regular file (a symbolic link to one is followed);
// failures are PathError("open"/"read", path). Anything else (a device, a
// FIFO, a directory) is refused at once without waiting for a writer
// ("open PATH: not a regular file"), and a file longer than `maxBytes` is
// refused ("read PATH: file too large (limit N bytes)").
Result<std::string> ReadFile(const std::string& path, size_t maxBytes = kMaxReadFileBytes);

// What CreateFile does when something is already at the path.
enum class CreateMode {
  Truncate,   // a regular file there is emptied and written from the start
  Exclusive,  // anything there is an error (EEXIST): for temporary files
};

// Opens `path` for writing, creating a regular file with `mode` when nothing
// is there, and returns the descriptor (the caller closes it). A symbolic
// link at the path is never followed, whatever it points to: it fails with
// "open PATH: too many levels of symbolic links". So a link planted in a
// folder that other users or programs can write (a project's skills folder,
// an agent's folder) cannot turn a file the program creates into a write
// somewhere else. Failures are PathError("open", path).
Result<int> CreateFile(const std::string& path, mode_t mode, CreateMode how);

// Creates the one folder `dir` with `mode` (its parent must exist). A folder
// already there is fine; anything else there, including a symbolic link to a
// folder, is an error ("mkdir PATH: file exists"), so nothing is created
// through a planted link.
Error MakeDir(const std::string& dir, mode_t mode);

// Puts /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so no file the program opens later takes its number: standard
// input is opened write-only and the outputs read-only, so reading the one
// or writing the others still fails ("write: bad file descriptor") as it
// would on the closed descriptor. Call first thing in main.
void ReserveStandardDescriptors();

}  // namespace base

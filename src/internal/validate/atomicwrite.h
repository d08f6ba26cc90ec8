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

// What the writer does when `path` is a symbolic link.
enum class Links {
  // The link itself is replaced by the new file: for files in folders that
  // other users or programs share (a project), where a planted link must not
  // send the write somewhere else.
  Replace,
  // The file at the end of the chain of links is replaced and the links stay:
  // for the files in the user's own configuration folder, which a user may
  // keep elsewhere (a dotfiles repository) and link there.
  WriteTarget,
};

// Replaces `path` with `data` at file mode `mode`: exclusive temporary
// "." + name + "." + random + ".tmp" in the same directory (created without
// following links), chmod, write, fsync, close, rename. With
// Links::WriteTarget and `path` a symbolic link, all of that happens at the
// link's final target ("resolve link PATH: ..." when the chain cannot be
// followed). A failure at creation is "create temp file: <cause>"; a later
// failure removes the temporary file and returns that step's error.
base::Error AtomicWrite(const std::string& path, std::string_view data, mode_t mode, Links links = Links::Replace);

// The path a chain of symbolic links starting at `path` ends at (`path`
// itself when it is no link; the last link's target may not exist). Relative
// targets are taken from the folder of the link that holds them.
base::Result<std::string> ResolveLinks(const std::string& path);

// Removes the temporary files of `path` ("." + name + "." + digits + ".tmp")
// that writers killed between writing and renaming left behind (beside the
// link's target with Links::WriteTarget). Only for a caller that holds the
// lock every writer of `path` takes, so that none of them can still be in
// use. Failures are ignored.
void RemoveStaleTemporaries(const std::string& path, Links links = Links::Replace);

}  // namespace validate

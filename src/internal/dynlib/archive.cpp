// The archive reader (libarchive), opened on first use.
#include <archive.h>
#include <archive_entry.h>

#include "internal/dynlib/forward.h"

namespace {

#define PLX_ARCHIVE_FUNCTIONS(X)          \
  X(archive_read_new, 0)                  \
  X(archive_read_free, 1)                 \
  X(archive_read_support_filter_gzip, 1)  \
  X(archive_read_support_format_tar, 1)   \
  X(archive_read_open_filename, 3)        \
  X(archive_read_next_header, 2)          \
  X(archive_read_data, 3)                 \
  X(archive_error_string, 1)              \
  X(archive_entry_filetype, 1)            \
  X(archive_entry_pathname, 1)            \
  X(archive_entry_pathname_utf8, 1)       \
  X(archive_entry_perm, 1)

PLX_DYNLIB_TABLE(PLX_ARCHIVE_FUNCTIONS)

}  // namespace

namespace base::dynlib {
Library& Archive() {
  // Never destroyed; see dynlib.h.
  static Library& lib = *new Library("libarchive.so.13", kSymbols);
  return lib;
}
}  // namespace base::dynlib

#define PLX_DYNLIB_LIB ::base::dynlib::Archive
#define PLX_DYNLIB_FAIL ARCHIVE_FATAL
PLX_ARCHIVE_FUNCTIONS(PLX_DYNLIB_FORWARD)

/*
 * Builds tar archives in memory with libarchive, gzip-compressed on request, and computes SHA-256
 * sums as hex text. libarchive hands its output piece by piece to appendTo(), which collects it in
 * one string. When a checked step fails, the caller gets the library's error text instead of a
 * partial archive.
 */
#include "fakes/tar_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/sha.h>
#include <sys/sysmacros.h>

#include <memory>

#include "internal/text/format.h"

namespace fakes {

namespace {

la_ssize_t appendTo(struct archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  // Tells libarchive how many bytes were taken; a smaller count would make it offer the rest
  // again.
  return static_cast<la_ssize_t>(n);
}

unsigned fileType(TarEntry::Kind k) {
  switch (k) {
    case TarEntry::Kind::Dir:
      return AE_IFDIR;
    case TarEntry::Kind::Symlink:
      return AE_IFLNK;
    case TarEntry::Kind::CharDevice:
      return AE_IFCHR;
    case TarEntry::Kind::Fifo:
      return AE_IFIFO;
    // Hardlink lands here too: tar knows it by its link target, not by a file type of its own.
    default:
      return AE_IFREG;
  }
}

}  // namespace

base::Result<std::string> BuildTarGz(const std::vector<TarEntry>& entries, bool gzip) {
  // Declared before the archive so that it outlives it: on an early return, archive_write_free may
  // still write into this string.
  std::string out;
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(a.get());
  if (gzip) archive_write_add_filter_gzip(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open(a.get(), &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) {
    return base::Fail(base::Errorf("open archive: %s", archive_error_string(a.get())));
  }
  for (const TarEntry& t : entries) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_copy_pathname(e.get(), t.name.c_str());
    archive_entry_set_filetype(e.get(), fileType(t.kind));
    archive_entry_set_perm(e.get(), t.mode);
    // A fixed time keeps the entry headers the same from run to run.
    archive_entry_set_mtime(e.get(), 1767225600, 0);
    if (t.kind == TarEntry::Kind::File) archive_entry_set_size(e.get(), static_cast<la_int64_t>(t.data.size()));
    if (t.kind == TarEntry::Kind::Symlink) archive_entry_copy_symlink(e.get(), t.linkTarget.c_str());
    if (t.kind == TarEntry::Kind::Hardlink) archive_entry_copy_hardlink(e.get(), t.linkTarget.c_str());
    if (t.kind == TarEntry::Kind::CharDevice) archive_entry_set_rdev(e.get(), makedev(1, 3));
    // Results below ARCHIVE_WARN are failures; a mere warning still lets the entry through.
    if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN) {
      return base::Fail(base::Errorf("write header %s: %s", t.name, archive_error_string(a.get())));
    }
    if (t.kind == TarEntry::Kind::File && !t.data.empty() &&
        archive_write_data(a.get(), t.data.data(), t.data.size()) < 0) {
      return base::Fail(base::Errorf("write data %s: %s", t.name, archive_error_string(a.get())));
    }
  }
  // Closing writes the end of the tar and flushes the compressor, so out is complete only after
  // this.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    return base::Fail(base::Errorf("close archive: %s", archive_error_string(a.get())));
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : md) {
    // The high half comes first: 0xaf gives index 10, "a", then 15, "f". The 32 digest bytes
    // become 64 characters.
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace fakes

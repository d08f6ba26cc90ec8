/*
 * Unpacks a compressed tar into a destination folder by reading the archive twice, each time
 * through a new libarchive handle, because a handle only moves forward. Both passes send entry
 * names through mapArchivePath, so a refused name anywhere ends the run during the scan, before a
 * file is created. The second pass joins the mapped path to the destination with secureJoin and
 * copies the data while the handle still stands at that entry. Failures travel as values, and the
 * extraction outcome can carry an error beside the skills already written.
 */
#include "internal/text/utf8.h"
#include "internal/sys/file.h"
#include "internal/skills/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "internal/dynlib/dynlib.h"
#include "internal/text/format.h"
#include "internal/skills/agents.h"
#include "internal/validate/atomicwrite.h"
#include "internal/validate/entryname.h"

namespace skills {

namespace {

constexpr size_t kCopyBuffer = 64 << 10;

// The gzip header check: magic bytes and the deflate method.
base::Error checkGzipHeader(const std::string& path) {
  // Ten bytes is the fixed part of a gzip header, so an empty file and one of nine bytes get
  // different messages. libarchive passes uncompressed input through, so without this check a
  // plain tar would open too.
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) return base::PathError("open", path, errno);
  unsigned char head[10];
  size_t n = std::fread(head, 1, sizeof head, fp);
  std::fclose(fp);
  if (n == 0) return base::Error::New("gzip: EOF");
  if (n < sizeof head) return base::Error::New("gzip: unexpected EOF");
  if (head[0] != 0x1f || head[1] != 0x8b || head[2] != 8) return base::Error::New("gzip: invalid header");
  return {};
}

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

std::string archiveMessage(struct archive* a) {
  // libarchive gives null when no message was recorded, and a std::string must not be built from
  // null.
  const char* msg = archive_error_string(a);
  return msg != nullptr ? msg : "unknown error";
}

base::Result<ArchivePtr> openArchive(const std::string& path) {
  if (base::Error e = checkGzipHeader(path)) return base::Fail(e);
  // Loading must succeed before the first archive_ call below.
  if (base::Error e = base::dynlib::Archive().Load()) return base::Fail(base::Errorf("tar: %w", e));
  ArchivePtr a(archive_read_new());
  if (!a) return base::Fail(base::Error::New("tar: out of memory"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), kCopyBuffer) != ARCHIVE_OK) {
    return base::Fail(base::Errorf("gzip: %s", archiveMessage(a.get())));
  }
  return a;
}

// The next entry, nullptr at the end of the archive.
base::Result<struct archive_entry*> nextEntry(struct archive* a) {
  struct archive_entry* e = nullptr;
  // The entry belongs to the handle and is reused by the next call, so read its fields before
  // moving on. A warning still delivers a usable entry; the other codes end the reading.
  int r = archive_read_next_header(a, &e);
  if (r == ARCHIVE_EOF) return nullptr;
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return base::Fail(base::Errorf("tar: %s", archiveMessage(a)));
  return e;
}

std::string entryName(struct archive_entry* e) {
  const char* n = archive_entry_pathname(e);
  // The first call can give null when the name does not convert to the current locale. If both do,
  // the empty name cleans to "." and mapArchivePath skips it.
  if (n == nullptr) n = archive_entry_pathname_utf8(e);
  return n != nullptr ? n : "";
}

// Writes the entry's data to a new regular file at `target`.
base::Error writeFile(struct archive* a, const std::string& target, mode_t mode) {
  auto created = base::CreateFile(target, mode, base::CreateMode::Truncate);
  if (!created) return created.error();
  const int fd = *created;
  std::unique_ptr<char[]> buf(new char[kCopyBuffer]);
  base::Error err;
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf.get(), kCopyBuffer);
    if (n == 0) break;
    if (n < 0) {
      err = base::Errorf("tar: %s", archiveMessage(a));
      break;
    }
    // write may take only part of the data: if 40000 of 65536 bytes go out, the next turn sends
    // the remaining 25536. The breaks in here leave only this inner loop, hence the second check
    // of err after it.
    for (la_ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.get() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = base::PathError("write", target, errno);
        break;
      }
      off += w;
    }
    if (err) break;
  }
  // The descriptor is closed on success and failure alike, but a close error never replaces an
  // earlier one. A partly written file stays in place.
  if (::close(fd) != 0 && !err) err = base::PathError("close", target, errno);
  return err;
}

// First pass: every name mapped (refusals end it), skills present collected.
base::Result<std::set<std::string>> scanSkills(const std::string& archivePath) {
  auto a = openArchive(archivePath);
  if (!a) return base::Fail(a.error());
  std::set<std::string> present;
  for (;;) {
    auto e = nextEntry(a->get());
    if (!e) return base::Fail(e.error());
    if (*e == nullptr) break;
    auto mapped = mapArchivePath(entryName(*e));
    if (!mapped) return base::Fail(mapped.error());
    // A bare folder entry "skills/foo/" cleans to "skills/foo" and is skipped, so a skill counts
    // as present only through an entry below its folder.
    if (!mapped->skip) present.insert(mapped->skill);
  }
  return present;
}

}  // namespace

// Both "./skills/foo/a.md" and "foo/a.md" give rel "foo/a.md" and skill "foo", while
// "skills/README.md" has no folder left after the prefix and is skipped.
base::Result<MappedPath> mapArchivePath(std::string_view name) {
  std::string clean = CleanPath(name);
  if (clean.starts_with("./")) clean.erase(0, 2);
  if (clean == "." || clean.empty()) return MappedPath{.skip = true};
  // This runs after cleaning and looks for ".." anywhere in the text: "foo/../bar/x" has become
  // "bar/x" and passes, while "foo/a..b" is refused.
  if (clean[0] == '/' || clean.find("..") != std::string::npos) {
    return base::Fail(base::Errorf("unsafe archive path %q", name));
  }
  std::string_view rest = clean;
  if (rest == "skills") return MappedPath{.skip = true};
  if (rest.starts_with("skills/")) rest.remove_prefix(7);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return MappedPath{.skip = true};
  // The skill's name becomes a folder of the skills roots.
  if (!validate::AdmitEntryName(rest.substr(0, slash))) return base::Fail(base::Errorf("unsafe archive path %q", name));
  return MappedPath{.skip = false, .rel = std::string(rest), .skill = std::string(rest.substr(0, slash))};
}

// The prefix is compared with its closing slash, so root "/tmp/out" does not accept
// "/tmp/outer/x". Root "/" needs its own case because adding a slash would give "//", which no
// cleaned path starts with. ".." serves as the mark for a target outside.
base::Result<std::string> secureJoin(const std::string& root, const std::string& rel) {
  std::string target = JoinPath(root, rel);
  std::string cleanRoot = CleanPath(root);
  std::string inside;
  if (target == cleanRoot) {
    inside = ".";
  } else if (cleanRoot == "/" ? target.starts_with("/") : target.starts_with(cleanRoot + "/")) {
    inside = target.substr(cleanRoot == "/" ? 1 : cleanRoot.size() + 1);
  } else {
    inside = "..";
  }
  if (inside == ".." || inside.starts_with("../")) return base::Fail(base::Errorf("unsafe extract path %q", rel));
  return target;
}

std::vector<std::string> missingOnly(const std::vector<std::string>& wanted, const std::set<std::string>& present) {
  std::vector<std::string> missing;
  for (const std::string& w : wanted) {
    if (!present.contains(w)) missing.push_back(w);
  }
  return missing;
}

base::Error checkOnly(const std::vector<std::string>& missing, const std::set<std::string>& present) {
  if (missing.empty()) return {};
  // The set makes the available names come out sorted, while the missing ones keep the caller's
  // order.
  std::vector<std::string> available(present.begin(), present.end());
  return base::Errorf("skills %s not in package; available: %s", base::Join(missing, ", "), base::Join(available, ", "));
}

ExtractOutcome extractTarGz(const std::string& archivePath, const std::string& dest,
                            const std::vector<std::string>& wanted, bool allowMissing) {
  ExtractOutcome out;
  auto present = scanSkills(archivePath);
  if (!present) {
    out.Err = present.error();
    return out;
  }
  // Filled before the check, so the caller gets the list both when the call fails and when gaps
  // are allowed.
  out.Missing = missingOnly(wanted, *present);
  if (!allowMissing) {
    if ((out.Err = checkOnly(out.Missing, *present))) return out;
  }

  auto a = openArchive(archivePath);
  if (!a) {
    out.Err = a.error();
    return out;
  }
  std::set<std::string> want(wanted.begin(), wanted.end());
  std::set<std::string> written;
  for (;;) {
    auto e = nextEntry(a->get());
    if (!e) {
      out.Err = e.error();
      return out;
    }
    if (*e == nullptr) break;
    auto mapped = mapArchivePath(entryName(*e));
    if (!mapped) {
      out.Err = mapped.error();
      return out;
    }
    // An empty `want` means all skills. A request naming only absent skills is not empty, so it
    // unpacks nothing rather than everything. Skipped entries need no reading, since the next
    // header call passes over their data.
    if (mapped->skip || (!want.empty() && !want.contains(mapped->skill))) continue;
    auto target = secureJoin(dest, mapped->rel);
    if (!target) {
      out.Err = target.error();
      return out;
    }
    if (archive_entry_filetype(*e) == AE_IFDIR) {
      if ((out.Err = base::MkdirAll(*target, 0755))) return out;
      continue;
    }
    // A tar may list a file without its folder, so the parent is made here. rel holds at least one
    // slash, so rfind finds one.
    std::string parent = target->substr(0, target->rfind('/'));
    if ((out.Err = base::MkdirAll(parent, 0755))) return out;
    // The mask drops the setuid, setgid and sticky bits.
    if ((out.Err = writeFile(a->get(), *target, archive_entry_perm(*e) & 0777))) return out;
    // insert reports true only for a skill's first file, which keeps Written free of duplicates;
    // folder entries never get here.
    if (written.insert(mapped->skill).second) out.Written.push_back(mapped->skill);
  }
  return out;
}

}  // namespace skills

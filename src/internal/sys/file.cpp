/*
 * Turns failed POSIX file calls into Error values: PathError builds the text with ErrnoText and
 * attaches the number as an OsError payload, which IsNotExist later reads back. ReadFile closes
 * its descriptor on every way out, while CreateFile hands an open one to its caller. Where another
 * system call follows a failure, errno is first copied to a local, because that call may overwrite
 * it.
 */
#include "internal/sys/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/text/format.h"

namespace base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Only an ASCII capital changes, whatever the locale: 'N' - 'A' + 'a' gives 'n'.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error PathError(std::string_view op, const std::string& path, int err) {
  return Error::WithPayload(Format("%s %s: %s", op, path, ErrnoText(err)), OsError{err});
}

bool IsNotExist(const Error& err) {
  const OsError* os = err.As<OsError>();
  return os != nullptr && os->Errno == ENOENT;
}

Result<std::string> ReadFile(const std::string& path, size_t maxBytes) {
  // Non-blocking so a FIFO without a writer does not hold the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(PathError("open", path, errno));
  struct stat st {};
  // Checking the open descriptor instead of the path means the file checked is the file read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Fail(PathError("open", path, err));
  }
  // Opening a directory read-only succeeds, so EISDIR is supplied by hand.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(PathError("read", path, EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(Error::WithPayload(Format("open %s: not a regular file", path), OsError{EINVAL}));
  }
  auto tooLarge = [&] {
    ::close(fd);
    return Fail(Error::WithPayload(Format("read %s: file too large (limit %d bytes)", path, maxBytes),
                                   OsError{EFBIG}));
  };
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return tooLarge();
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<size_t>(n) > maxBytes - out.size()) return tooLarge();
    // The check above keeps out.size() within maxBytes, so its subtraction cannot wrap: with a
    // limit of 100 and 90 bytes held, 10 more are appended but 11 are refused.
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<int> CreateFile(const std::string& path, mode_t mode, CreateMode how) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  flags |= how == CreateMode::Exclusive ? O_EXCL : O_TRUNC;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return fd;
}

Error MakeDir(const std::string& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return {};
  const int err = errno;
  struct stat st {};
  // lstat: a link to a folder is not a folder here.
  if (err == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return PathError("mkdir", dir, err);
}

void ReserveStandardDescriptors() {
  // Upward order matters: the lower numbers are already taken when fd is tried.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is this one.
    int got = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

Error MkdirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  // stat follows links, so unlike in MakeDir a link to a folder counts as a folder.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }
  // Parents first, then this one.
  auto end = dir.find_last_not_of('/');
  if (end == std::string::npos) return {};  // "/" always exists
  // Trailing slashes are skipped: in "a/b//" end is 2 and slash is 1, so the parent is "a".
  auto slash = dir.find_last_of('/', end);
  if (slash != std::string::npos && slash > 0) {
    PLX_TRY(MkdirAll(dir.substr(0, slash), mode));
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, err);
  }
  return {};
}

}  // namespace base

#include "internal/validate/atomicwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "internal/base/format.h"

namespace validate {

namespace {

// Splits a path into its directory ("." when there is none) and last element.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  std::string dir = path.substr(0, slash);
  if (dir.empty()) dir = "/";
  return {dir, path.substr(slash + 1)};
}

std::uint32_t randomNumber() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint32_t>(gen());
}

// Closes fd (when open) and removes the temporary file, keeping the step's error.
base::Error abandon(int& fd, const std::string& tmp, base::Error err) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  ::unlink(tmp.c_str());
  return err;
}

}  // namespace

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

base::Error PathError(std::string_view op, const std::string& path, int err) {
  return base::Error::WithPayload(base::Format("%s %s: %s", op, path, ErrnoText(err)), OsError{err});
}

bool IsNotExist(const base::Error& err) {
  const OsError* os = err.As<OsError>();
  return os != nullptr && os->Errno == ENOENT;
}

base::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(PathError("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(PathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Error AtomicWrite(const std::string& path, std::string_view data, mode_t mode) {
  auto [dir, name] = splitPath(path);
  std::string prefix = (dir == "/" ? std::string("/") : dir + "/") + "." + name + ".";

  // 1. An exclusive temporary name; a collision draws another number.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = prefix + std::to_string(randomNumber()) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    return base::Errorf("create temp file: %w", PathError("open", tmp, errno));
  }

  // 2. The requested mode, independent of the umask.
  if (::fchmod(fd, mode) != 0) return abandon(fd, tmp, PathError("chmod", tmp, errno));

  // 3. All of the data.
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(fd, tmp, PathError("write", tmp, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }

  // 4. Stable storage before the name changes.
  if (::fsync(fd) != 0) return abandon(fd, tmp, PathError("sync", tmp, errno));

  // 5. Close.
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return abandon(fd, tmp, PathError("close", tmp, errno));

  // 6. Replace the target in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return abandon(fd, tmp, base::Errorf("rename %s %s: %s", tmp, path, ErrnoText(err)));
  }
  return {};
}

base::Error MkdirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }
  // Parents first, then this one.
  auto end = dir.find_last_not_of('/');
  if (end == std::string::npos) return {};  // "/" always exists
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

}  // namespace validate

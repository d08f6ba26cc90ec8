#include "internal/validate/atomicwrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "internal/text/format.h"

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

// "." + name + "." + digits + ".tmp": a temporary file of `name`.
bool isTemporaryOf(std::string_view entry, const std::string& name) {
  const std::string_view prefix = ".", suffix = ".tmp";
  if (!entry.starts_with(prefix) || !entry.ends_with(suffix)) return false;
  entry.remove_prefix(prefix.size());
  entry.remove_suffix(suffix.size());
  if (!entry.starts_with(name) || entry.size() < name.size() + 2 || entry[name.size()] != '.') return false;
  entry.remove_prefix(name.size() + 1);
  return entry.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

base::Result<std::string> ResolveLinks(const std::string& path) {
  constexpr int kMostLinks = 40;  // as the system allows
  std::string p = path;
  for (int hops = 0; hops <= kMostLinks; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return base::Fail(base::Errorf("resolve link %s: %w", path, base::PathError("readlink", p, errno)));
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return base::Fail(base::Errorf("resolve link %s: %w", path, base::PathError("readlink", p, ENOENT)));
    if (target.front() == '/') {
      p = std::move(target);
    } else {
      std::string dir = splitPath(p).first;
      p = (dir == "/" ? std::string("/") : dir + "/") + target;
    }
  }
  return base::Fail(base::Errorf("resolve link %s: %s", path, base::ErrnoText(ELOOP)));
}

base::Error AtomicWrite(const std::string& path, std::string_view data, mode_t mode, Links links) {
  if (links == Links::WriteTarget) {
    auto target = ResolveLinks(path);
    if (!target) return target.error();
    if (*target != path) return AtomicWrite(*target, data, mode, Links::Replace);
  }
  auto [dir, name] = splitPath(path);
  std::string prefix = (dir == "/" ? std::string("/") : dir + "/") + "." + name + ".";

  // 1. An exclusive temporary name; a collision draws another number.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = prefix + std::to_string(randomNumber()) + ".tmp";
    auto created = base::CreateFile(tmp, 0600, base::CreateMode::Exclusive);
    if (created) {
      fd = *created;
      break;
    }
    const base::OsError* os = created.error().As<base::OsError>();
    if (os == nullptr || os->Errno != EEXIST || attempt == 9999) {
      return base::Errorf("create temp file: %w", created.error());
    }
  }

  // 2. The requested mode, independent of the umask.
  if (::fchmod(fd, mode) != 0) return abandon(fd, tmp, base::PathError("chmod", tmp, errno));

  // 3. All of the data.
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(fd, tmp, base::PathError("write", tmp, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }

  // 4. Stable storage before the name changes.
  if (::fsync(fd) != 0) return abandon(fd, tmp, base::PathError("sync", tmp, errno));

  // 5. Close.
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return abandon(fd, tmp, base::PathError("close", tmp, errno));

  // 6. Replace the target in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return abandon(fd, tmp, base::Errorf("rename %s %s: %s", tmp, path, base::ErrnoText(err)));
  }
  return {};
}

void RemoveStaleTemporaries(const std::string& path, Links links) {
  if (links == Links::WriteTarget) {
    auto target = ResolveLinks(path);
    if (!target) return;
    if (*target != path) return RemoveStaleTemporaries(*target, Links::Replace);
  }
  auto [dir, name] = splitPath(path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string base = dir == "/" ? std::string("/") : dir + "/";
  while (const dirent* e = ::readdir(d)) {
    if (isTemporaryOf(e->d_name, name)) (void)::unlink((base + e->d_name).c_str());
  }
  ::closedir(d);
}

}  // namespace validate

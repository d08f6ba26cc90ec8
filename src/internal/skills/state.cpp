/*
 * Reads and writes the install record as JSON, and builds the skill folders it describes. An
 * install into the canonical folder starts with BeginCanonicalInstall, fills each skill through
 * InstallCanonical, and ends with CompleteCanonicalInstall once the state is saved.
 * InstallCanonical copies into a staging folder and swaps it in by renaming, while SyncAgent
 * removes its target first and then links or copies. The marker file and the reserved folder
 * prefixes are what a later run uses to recognise an interrupted one.
 */
#include "internal/sys/file.h"
#include "internal/skills/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "internal/text/format.h"
#include "internal/skills/agents.h"
#include "internal/skills/fields.h"
#include "internal/validate/atomicwrite.h"
#include "internal/validate/entryname.h"

namespace skills {

namespace {

base::Result<State> decodeState(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed) return base::Fail(parsed.error());
  // A file holding just null counts as an empty state, not as a parse failure; other values that
  // are not objects are refused.
  if (parsed->is_null()) return State{};
  if (!parsed->is_object()) return base::Fail(base::Errorf("cannot decode %s as the state object", parsed->type_name()));
  State s;
  // All three reads run before the loop starts; of several bad members the first in this order is
  // reported.
  for (base::Error e : {ReadStringField(*parsed, "version", s.Version), ReadStringField(*parsed, "scope", s.Scope),
                        ReadStringField(*parsed, "installedAt", s.InstalledAt)}) {
    if (e) return base::Fail(e);
  }
  auto skillList = ReadStringListField(*parsed, "skills");
  if (!skillList) return base::Fail(skillList.error());
  // The outer Result carries a type error, the inner optional an absent or null member. Such a
  // member leaves Skills empty, whereas Agents below keeps the difference between no list and an
  // empty one.
  if (*skillList) s.Skills = std::move(**skillList);
  auto agents = ReadStringListField(*parsed, "agents");
  if (!agents) return base::Fail(agents.error());
  s.Agents = std::move(*agents);
  return s;
}

// Copies one file into a folder this run has just made: the target must not
// exist yet, and is never reached through a link.
base::Error copyFile(const std::string& source, const std::string& target, mode_t perm) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return base::PathError("open", source, errno);
  auto created = base::CreateFile(target, perm, base::CreateMode::Exclusive);
  if (!created) {
    ::close(in);
    return created.error();
  }
  const int out = *created;
  std::unique_ptr<char[]> buf(new char[64 << 10]);
  base::Error err;
  for (;;) {
    ssize_t n = ::read(in, buf.get(), 64 << 10);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::PathError("read", source, errno);
      break;
    }
    if (n == 0) break;
    // Writes may be partial, so `off` advances by what was taken until the n bytes read are all
    // out.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf.get() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = base::PathError("write", target, errno);
        break;
      }
      off += w;
    }
    // The break inside the write loop leaves just that loop; this one ends the reading too.
    if (err) break;
  }
  ::close(in);
  // A close failure can mean lost data, so it counts, but it does not hide an earlier error.
  if (::close(out) != 0 && !err) err = base::PathError("close", target, errno);
  return err;
}

// Copies the tree at `source` into `target`: folders 0755, files with the
// source's permission bits. `target`'s parent exists; `target` itself is a new
// folder (or the empty one made for it), never a link.
base::Error copyDir(const std::string& source, const std::string& target) {
  PLX_TRY(base::MakeDir(target, 0755));
  DIR* d = ::opendir(source.c_str());
  if (d == nullptr) return base::PathError("open", source, errno);
  // The names are gathered and the folder closed before going deeper, so recursion does not hold
  // one open descriptor per level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  for (const std::string& n : names) {
    std::string from = source + "/" + n;
    std::string to = target + "/" + n;
    struct stat st {};
    // stat follows links, so a link in the source arrives as a real file or folder with the
    // contents it points to. A dangling link fails the copy.
    if (::stat(from.c_str(), &st) != 0) return base::PathError("stat", from, errno);
    if (S_ISDIR(st.st_mode)) {
      PLX_TRY(copyDir(from, to));
    } else {
      // The mask keeps the nine permission bits and drops set-user-ID and the like: 04755 becomes
      // 0755.
      PLX_TRY(copyFile(from, to, st.st_mode & 0777));
    }
  }
  return {};
}

base::Error removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return base::PathError("unlinkat", path, ec.value());
  return {};
}

base::Error systemSymlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return base::PathError("symlink", link, errno);
  return {};
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string parentDir(const std::string& p) {
  std::string clean = CleanPath(p);
  size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

std::string cleanBaseName(const std::string& p) {
  std::string clean = CleanPath(p);
  size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

// Folders beside a skill folder while it is being replaced: the new tree
// being filled, and the old tree moved out of its place.
constexpr std::string_view kStagingPrefix = ".plovex-staging-";
constexpr std::string_view kReplacedPrefix = ".plovex-replaced-";
// No outside name can take these (validate::AdmitEntryName).
static_assert(validate::IsReservedEntryName(kStagingPrefix) && validate::IsReservedEntryName(kReplacedPrefix) &&
              validate::IsReservedEntryName(kInstallIncompleteFile));

// A new empty folder dir/<prefix><name>-XXXXXX.
base::Result<std::string> makeTempFolder(const std::string& dir, std::string_view prefix, const std::string& name) {
  // For the skill "demo" this makes a name like ".plovex-staging-demo-k3Xa9Q"; mkdtemp writes the
  // last six characters into `tmpl` and creates the folder with mode 0700.
  std::string tmpl = JoinPath(dir, std::string(prefix) + name + "-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Fail(base::PathError("mkdtemp", tmpl, errno));
  return tmpl;
}

base::Error renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return base::PathError("rename", from, errno);
  return {};
}

// Puts the complete tree at `staging` in the place of `target`: whatever was
// there is moved aside first and deleted once the new tree is in place (put
// back when it is not).
base::Error swapInto(const std::string& staging, const std::string& target) {
  struct stat st {};
  // lstat looks at the entry itself, so a link at the target, even a dangling one, is moved aside
  // as a link and what it points to is left alone.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::PathError("lstat", target, errno);
    return renamePath(staging, target);
  }
  // Made in the target's own parent, because rename cannot move a tree to another file system.
  auto aside = makeTempFolder(parentDir(target), kReplacedPrefix, cleanBaseName(target));
  if (!aside) return aside.error();
  ::rmdir(aside->c_str());  // only its unique name is wanted
  // A failure here has changed nothing at the target; the caller removes the staging folder.
  PLX_TRY(renamePath(target, *aside));
  // The error returned is that of the new tree's rename, whatever comes of putting the old one
  // back.
  if (base::Error e = renamePath(staging, target)) {
    (void)renamePath(*aside, target);
    return e;
  }
  (void)removeAll(*aside);  // a leftover is swept by the next install
  return {};
}

}  // namespace

base::OrderedJson StateToJson(const State& s) {
  base::OrderedJson j = base::OrderedJson::object();
  j["version"] = s.Version;
  j["skills"] = s.Skills;
  j["scope"] = s.Scope;
  // Written as null when no list was recorded, which LoadState reads back as nullopt.
  j["agents"] = s.Agents ? base::OrderedJson(*s.Agents) : base::OrderedJson(nullptr);
  if (!s.InstalledAt.empty()) j["installedAt"] = s.InstalledAt;
  return j;
}

std::string StatePath(const core::Env& env, std::string_view scope, const std::string& cwd) {
  if (scope == kScopeProject) return JoinPath(cwd, ".plovex-skills-state.json");
  return JoinPath(env.ConfigDir(), "skills-state.json");
}

base::Result<std::optional<State>> LoadState(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) {
    // A missing file is a normal answer, nothing recorded yet; other read failures are errors, so
    // an unreadable state is not mistaken for a first install.
    if (base::IsNotExist(text.error())) return std::optional<State>();
    return base::Fail(base::Errorf("read skills state: %w", text.error()));
  }
  auto s = decodeState(*text);
  if (!s) return base::Fail(base::Errorf("parse skills state: %w", s.error()));
  return std::optional<State>(std::move(*s));
}

base::Error SaveState(const std::string& path, std::string_view scope, const State& s) {
  if (base::Error e = base::MkdirAll(parentDir(path), 0700)) return base::Errorf("create skills state dir: %w", e);
  std::string data = base::MarshalJson(StateToJson(s), {.indent = 2}) + "\n";
  // The link rule follows the `scope` argument, not s.Scope, so the caller must pass the scope
  // that `path` was made for.
  const validate::Links links = scope == kScopeProject ? validate::Links::Replace : validate::Links::WriteTarget;
  if (base::Error e = validate::AtomicWrite(path, data, 0600, links)) return base::Errorf("write skills state: %w", e);
  return {};
}

base::Error InstallCanonical(const std::string& source, const std::string& target) {
  std::string parent = parentDir(target);
  PLX_TRY(base::MkdirAll(parent, 0755));
  auto staging = makeTempFolder(parent, kStagingPrefix, cleanBaseName(target));
  if (!staging) return staging.error();
  base::Error err;
  // mkdtemp made the folder private to its owner; the mode is widened here because the renamed
  // folder keeps it.
  if (::chmod(staging->c_str(), 0755) != 0) err = base::PathError("chmod", *staging, errno);
  if (!err) err = copyDir(source, *staging);
  if (!err) err = swapInto(*staging, target);
  // After success the staging name no longer exists, having been renamed to the target; on failure
  // the partial copy is cleared away.
  if (err) (void)removeAll(*staging);
  return err;
}

base::Error BeginCanonicalInstall(const RootLock& lock, const std::string& canonical) {
  PLX_TRY(base::MkdirAll(canonical, 0755));
  DIR* d = lock.Held() ? ::opendir(canonical.c_str()) : nullptr;
  if (d != nullptr) {
    // The names are collected first, so that entries are not deleted while the folder is still
    // being read.
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n.starts_with(kStagingPrefix) || n.starts_with(kReplacedPrefix)) stale.emplace_back(n);
    }
    ::closedir(d);
    // A leftover that cannot be deleted does not stop the install; its random suffix keeps it out
    // of the way of new folders.
    for (const std::string& n : stale) (void)removeAll(JoinPath(canonical, n));
  }
  // Never through a link someone put in its place.
  auto fd = base::CreateFile(JoinPath(canonical, kInstallIncompleteFile), 0644, base::CreateMode::Truncate);
  // Without the marker an interrupted run could not be recognised, so failing to write it ends the
  // install before any skill is touched.
  if (!fd) return fd.error();
  ::close(*fd);
  return {};
}

void CompleteCanonicalInstall(const std::string& canonical) {
  ::unlink(JoinPath(canonical, kInstallIncompleteFile).c_str());
}

bool CanonicalInstallComplete(const std::string& canonical) {
  struct stat st {};
  // Only ENOENT proves the marker absent. Another failure, such as a folder that may not be
  // searched, counts as incomplete.
  return ::lstat(JoinPath(canonical, kInstallIncompleteFile).c_str(), &st) != 0 && errno == ENOENT;
}

base::Result<std::string> SyncAgent(const std::string& source, const std::string& target, bool copy,
                                    const SymlinkFunc& symlink) {
  if (base::Error e = base::MkdirAll(parentDir(target), 0755)) return base::Fail(e);
  // Makes room for both outcomes: symlink refuses an existing path, and an old copy would
  // otherwise mix with the new one. An old link is removed without touching the tree it points to.
  if (base::Error e = removeAll(target)) return base::Fail(e);
  if (!copy) {
    // An empty function, the default argument, selects the system call.
    const SymlinkFunc& link = symlink ? symlink : SymlinkFunc(systemSymlink);
    // The link text is absolute because a relative one would be resolved from the link's own
    // folder. The link's error is dropped on purpose: a refusal leads on to the copy below, and
    // the returned word tells the caller which of the two was made.
    if (!link(AbsolutePath(source), target)) return std::string("symlink");
  }
  if (base::Error e = copyDir(source, target)) return base::Fail(base::Errorf("copy skill: %w", e));
  return std::string("copy");
}

}  // namespace skills

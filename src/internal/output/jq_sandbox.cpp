/*
 * Keeps a jq filter from opening files, in two stages. RefuseModuleLoading scans the filter's text
 * for import and include, and jq.cpp calls it in the parent before forking. SealFilesystem then
 * runs in the forked child before the filter is compiled, trying a Landlock ruleset first and a
 * seccomp filter on the open calls second. Neither can be lifted again, so whatever needs a file,
 * such as time zone data, must be read earlier.
 */
#include "internal/output/jq_sandbox.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "internal/text/format.h"

namespace output::jqsandbox {
namespace {

bool identStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

// The position of the next character that is neither white space nor part
// of a comment.
std::size_t skipBlank(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else {
      break;
    }
  }
  return i;
}

// Landlock's ruleset attribute as of ABI 6; older kernels take a prefix.
struct RulesetAttr {
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;
  std::uint64_t scoped = 0;
};

// Reads errno, so it must run straight after the failed call, before a close() can overwrite it.
base::Error sysError(const char* what) { return base::Errorf("%s: %s", what, std::strerror(errno)); }

base::Error sealLandlock() {
  const int abi = LandlockABI();
  if (abi < 1) return base::Error::New("landlock: not offered by this kernel");
  RulesetAttr attr;
  // Every filesystem right the ABI knows, handled and granted nowhere.
  attr.handledAccessFs = (1ULL << 13) - 1;        // ABI 1: execute .. make_sym
  if (abi >= 2) attr.handledAccessFs |= 1ULL << 13;  // refer
  if (abi >= 3) attr.handledAccessFs |= 1ULL << 14;  // truncate
  if (abi >= 5) attr.handledAccessFs |= 1ULL << 15;  // ioctl on devices
  // The size covers just the fields the running ABI knows: 8 bytes up to ABI 3, 16 for ABI 4 and
  // 5, 24 from ABI 6.
  std::size_t size = sizeof attr.handledAccessFs;
  if (abi >= 4) {
    attr.handledAccessNet = (1ULL << 0) | (1ULL << 1);  // bind and connect TCP
    size = offsetof(RulesetAttr, scoped);
  }
  if (abi >= 6) {
    attr.scoped = (1ULL << 0) | (1ULL << 1);  // abstract unix sockets, signals
    size = sizeof attr;
  }
  int fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0U));
  if (fd < 0) return sysError("landlock: create ruleset");
  // The kernel demands this of an unprivileged process before it accepts the restriction. It
  // cannot be unset, so it stays on even if the next step fails.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    base::Error err = sysError("landlock: no_new_privs");
    ::close(fd);
    return err;
  }
  long rc = ::syscall(SYS_landlock_restrict_self, fd, 0U);
  base::Error err = rc != 0 ? sysError("landlock: restrict") : base::Error{};
  ::close(fd);
  return err;
}

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#endif

base::Error sealSeccomp() {
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  // Call numbers mean something only within one ABI, so the architecture is checked first: a match
  // jumps over the refusal, and the call number is then loaded for the comparisons below.
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),  // another ABI's calls: refused whole
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
#if defined(__x86_64__)
  // x32 calls carry their own numbers above this bit.
  prog.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuse));
#endif
  const std::vector<long> opens = {
#if defined(__NR_open)
      __NR_open,
#endif
#if defined(__NR_creat)
      __NR_creat,
#endif
      __NR_openat, 437 /* openat2 */, __NR_open_by_handle_at,
  };
  for (long nr : opens) {
    // A match falls through to the refusal and any other number skips it; the loaded number stays
    // in place for the next pair.
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuse));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return sysError("seccomp: no_new_privs");
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) return sysError("seccomp");
  return {};
#else
  return base::Error::New("seccomp: no filter for this architecture");
#endif
}

}  // namespace

// The scanner tracks strings, comments and parentheses so that only bare words count: import
// inside a string passes, but inside that string's interpolation it is refused.
base::Error RefuseModuleLoading(std::string_view s) {
  bool inString = false;
  std::vector<int> interpolations;  // paren depth at each open "\(" in a string
  int depth = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        if (i + 1 < s.size() && s[i + 1] == '(') {
          // Saves the depth outside the parenthesis, so that the matching ')' leads back into the
          // string. In "a\(f(1))b" 0 is saved, the depth goes 1, 2, 1, 0, and only the last step
          // equals the saved value.
          interpolations.push_back(depth++);
          inString = false;
        }
        // Taking both bytes keeps an escaped quote from ending the string.
        i += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
      ++i;
    } else if (c == '#') {
      i = skipBlank(s, i);
    } else if (c == '(') {
      ++depth;
      ++i;
    } else if (c == ')') {
      --depth;
      ++i;
      if (!interpolations.empty() && depth == interpolations.back()) {
        interpolations.pop_back();
        inString = true;
      }
    } else if (identStart(c)) {
      const std::size_t start = i;
      while (i < s.size()) {
        if (identChar(s[i])) {
          ++i;
        } else if (s[i] == ':' && i + 2 < s.size() && s[i + 1] == ':' && identStart(s[i + 2])) {
          i += 2;  // a module-qualified name is one word
        } else {
          break;
        }
      }
      const char before = start > 0 ? s[start - 1] : ' ';
      // `.import` is a field, `$import` a variable, `@x` a format.
      if (before == '.' || before == '$' || before == '@' || identChar(before)) continue;
      const std::string_view word = s.substr(start, i - start);
      if (word != "import" && word != "include") continue;
      std::size_t next = skipBlank(s, i);
      if (next < s.size() && s[next] == ':') continue;  // an object key
      return base::Errorf("%s cannot be used in a relayed run: the filter may not read files on the terminal", word);
    } else {
      ++i;
    }
  }
  return {};
}

// With a null attribute and the version flag the call creates no ruleset and returns the ABI
// number; a failure becomes 0, which sealLandlock turns down.
int LandlockABI() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

base::Error SealWith(SealMethod method) {
  return method == SealMethod::Landlock ? sealLandlock() : sealSeccomp();
}

// A set Error tests true, so !landlock means success. When both methods fail, their messages are
// joined, and the child in jq.cpp reports them and exits without running the filter.
base::Result<SealMethod> SealFilesystem() {
  base::Error landlock = sealLandlock();
  if (!landlock) return SealMethod::Landlock;
  base::Error seccomp = sealSeccomp();
  if (!seccomp) return SealMethod::Seccomp;
  return base::Fail(base::Errorf("%s; %s", landlock.message(), seccomp.message()));
}

}  // namespace output::jqsandbox

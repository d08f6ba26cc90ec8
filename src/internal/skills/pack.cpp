/*
 * Fetches the expected checksum, streams the archive to disk, hashes the stored file and unpacks
 * it when the two sums agree. The steps run strictly in that order, and each failure ends the run
 * through `Err` of the outcome. The archive lives in a TempFile inside the staging folder, so it
 * is removed whichever return is taken, after extraction has finished reading it.
 */
#include "internal/sys/file.h"
#include "internal/skills/pack.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "internal/text/format.h"
#include "internal/net/http.h"
#include "internal/skills/fetch.h"
#include "internal/validate/atomicwrite.h"

namespace skills {

namespace {

// 64 << 10 is 65536 bytes, the bound handed to getLimited for the checksum list.
constexpr size_t kChecksumsLimit = 64 << 10;

// Splits on runs of white space, so "ab12  x.tar.gz" gives "ab12" and "x.tar.gz". The views point
// into `line` and are valid just as long as its text is.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    // Nothing is left between i and j when the line ends in white space, such as a carriage
    // return; no empty field is added then.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The last element of a slash-separated path (trailing slashes ignored).
std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  // A bare name has no slash to cut at, and "/" alone would otherwise become an empty name.
  if (slash == std::string_view::npos || p == "/") return p;
  return p.substr(slash + 1);
}

bool equalFold(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The expected checksum of `fileName`, read from the list at `url`.
base::Result<std::string> fetchChecksum(base::http::Transport& client, const std::string& url,
                                        std::string_view fileName) {
  GetOutcome got = getLimited(client, url, kChecksumsLimit);
  // The outcome is examined in the order of the exchange: no response, a response with another
  // status, then a body that broke off. The URL goes into messages through RedactURL.
  if (got.fetchErr) return base::Fail(base::Errorf("fetch checksums %s: %w", base::http::RedactURL(url), got.fetchErr));
  if (got.status != 200) return base::Fail(base::Errorf("fetch checksums %s: HTTP %d", base::http::RedactURL(url), got.status));
  if (got.readErr) return base::Fail(base::Errorf("read checksums %s: %w", base::http::RedactURL(url), got.readErr));
  return ParseChecksum(got.body, fileName);
}

// Streams the archive into the open file `fd`.
base::Error downloadFile(base::http::Transport& client, const std::string& url, int fd, const std::string& path) {
  auto sink = [&](std::string_view chunk) -> base::Error {
    // write may accept less than it was given: of a 1000-byte chunk it may take 600, and the next
    // pass writes the remaining 400.
    while (!chunk.empty()) {
      ssize_t w = ::write(fd, chunk.data(), chunk.size());
      if (w < 0) {
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        return base::PathError("write", path, errno);
      }
      chunk.remove_prefix(static_cast<size_t>(w));
    }
    return {};
  };
  GetOutcome got = getLimited(client, url, 0, sink);
  if (got.fetchErr) return base::Errorf("fetch archive %s: %w", base::http::RedactURL(url), got.fetchErr);
  if (got.status != 200) return base::Errorf("fetch archive %s: HTTP %d", base::http::RedactURL(url), got.status);
  if (got.readErr) return base::Errorf("download archive %s: %w", base::http::RedactURL(url), got.readErr);
  return {};
}

// Removes the temporary archive on every way out.
struct TempFile {
  // Stays empty until the file exists, so the destructor has nothing to unlink when creation
  // failed.
  std::string path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

base::Result<std::string> ParseChecksum(std::string_view list, std::string_view fileName) {
  size_t pos = 0;
  // With <=, a last line without a newline is still read: nl becomes list.size(), and pos then
  // passes the end and stops the loop. An empty list gives one empty line, which is skipped.
  while (pos <= list.size()) {
    size_t nl = list.find('\n', pos);
    if (nl == std::string_view::npos) nl = list.size();
    std::vector<std::string_view> f = fields(list.substr(pos, nl - pos));
    pos = nl + 1;
    if (f.size() < 2) continue;
    // The name may carry folders: "dist/x.tar.gz" matches "x.tar.gz" by its last element.
    if (f.back() == fileName || baseName(f.back()) == fileName) return std::string(f.front());
  }
  return base::Fail(base::Errorf("checksum not found for %s", fileName));
}

base::Result<std::string> fileSHA256(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::unique_ptr<char[]> buf(new char[64 << 10]);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), 64 << 10);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may change errno.
      int err = errno;
      ::close(fd);
      return base::Fail(base::PathError("read", path, err));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, then low half: the byte 0xa7 becomes "a7".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

ExtractOutcome DownloadAndExtractFilter(base::http::Transport& client, const std::string& archiveURL,
                                        const std::string& checksumsURL, const std::string& stagingDir,
                                        const std::vector<std::string>& wanted, bool allowMissing) {
  ExtractOutcome out;
  if (base::Error e = base::MkdirAll(stagingDir, 0700)) {
    out.Err = base::Errorf("create dest dir: %w", e);
    return out;
  }
  std::string fileName(baseName(archiveURL));
  // Asked for before the archive, so a list that lacks the name costs no download.
  auto expected = fetchChecksum(client, checksumsURL, fileName);
  if (!expected) {
    out.Err = expected.error();
    return out;
  }

  TempFile tmp;
  std::string tmpl = stagingDir + "/.download-XXXXXX.tar.gz";
  // 7 is the length of ".tar.gz": mkstemps fills in the six X before that suffix, writing the real
  // name into `tmpl`.
  tmp.fd = ::mkstemps(tmpl.data(), 7);
  if (tmp.fd < 0) {
    out.Err = base::Errorf("create temp archive: %w", base::PathError("open", tmpl, errno));
    return out;
  }
  tmp.path = tmpl;
  if ((out.Err = downloadFile(client, archiveURL, tmp.fd, tmp.path))) return out;
  int fd = tmp.fd;
  // Cleared before the close, so that TempFile cannot close the same descriptor number a second
  // time.
  tmp.fd = -1;
  // A delayed write error may surface just here, so the result is checked before the file is
  // hashed.
  if (::close(fd) != 0) {
    out.Err = base::PathError("close", tmp.path, errno);
    return out;
  }

  auto sum = fileSHA256(tmp.path);
  if (!sum) {
    out.Err = sum.error();
    return out;
  }
  if (!equalFold(*sum, *expected)) {
    out.Err = base::Errorf("checksum mismatch for %s", fileName);
    return out;
  }
  out = extractTarGz(tmp.path, stagingDir, wanted, allowMissing);
  if (!out.Err) std::sort(out.Written.begin(), out.Written.end());
  return out;
}

}  // namespace skills

// Extraction of a skills package into a staging folder. The input is a tar
// stream (the harness fixes the checksum of every ustar header so mutations
// stay readable, then gzips it); an input that already starts with the gzip
// magic is used as it is. Whatever the archive holds, nothing is written
// outside the staging folder and no link is ever created.
#include <zlib.h>

#include <fstream>
#include <set>

#include "fuzz/fuzz_support.h"
#include "internal/skills/archive.h"

using fuzzsupport::AsText;
namespace fs = std::filesystem;

namespace {

void fixChecksums(std::string& tar) {
  for (size_t off = 0; off + 512 <= tar.size(); off += 512) {
    if (tar.compare(off + 257, 5, "ustar") != 0) continue;
    std::fill(tar.begin() + off + 148, tar.begin() + off + 156, ' ');
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[off + i]);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum & 0777777);
    std::copy(field, field + 7, tar.begin() + off + 148);  // six digits, NUL, then the blank kept
  }
}

std::string gzip(const std::string& raw) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) fuzzsupport::Fail("deflateInit2");
  std::string out(deflateBound(&z, raw.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fuzzsupport::Fail("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::ProcessTempDir tmp;
  // tmp/archive.tar.gz, tmp/box/outside.txt, tmp/box/stage/...: everything
  // but the archive and the stage must be left as it was.
  const std::string box = tmp.Path() + "/box";
  const std::string stage = box + "/stage";
  const std::string sentinel = box + "/outside.txt";
  const std::string archive = tmp.Path() + "/archive.tar.gz";
  std::error_code ec;
  fs::remove_all(box, ec);
  fs::create_directories(stage);
  writeFile(sentinel, "sentinel");

  std::string bytes(AsText(data, size));
  if (!(size >= 2 && data[0] == 0x1f && data[1] == 0x8b)) {
    fixChecksums(bytes);
    bytes = gzip(bytes);
  }
  writeFile(archive, bytes);

  std::vector<std::string> wanted;
  if (size % 3 == 1) wanted = {"alpha"};
  if (size % 3 == 2) wanted = {"alpha", "beta"};
  skills::ExtractOutcome out = skills::extractTarGz(archive, stage, wanted, size % 2 == 0);
  (void)out;

  std::set<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(tmp.Path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    fs::file_status st = it->symlink_status();
    FUZZ_CHECK(!fs::is_symlink(st), p);
    FUZZ_CHECK(fs::is_regular_file(st) || fs::is_directory(st), p);
    if (p == archive || p == box || p == sentinel || p == stage || p.starts_with(stage + "/")) continue;
    fuzzsupport::Fail("written outside the staging folder", p);
  }
  std::ifstream s(sentinel);
  std::string content((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  FUZZ_CHECK(content == "sentinel", content);
  // Every skill reported as written has its folder in the stage.
  for (const std::string& skill : out.Written) FUZZ_CHECK(fs::is_directory(stage + "/" + skill), skill);
  return 0;
}

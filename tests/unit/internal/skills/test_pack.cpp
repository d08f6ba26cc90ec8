// The skills package: checksum lists, path mapping, safe extraction of
// archives built here (hostile ones included), and the verified download
// from the loopback store fake.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/skills_store_fake.h"
#include "fakes/tar_builder.h"
#include "internal/text/format.h"
#include "internal/net/http.h"
#include "internal/skills/archive.h"
#include "internal/skills/pack.h"
#include "support/temp_config.h"

namespace skills {
namespace {

namespace fs = std::filesystem;
using fakes::TarEntry;
using Kind = fakes::TarEntry::Kind;

// Follows a skills package from its checksum line to the files in the staging folder. Checksum
// lookup and path mapping are tested as plain text functions, extraction on archives built in
// memory, and the verified download on the loopback store, where all of these steps run together.
// The extraction fixture keeps the archive and the stage side by side under one temporary root, so
// whatever else turns up there has left the stage. An outcome carries its error beside the written
// and missing skills, so a refused extraction can still be asked which skills it lacked.
TEST(ParseChecksum, MatchesByNameOrFolderPrefix) {
  const std::string name = "plovex-skills-1.2.0.tar.gz";
  struct Case {
    std::string list;
    std::string want;  // "" = not found
  } cases[] = {
      {"abc  plovex-skills-1.2.0.tar.gz\n", "abc"},
      {"ABCDEF  plovex-skills-1.2.0.tar.gz", "ABCDEF"},
      {"\n\n  x1  dist/v1.2.0/plovex-skills-1.2.0.tar.gz  \n", "x1"},
      {"x2 *plovex-skills-1.2.0.tar.gz\n", ""},
      {"lonely\nfirst plovex-skills-1.2.0.tar.gz\nsecond plovex-skills-1.2.0.tar.gz\n", "first"},
      {"x3 plovex-skills-1.1.0.tar.gz\nx4 other plovex-skills-1.2.0.tar.gz\n", "x4"},
      {"x5 plovex-skills-1.2.0.tar.gz.sig\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The first field is the sum and the file name must match in full, alone or after a folder and
    // a slash. A line with one field is passed over, the first match wins, and neither a leading
    // star nor a .sig ending matches. In the "x4" row a field between the sum and the name does no
    // harm.
    auto got = ParseChecksum(c.list, name);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.list;
      EXPECT_EQ(got.error().message(), "checksum not found for plovex-skills-1.2.0.tar.gz");
    } else {
      ASSERT_TRUE(got) << c.list;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(MapArchivePath, CleansSkipsAndRefuses) {
  struct Case {
    std::string name;
    std::string rel;  // "" = skipped; "!" = refused
    std::string skill;
  } cases[] = {
      {"skills/a/SKILL.md", "a/SKILL.md", "a"},
      {"a/SKILL.md", "a/SKILL.md", "a"},
      {"./skills//a/./b", "a/b", "a"},
      {"skills/../a/b", "a/b", "a"},
      {"skills/a/", "", ""},
      {"skills/", "", ""},
      {"top.txt", "", ""},
      {"skills/README.md", "", ""},
      {"./", "", ""},
      {"skillsx/b", "skillsx/b", "skillsx"},
      {"/etc/passwd", "!", ""},
      {"skills/../../x", "!", ""},
      {"skills/a/../../../x", "!", ""},
      {"a/b..c", "!", ""},
      {"a/..hidden/x", "!", ""},
      {"skills/.plovex-install-incomplete/SKILL.md", "!", ""},  // the program's own names
      {"skills/.Plovex-Staging-x/SKILL.md", "!", ""},
      {"a\\b/SKILL.md", "!", ""},
      {"skills/a/.plovex-x", "a/.plovex-x", "a"},  // inside a skill it is the skill's own file
  };
  for (const Case& c : cases) {
    // The name is cleaned before it is judged: "skills/../a/b" becomes "a/b" and passes, while
    // "skills/../../x" becomes "../x" and is refused. Two full stops left inside a name, as in
    // "b..c", are refused as well, although they climb nowhere.
    auto m = mapArchivePath(c.name);
    if (c.rel == "!") {
      ASSERT_FALSE(m) << c.name;
      // The message quotes the name as it stood in the archive, not the cleaned form.
      EXPECT_EQ(m.error().message(), "unsafe archive path " + base::Quote(c.name));
      continue;
    }
    ASSERT_TRUE(m) << c.name;
    // Skipping is a success, unlike refusal, so a loose file or a bare skill folder does not fail
    // the package. A path needs a skill and something below it to be kept: "skills/a/" is skipped
    // and "a/SKILL.md" is not.
    EXPECT_EQ(m->skip, c.rel.empty()) << c.name;
    EXPECT_EQ(m->rel, c.rel) << c.name;
    EXPECT_EQ(m->skill, c.skill) << c.name;
  }
  EXPECT_EQ(*secureJoin("/stage", "a/b"), "/stage/a/b");
  // The join makes its own check, so a climbing path is refused here even if it never went through
  // the mapping.
  EXPECT_EQ(secureJoin("/stage", "../x").error().message(), "unsafe extract path \"../x\"");
}

// A temporary root holding the archive file and the staging folder.
class ExtractTest : public ::testing::Test {
 protected:
  ExtractOutcome extract(const std::vector<TarEntry>& entries, std::vector<std::string> wanted = {},
                         bool allowMissing = false) {
    auto bytes = fakes::BuildTarGz(entries);
    EXPECT_TRUE(bytes) << bytes.error().message();
    return extractBytes(*bytes, std::move(wanted), allowMissing);
  }
  ExtractOutcome extractBytes(const std::string& bytes, std::vector<std::string> wanted = {}, bool allowMissing = false) {
    testsupport::WriteFile(archive(), bytes);
    // The stage is created when absent but not emptied. A test that extracts twice must remove it
    // in between, or files from the first run will show up in the second.
    fs::create_directories(stage());
    return extractTarGz(archive(), stage(), wanted, allowMissing);
  }
  std::string archive() const { return root_.Join("pkg.tar.gz"); }
  std::string stage() const { return root_.Join("stage"); }
  // Every path under the root other than the archive and the staging tree.
  std::vector<std::string> outsideStage() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_.Path())) {
      std::string p = e.path().string();
      // The slash after the stage name matters: without it a sibling such as "stage-x" would pass
      // for part of the stage.
      if (p != archive() && p != stage() && !p.starts_with(stage() + "/")) out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> staged() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(stage())) out.push_back(e.path().string().substr(stage().size() + 1));
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(out.begin(), out.end());
    return out;
  }
  testsupport::TempDir root_;
};

TEST_F(ExtractTest, WritesSkillsWithTheirModesAndIgnoresLooseFiles) {
  // The package mixes both layouts, with and without the leading skills folder, and has no entry
  // for bin, so that folder must be created on the way to run.sh.
  auto got = extract({{.name = "top.txt", .data = "t"},
                      {.name = "skills/", .kind = Kind::Dir, .mode = 0755},
                      {.name = "skills/README.md", .data = "r"},
                      {.name = "skills/a/", .kind = Kind::Dir, .mode = 0700},
                      {.name = "skills/a/SKILL.md", .data = "# a\n"},
                      {.name = "skills/a/./bin/run.sh", .data = "#!/bin/sh\n", .mode = 0755},
                      {.name = "other/SKILL.md", .data = "# other\n", .mode = 0600}});
  ASSERT_FALSE(got.Err) << got.Err.message();
  EXPECT_EQ(got.Written, (std::vector<std::string>{"a", "other"}));
  EXPECT_TRUE(got.Missing.empty());
  EXPECT_EQ(staged(), (std::vector<std::string>{"a", "a/SKILL.md", "a/bin", "a/bin/run.sh", "other", "other/SKILL.md"}));
  EXPECT_EQ(testsupport::ReadFile(stage() + "/a/SKILL.md"), "# a\n");
  EXPECT_EQ(testsupport::ModeOf(stage() + "/a/bin/run.sh"), 0755u);
  EXPECT_EQ(testsupport::ModeOf(stage() + "/other/SKILL.md"), 0600u);
  EXPECT_EQ(testsupport::ModeOf(stage() + "/a/bin"), 0755u);
}

TEST_F(ExtractTest, HostileEntriesAreRefusedOrDefusedAndNothingLeavesTheStage) {
  // The target lies under the temporary root, so a file written through the absolute path would be
  // seen by outsideStage.
  const std::string abs = root_.Join("escaped.txt");
  // This harmless entry comes first in each package. Where a later name is refused the stage must
  // still be empty, so all names have to be checked before the first file is written.
  const TarEntry good = {.name = "skills/a/SKILL.md", .data = "ok"};
  struct Case {
    std::string what;
    std::vector<TarEntry> entries;
    std::string wantErr;              // "" = succeeds
    std::vector<std::string> staged;  // what the stage holds afterwards
  } cases[] = {
      {"absolute path", {good, {.name = abs, .data = "x"}}, "unsafe archive path " + base::Quote(abs), {}},
      {"climbs after skills", {good, {.name = "skills/../../escaped.txt", .data = "x"}},
       "unsafe archive path \"skills/../../escaped.txt\"", {}},
      {"climbs inside a skill", {good, {.name = "skills/a/../../../escaped.txt", .data = "x"}},
       "unsafe archive path \"skills/a/../../../escaped.txt\"", {}},
      {"two full stops in a name", {good, {.name = "skills/a/b..c", .data = "x"}}, "unsafe archive path \"skills/a/b..c\"", {}},
      {"symlink out", {good, {.name = "skills/a/link", .kind = Kind::Symlink, .linkTarget = "../../../escaped.txt"}}, "",
       {"a", "a/SKILL.md", "a/link"}},
      {"absolute symlink", {good, {.name = "skills/a/link", .kind = Kind::Symlink, .linkTarget = abs}}, "",
       {"a", "a/SKILL.md", "a/link"}},
      {"hard link out", {good, {.name = "skills/a/hard", .kind = Kind::Hardlink, .linkTarget = abs}}, "",
       {"a", "a/SKILL.md", "a/hard"}},
      {"device", {good, {.name = "skills/a/null", .kind = Kind::CharDevice, .mode = 0666}}, "", {"a", "a/SKILL.md", "a/null"}},
      {"fifo", {good, {.name = "skills/a/pipe", .kind = Kind::Fifo}}, "", {"a", "a/SKILL.md", "a/pipe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row's files must go first; extracting then creates the folder again, which
    // staged() needs in order to list it.
    fs::remove_all(stage());
    auto got = extract(c.entries);
    // No error has an empty message, so one comparison covers both the refused and the accepted
    // rows.
    EXPECT_EQ(got.Err.message(), c.wantErr);
    EXPECT_EQ(staged(), c.staged);
    EXPECT_EQ(outsideStage(), std::vector<std::string>{});
    for (const std::string& rel : c.staged) {
      fs::path p = stage() + "/" + rel;
      // symlink_status looks at the entry itself. A check that followed links would report on the
      // target and miss a link left in the stage.
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(p))) << rel;
      // The skill folder a is the only directory in these lists; the rest, former links and
      // devices included, must be regular files.
      if (rel != "a") {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << rel;
      }
    }
    if (c.wantErr.empty()) {
      // The list is sorted and capitals come before small letters, so the last item is the link or
      // special entry and not SKILL.md.
      EXPECT_EQ(testsupport::ReadFile(stage() + "/" + c.staged.back()), "");  // links and specials carry no data
    }
  }
}

TEST_F(ExtractTest, ALinkFollowedByAnEntryThroughItCannotReachOutside) {
  // The target folder really exists, so a link made as the archive asks would let the second entry
  // create planted.txt in it.
  fs::create_directories(root_.Join("target"));
  auto got = extract({{.name = "skills/a/link", .kind = Kind::Symlink, .linkTarget = root_.Join("target")},
                      {.name = "skills/a/link/planted.txt", .data = "x"}});
  ASSERT_TRUE(got.Err);
  // The link was written as an empty regular file, so using it as a parent folder fails with the
  // system's own error.
  EXPECT_TRUE(got.Err.message().find("not a directory") != std::string::npos) << got.Err.message();
  EXPECT_FALSE(fs::exists(root_.Join("target/planted.txt")));
  EXPECT_EQ(outsideStage(), std::vector<std::string>{root_.Join("target")});
}

TEST_F(ExtractTest, BrokenArchivesFailBeforeWriting) {
  // Two large entries, so that a copy cut in half still has a whole gzip header and fails later,
  // in reading the tar. The stage must be empty even then.
  auto full = fakes::BuildTarGz({{.name = "skills/a/SKILL.md", .data = std::string(200000, 'a')},
                                 {.name = "skills/b/SKILL.md", .data = std::string(200000, 'b')}});
  ASSERT_TRUE(full);
  auto plainTar = fakes::BuildTarGz({{.name = "skills/a/SKILL.md", .data = "x"}}, false);
  ASSERT_TRUE(plainTar);
  // The third byte of a gzip header names the compression method, and 8 is deflate. Putting 7
  // there leaves the two identifying bytes intact, so only the method check can refuse the file.
  std::string badMethod = full->substr(0, 2) + '\x07' + full->substr(3);
  struct Case {
    std::string what, bytes, wantPrefix;
  } cases[] = {
      {"truncated", full->substr(0, full->size() / 2), "tar: "},
      {"truncated in the gzip header", full->substr(0, 4), "gzip: unexpected EOF"},
      {"empty file", "", "gzip: EOF"},
      {"not gzip", "just some text, certainly not an archive", "gzip: invalid header"},
      {"uncompressed tar", *plainTar, "gzip: invalid header"},
      {"wrong compression method", badMethod, "gzip: invalid header"},
      {"empty package", *fakes::BuildTarGz({}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(stage());
    auto got = extractBytes(c.bytes);
    // A well-formed package with no entries is a success that writes nothing. It differs from a
    // file of no bytes, which has no gzip header to read.
    if (c.wantPrefix.empty()) {
      EXPECT_FALSE(got.Err) << got.Err.message();
    } else {
      ASSERT_TRUE(got.Err);
      EXPECT_TRUE(got.Err.message().starts_with(c.wantPrefix)) << got.Err.message();
    }
    EXPECT_EQ(staged(), std::vector<std::string>{});
  }
}

TEST_F(ExtractTest, WantedSkillsMissingOrFiltered) {
  // Skill c has both a folder entry and a file, and must still be listed once among the available
  // skills.
  std::vector<TarEntry> abc = {{.name = "skills/a/SKILL.md", .data = "a"},
                               {.name = "skills/b/SKILL.md", .data = "b"},
                               {.name = "skills/c/", .kind = Kind::Dir, .mode = 0755},
                               {.name = "skills/c/SKILL.md", .data = "c"}};
  // One missing skill refuses the whole request, so a is not written although the package holds
  // it.
  auto refused = extract(abc, {"a", "z"});
  EXPECT_EQ(refused.Err.message(), "skills z not in package; available: a, b, c");
  EXPECT_EQ(refused.Missing, std::vector<std::string>{"z"});
  EXPECT_EQ(staged(), std::vector<std::string>{});

  // With missing skills allowed, the rest is still installed. Missing keeps the order of the
  // request, z before y, and b and c are left out because nobody asked for them.
  auto allowed = extract(abc, {"z", "a", "y"}, true);
  ASSERT_FALSE(allowed.Err) << allowed.Err.message();
  EXPECT_EQ(allowed.Written, std::vector<std::string>{"a"});
  EXPECT_EQ(allowed.Missing, (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(staged(), (std::vector<std::string>{"a", "a/SKILL.md"}));

  fs::remove_all(stage());
  auto all = extract(abc);
  ASSERT_FALSE(all.Err);
  EXPECT_EQ(all.Written, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ExtractTest, LargeEntriesStreamThroughIntact) {
  std::string big(24 << 20, '\0');
  // Multiplying and shifting gives bytes that vary along the file, so a lost, repeated or swapped
  // block changes the hash; a file of equal bytes could hide a swap. The size is 24 MiB, or
  // 25,165,824 bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto got = extract({{.name = "skills/big/data.bin", .data = big}});
  ASSERT_FALSE(got.Err) << got.Err.message();
  // Comparing hashes keeps a failure message short, where comparing the contents could print
  // megabytes.
  EXPECT_EQ(fakes::Sha256Hex(testsupport::ReadFile(stage() + "/big/data.bin")), fakes::Sha256Hex(big));
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(store_.Start()); }
  ExtractOutcome download(const std::string& version, std::vector<std::string> wanted = {}) {
    return DownloadAndExtractFilter(client_, store_.BaseURL() + fakes::SkillsStoreServer::ArchivePath(version),
                                    store_.BaseURL() + fakes::SkillsStoreServer::ChecksumsPath(version), stage(), wanted,
                                    false);
  }
  // Neither folder in this path exists beforehand, so the download has to create the parent as
  // well as the stage.
  std::string stage() const { return root_.Join("deep/stage"); }
  std::vector<std::string> stageEntries() const {
    std::vector<std::string> out;
    // A download that fails early may never create the stage. A missing folder counts as empty
    // here, because iterating over it would throw.
    if (!fs::exists(stage())) return out;
    for (const auto& e : fs::directory_iterator(stage())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fakes::SkillsStoreServer store_;
  base::http::Client client_{base::http::ClientOptions{.timeout = std::chrono::milliseconds(5000)}};
  testsupport::TempDir root_;
};

TEST_F(DownloadTest, VerifiedPackageIsExtractedAndTheArchiveFileRemoved) {
  auto got = download("1.1.0");
  ASSERT_FALSE(got.Err) << got.Err.message();
  EXPECT_EQ(got.Written, (std::vector<std::string>{"plovex-kevra", "plovex-page", "plovex-staff", "plovex-store"}));
  // The stage holds the written skills and nothing else, so no archive file stays among them.
  EXPECT_EQ(stageEntries(), got.Written);
  EXPECT_EQ(testsupport::ModeOf(stage()), 0700u);
  EXPECT_EQ(testsupport::ModeOf(stage() + "/plovex-page/scripts/check.sh"), 0755u);
  // The checksum list is read before any archive byte.
  EXPECT_EQ(store_.Paths(), (std::vector<std::string>{"/v1.1.0/checksums.txt", "/v1.1.0/plovex-skills-1.1.0.tar.gz"}));
}

TEST_F(DownloadTest, UpperCaseChecksumMatches) {
  std::string sum = fakes::Sha256Hex(store_.Archive("1.2.0"));
  // Only the letters a to f change. The checksum must match whatever their case, and the folder in
  // front of the file name must be accepted too.
  std::transform(sum.begin(), sum.end(), sum.begin(), ::toupper);
  store_.SetOverride("/v1.2.0/checksums.txt", {.body = sum + "  build/plovex-skills-1.2.0.tar.gz\n"});
  auto got = download("1.2.0", {"plovex-staff"});
  ASSERT_FALSE(got.Err) << got.Err.message();
  EXPECT_EQ(got.Written, std::vector<std::string>{"plovex-staff"});
}

TEST_F(DownloadTest, FailuresLeaveNoArchiveFileAndExtractNothing) {
  const std::string arch = fakes::SkillsStoreServer::ArchivePath("1.2.0");
  const std::string sums = fakes::SkillsStoreServer::ChecksumsPath("1.2.0");
  const std::string archURL = store_.BaseURL() + arch, sumsURL = store_.BaseURL() + sums;
  const std::string good = store_.Archive("1.2.0");
  struct Case {
    std::string what, path;
    fakes::HttpResponse reply;
    std::string wantPrefix;
  } cases[] = {
      {"checksum mismatch", sums, {.body = std::string(64, '0') + "  plovex-skills-1.2.0.tar.gz\n"},
       "checksum mismatch for plovex-skills-1.2.0.tar.gz"},
      {"checksum missing", sums, {.body = "abc  other.tar.gz\n"}, "checksum not found for plovex-skills-1.2.0.tar.gz"},
      {"checksums 404", sums, {.status = 404}, "fetch checksums " + sumsURL + ": HTTP 404"},
      {"checksums unreachable", sums, {.dropConnection = true}, "fetch checksums " + sumsURL + ": "},
      {"archive 404", arch, {.status = 404, .body = "missing"}, "fetch archive " + archURL + ": HTTP 404"},
      {"archive reset mid-download", arch, {.body = good, .cutBodyAfter = good.size() / 2}, "download archive " + archURL + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows replace replies on two different paths. A checksum reply left over from an earlier
    // row would fail first, since that list is read first, and the archive rows would never reach
    // their own failure.
    store_.ClearOverrides();
    store_.SetOverride(c.path, c.reply);
    auto got = download("1.2.0");
    ASSERT_TRUE(got.Err);
    EXPECT_TRUE(got.Err.message().starts_with(c.wantPrefix)) << got.Err.message();
    // This holds for the half-delivered archive too: the part that arrived must be neither kept in
    // the stage nor extracted.
    EXPECT_EQ(stageEntries(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace skills

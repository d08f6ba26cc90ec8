#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "internal/core/config.h"
#include "internal/validate/atomicwrite.h"
#include "support/temp_config.h"

namespace {

namespace fs = std::filesystem;

class AtomicWriteTest : public TempConfigDir {
 protected:
  void SetUp() override {
    TempConfigDir::SetUp();
    fs::create_directories(dir_);
  }
  // Names in the directory other than `keep`.
  std::vector<std::string> strayFiles(const std::string& keep) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() != keep) out.push_back(e.path().filename());
    }
    return out;
  }
};

TEST_F(AtomicWriteTest, WritesAndReplacesAtTheRequestedModeLeavingNothingElse) {
  mode_t old = ::umask(077);
  ASSERT_FALSE(validate::AtomicWrite(path("f.json"), "first", 0644));
  ::umask(old);
  EXPECT_EQ(readFile("f.json"), "first");
  EXPECT_EQ(modeOf(path("f.json")), 0644u);

  std::string big(3 << 20, 'x');
  ASSERT_FALSE(validate::AtomicWrite(path("f.json"), big, 0600));
  EXPECT_EQ(readFile("f.json"), big);
  EXPECT_EQ(modeOf(path("f.json")), 0600u);
  ASSERT_FALSE(validate::AtomicWrite(path("f.json"), "", 0600));
  EXPECT_EQ(readFile("f.json"), "");
  EXPECT_TRUE(strayFiles("f.json").empty());
}

TEST_F(AtomicWriteTest, MissingDirectoryFailsAtCreation) {
  auto err = validate::AtomicWrite(path("nope/f.json"), "x", 0600);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("create temp file: open " + path("nope/.f.json."))) << err.message();
  EXPECT_TRUE(err.message().ends_with(".tmp: no such file or directory")) << err.message();
  EXPECT_TRUE(base::IsNotExist(err));
}

TEST_F(AtomicWriteTest, FailedRenameRemovesTheTemporaryFile) {
  fs::create_directories(path("target/inner"));  // a non-empty directory cannot be replaced by a file
  auto err = validate::AtomicWrite(path("target"), "x", 0600);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("rename ")) << err.message();
  EXPECT_TRUE(strayFiles("target").empty());
}

TEST_F(AtomicWriteTest, StaleTemporariesOfTheFileAreRemovedAndNothingElse) {
  struct Case {
    const char* name;
    bool removed;
  };
  const Case cases[] = {
      {".config.json.123.tmp", true},
      {".config.json.0.tmp", true},
      {".config.json.tmp", false},        // no number
      {".config.json.12a.tmp", false},    // not a number
      {".config.json.1.tmp.old", false},  // other ending
      {"config.json.1.tmp", false},       // no leading dot
      {".config.jsonx.1.tmp", false},     // another file's
      {".credentials.1.tmp", false},
      {"config.json", false},
  };
  for (const Case& c : cases) testsupport::WriteFile(path(c.name), "x");
  validate::RemoveStaleTemporaries(path("config.json"));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(path(c.name)), !c.removed) << c.name;
}

TEST(MkdirAll, CreatesParentsAndAcceptsExisting) {
  char tmpl[] = "/tmp/plovex-mkdir-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  ASSERT_FALSE(base::MkdirAll(root + "/a/b/c/", 0700));
  EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
  ASSERT_FALSE(base::MkdirAll(root + "/a/b", 0700));
  std::ofstream(root + "/file") << "x";
  EXPECT_EQ(base::MkdirAll(root + "/file/d", 0700).message(), "mkdir " + root + "/file: not a directory");
  fs::remove_all(root);
}

// A writer killed at any moment leaves the previous or the next complete file.
TEST_F(AtomicWriteTest, KilledWriterNeverLeavesAPartialConfig) {
  auto bigConfig = [](const std::string& tag) {
    core::MultiConfig mc;
    mc.CurrentProfile = "p0";
    for (int i = 0; i < 400; ++i) {
      core::CliConfig c;
      c.APIKey.Plain = tag + "-key-" + std::to_string(i) + std::string(200, 'k');
      c.ServerUrl = "https://" + tag + ".example/" + std::to_string(i);
      mc.Profiles["p" + std::to_string(i)] = c;
    }
    return mc;
  };
  const core::MultiConfig a = bigConfig("a");
  const core::MultiConfig b = bigConfig("b");
  ASSERT_FALSE(core::SaveMultiConfig(*env_, a));
  const std::string textA = readFile("config.json");
  ASSERT_FALSE(core::SaveMultiConfig(*env_, b));
  const std::string textB = readFile("config.json");

  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) (void)core::SaveMultiConfig(*env_, i % 2 ? a : b);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string now = readFile("config.json");
    ASSERT_TRUE(now == textA || now == textB) << "round " << round << ": partial file of " << now.size() << " bytes";
    auto loaded = core::LoadMultiConfig(*env_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(loaded->Profiles.size(), 400u);
  }
}

// A link where the file goes: replaced in a shared folder, written at its
// target (the link kept) for the user's own files.
TEST_F(AtomicWriteTest, LinksAreReplacedOrWrittenAtTheirTargetAsAsked) {
  fs::create_directories(path("elsewhere"));
  struct Case {
    std::string name;
    std::string link;  // what the link holds
    validate::Links links;
    std::string written;  // where the data lands ("" = the failure below)
    std::string failure;
  } cases[] = {
      {"rel", "elsewhere/a", validate::Links::WriteTarget, "elsewhere/a", ""},
      {"abs", path("elsewhere/b"), validate::Links::WriteTarget, "elsewhere/b", ""},
      {"chain", "rel", validate::Links::WriteTarget, "elsewhere/a", ""},
      {"up", "../cfg/elsewhere/c", validate::Links::WriteTarget, "elsewhere/c", ""},
      {"shared", "elsewhere/d", validate::Links::Replace, "shared", ""},
      {"loop", "loop", validate::Links::WriteTarget, "", "resolve link " + path("loop") + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_symlink(c.link, path(c.name));
    base::Error err = validate::AtomicWrite(path(c.name), "data-" + c.name, 0600, c.links);
    if (!c.failure.empty()) {
      EXPECT_EQ(err.message(), c.failure);
      continue;
    }
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(readFile(c.written), "data-" + c.name);
    EXPECT_EQ(modeOf(path(c.written)), 0600u);
    EXPECT_EQ(fs::is_symlink(path(c.name)), c.links == validate::Links::WriteTarget);
  }
  EXPECT_FALSE(fs::exists(path("elsewhere/d")));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(path("elsewhere"))) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a", "b", "c"}));  // no temporaries beside the targets
}

}  // namespace

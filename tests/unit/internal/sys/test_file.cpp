#include "internal/sys/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/temp_config.h"

namespace base {
namespace {

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// ReadFile on another thread, so a read that blocks fails the test instead of
// hanging it.
Result<std::string> readWithin(const std::string& path, size_t max, std::chrono::seconds limit) {
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto fut = done->get_future();
  std::thread([done, path, max] { done->set_value(ReadFile(path, max)); }).detach();
  if (fut.wait_for(limit) != std::future_status::ready) return Fail(Error::New("ReadFile blocked"));
  return fut.get();
}

TEST(ReadFile, TakesRegularFilesWithinTheCapAndRefusesEverythingElse) {
  testsupport::TempDir dir;
  writeText(dir.Join("ten"), "0123456789");
  std::filesystem::create_symlink(dir.Join("ten"), dir.Join("link-to-ten"));
  std::filesystem::create_symlink("/dev/zero", dir.Join("zero"));
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Join("dir"));

  struct Case {
    std::string name;
    size_t max;
    std::string want;   // content, when err is empty
    std::string err;    // the error's message
  };
  const std::vector<Case> cases = {
      {"ten", 10, "0123456789", ""},
      {"link-to-ten", 10, "0123456789", ""},
      {"ten", 9, "", "read " + dir.Join("ten") + ": file too large (limit 9 bytes)"},
      {"zero", kMaxReadFileBytes, "", "open " + dir.Join("zero") + ": not a regular file"},
      {"fifo", kMaxReadFileBytes, "", "open " + dir.Join("fifo") + ": not a regular file"},
      {"dir", kMaxReadFileBytes, "", "read " + dir.Join("dir") + ": is a directory"},
      {"missing", kMaxReadFileBytes, "", "open " + dir.Join("missing") + ": no such file or directory"},
  };
  for (const auto& tc : cases) {
    auto got = readWithin(dir.Join(tc.name), tc.max, std::chrono::seconds(10));
    if (tc.err.empty()) {
      ASSERT_TRUE(got) << tc.name << ": " << got.error().message();
      EXPECT_EQ(*got, tc.want) << tc.name;
    } else {
      ASSERT_FALSE(got) << tc.name;
      EXPECT_EQ(got.error().message(), tc.err) << tc.name;
    }
  }
  EXPECT_TRUE(IsNotExist(ReadFile(dir.Join("missing")).error()));
}

// A child with its standard output closed: once the descriptors are
// reserved, a file it opens does not become descriptor 1 and writing to
// standard output fails instead of landing in that file.
TEST(ReserveStandardDescriptors, ClosedOutputStaysUnwritable) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("data");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(1);
    ReserveStandardDescriptors();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    const bool stoleOne = fd == 1;
    const bool writeFailed = ::write(1, "envelope", 8) < 0 && errno == EBADF;
    ::_exit(stoleOne ? 2 : writeFailed ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// A link planted where the program creates a file or a folder is never
// followed: the file it points to stays as it was, and nothing appears there.
TEST(CreateFile, NeverWritesThroughALink) {
  testsupport::TempDir dir;
  writeText(dir.Join("victim"), "precious");
  std::filesystem::create_directory(dir.Join("elsewhere"));
  std::filesystem::create_symlink(dir.Join("victim"), dir.Join("to-file"));
  std::filesystem::create_symlink(dir.Join("elsewhere/new"), dir.Join("dangling"));
  std::filesystem::create_symlink(dir.Join("elsewhere"), dir.Join("to-dir"));
  writeText(dir.Join("plain"), "old");

  struct Case {
    std::string name;
    CreateMode how;
    std::string err;  // "" when it creates
  } cases[] = {
      {"to-file", CreateMode::Truncate, "too many levels of symbolic links"},
      {"to-file", CreateMode::Exclusive, "file exists"},
      {"dangling", CreateMode::Truncate, "too many levels of symbolic links"},
      {"dangling", CreateMode::Exclusive, "file exists"},
      {"plain", CreateMode::Exclusive, "file exists"},
      {"plain", CreateMode::Truncate, ""},
      {"fresh", CreateMode::Exclusive, ""},
  };
  for (const Case& c : cases) {
    auto fd = CreateFile(dir.Join(c.name), 0640, c.how);
    if (c.err.empty()) {
      ASSERT_TRUE(fd) << c.name << ": " << fd.error().message();
      EXPECT_EQ(::write(*fd, "new", 3), 3);
      ::close(*fd);
      EXPECT_EQ(testsupport::ReadFile(dir.Join(c.name)), "new") << c.name;
    } else {
      ASSERT_FALSE(fd) << c.name;
      EXPECT_EQ(fd.error().message(), "open " + dir.Join(c.name) + ": " + c.err) << c.name;
    }
  }
  EXPECT_EQ(testsupport::ReadFile(dir.Join("victim")), "precious");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("elsewhere/new")));

  EXPECT_FALSE(MakeDir(dir.Join("elsewhere"), 0755));  // a folder already there is fine
  EXPECT_FALSE(MakeDir(dir.Join("made"), 0755));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Join("made")));
  Error e = MakeDir(dir.Join("to-dir"), 0755);
  EXPECT_EQ(e.message(), "mkdir " + dir.Join("to-dir") + ": file exists");
}

}  // namespace
}  // namespace base

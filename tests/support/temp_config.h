// A fresh configuration directory for one test, with an environment record
// that points at it (PLOVEX_CLI_CONFIG_DIR and HOME inside the temporary
// directory, a fake clock). Nothing of the process environment changes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "internal/base/clock.h"
#include "internal/core/env.h"

namespace testsupport {

// A directory under /tmp removed with its contents on destruction.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/plovex-test-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline unsigned ModeOf(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

}  // namespace testsupport

class TempConfigDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.Path();
    dir_ = root_ + "/cfg";
    vars_ = {{"PLOVEX_CLI_CONFIG_DIR", dir_}, {"HOME", root_ + "/home"}};
    rebuild();
  }

  // Sets a variable of the test's environment record (rebuilding it).
  void setVar(const std::string& name, const std::string& value) {
    vars_[name] = value;
    rebuild();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void writeFile(const std::string& name, const std::string& text) { testsupport::WriteFile(path(name), text); }
  std::string readFile(const std::string& name) const { return testsupport::ReadFile(path(name)); }
  static unsigned modeOf(const std::string& p) { return testsupport::ModeOf(p); }

  testsupport::TempDir tmp_;
  std::string root_;
  std::string dir_;
  std::map<std::string, std::string> vars_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<core::Env> env_;

 private:
  void rebuild() { env_ = core::NewTestEnv(vars_, clock_); }
};

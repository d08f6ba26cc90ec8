// A fresh configuration directory for one test: PLOVEX_CLI_CONFIG_DIR points
// at a new temporary directory, restored and removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

class TempConfigDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/plovex-core-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/cfg";
    if (const char* old = std::getenv("PLOVEX_CLI_CONFIG_DIR")) savedEnv_ = old;
    ::setenv("PLOVEX_CLI_CONFIG_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (savedEnv_) {
      ::setenv("PLOVEX_CLI_CONFIG_DIR", savedEnv_->c_str(), 1);
    } else {
      ::unsetenv("PLOVEX_CLI_CONFIG_DIR");
    }
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void writeFile(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_);
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static unsigned modeOf(const std::string& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0xffff;
    return st.st_mode & 07777;
  }

  std::string root_;
  std::string dir_;
  std::optional<std::string> savedEnv_;
};

// The real-browser suite's fixture: one plovex-emulator with `--bridge
// --browser chromium` for the whole suite (Chromium starts once), a profile
// signed in with the emulator's demo key, and plovex-cli runs against it.
// Without Chromium or the backend's library the suite is skipped, except in
// CI (CI=true), where that is a failure.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "internal/json/json.h"
#include "internal/sys/process.h"

namespace browser {

class BrowserE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // The environment that points plovex-cli at the emulator.
  static std::map<std::string, std::optional<std::string>> cliEnv();
  // Runs plovex-cli against the emulator's bridge with the demo profile.
  static e2e::RunResult cli(const std::vector<std::string>& args);
  // The "data" of the success envelope on standard output (fails the test
  // when the run failed or printed something else).
  static base::Json data(const e2e::RunResult& r);
  // The shop's address followed by `path`.
  static std::string shop(const std::string& path) { return shopURL_ + path; }
  static std::string configDir() { return dir_->Join("config"); }
  static std::string workDir() { return dir_->Path(); }

 private:
  static inline std::unique_ptr<e2e::TempDir> dir_;
  static inline std::unique_ptr<base::process::Process> emulator_;
  static inline std::string platformURL_, bridgeURL_, shopURL_, skipReason_;
};

// Width and height of a PNG file; {0, 0} when the file is not a PNG.
std::pair<unsigned, unsigned> PngSize(const std::string& path);

}  // namespace browser

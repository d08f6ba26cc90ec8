// The real-browser suite's fixture: one plovex-emulator with `--bridge
// --browser chromium` for the whole suite (Chromium starts once), a profile
// signed in with the emulator's demo key, and plovex-cli runs against it.
// Without Chromium or the backend's library the suite is skipped, except in
// CI (CI=true), where that is a failure.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/tiny_http.h"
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
  // The HOME the emulator runs with.
  static std::string homeDir() { return dir_->Join("home"); }

  // Serves `body` at `path` on the suite's own page server (127.0.0.1) and
  // returns its address; the same page is at CrossOrigin(address) under
  // another site ("localhost"), which Chromium puts in a process of its own.
  static std::string Page(const std::string& path, const std::string& body,
                          const std::string& contentType = "text/html; charset=utf-8");
  static std::string CrossOrigin(const std::string& url);
  // `kevra invoke TOOL --args ARGS`: the whole bridge answer's data, errors included.
  static e2e::RunResult invoke(const std::string& tool, const base::Json& args);
  // The emulator's process id, and its browser backend's (0 when not found).
  static int emulatorPid();
  static int backendPid();

 private:
  static inline std::unique_ptr<e2e::TempDir> dir_;
  static inline std::unique_ptr<base::process::Process> emulator_;
  static inline std::string platformURL_, bridgeURL_, shopURL_, skipReason_;
  static inline std::unique_ptr<fakes::TinyHttpServer> pages_;
  static inline std::mutex pagesMu_;
  static inline std::map<std::string, std::pair<std::string, std::string>> pageBodies_;
};

// Width and height of a PNG file; {0, 0} when the file is not a PNG.
std::pair<unsigned, unsigned> PngSize(const std::string& path);

// Processes whose parent is `parent` and whose command line holds `word`.
std::vector<int> ChildrenWith(int parent, const std::string& word);
// Processes below `ancestor` (at any depth) whose command line holds `word`.
std::vector<int> DescendantsWith(int ancestor, const std::string& word);
// Whether process `pid` is still there (a zombie counts as gone).
bool Alive(int pid);
// The command line of `pid`, arguments joined by blanks ("" when gone).
std::string CommandLine(int pid);
// The TCP ports process `pid` listens on.
std::vector<int> ListeningPorts(int pid);
// Resident memory of `pid` in kB (0 when unknown).
long ResidentKB(int pid);

// A page that holds its answer until the test ends, and says when asked.
struct HeldPage {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;
  fakes::TinyHttpServer server{[this](const fakes::HttpRequest&) {
    {
      std::lock_guard<std::mutex> lk(mu);
      asked = true;
    }
    cv.notify_all();
    return fakes::HttpResponse{.body = "<p>late</p>", .contentType = "text/html", .delay = std::chrono::minutes(5)};
  }};
  bool waitAsked() {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return asked; });
  }
};

// The ref the snapshot gives the element with this role and name ("" when none).
std::string RefOf(const base::Json& snapshot, const std::string& role, const std::string& name);

}  // namespace browser

#include "browser/browser_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace browser {
namespace {

bool inCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Reads the emulator's start lines until it has printed the three addresses
// (or ended, or 60 s have passed: Chromium itself starts on the first store).
std::string readAddresses(int fd, std::string& platform, std::string& bridge, std::string& shop) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (platform.empty() || bridge.empty() || shop.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "the emulator did not start in time; it printed: " + out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return "the emulator ended; it printed: " + out;
    out.append(buf, static_cast<size_t>(n));
    auto after = [&](const std::string& prefix) -> std::string {
      size_t at = out.find(prefix);
      if (at == std::string::npos) return "";
      size_t end = out.find('\n', at);
      return end == std::string::npos ? "" : out.substr(at + prefix.size(), end - at - prefix.size());
    };
    platform = after("plovex-emulator listening on ");
    bridge = after("plovex-emulator bridge listening on ");
    shop = after("plovex-emulator shop (headless chromium) at ");
  }
  return "";
}

}  // namespace

void BrowserE2E::SetUpTestSuite() {
  const std::string backend = std::string(PLOVEX_SOURCE_DIR) + "/emulator/browser";
  if (::access("/usr/bin/chromium", X_OK) != 0) {
    skipReason_ = "Chromium is not installed (apt-get install chromium)";
  } else if (!std::filesystem::exists(backend + "/node_modules/puppeteer-core")) {
    skipReason_ = "the browser backend's library is not installed (npm install in emulator/browser)";
  }
  if (!skipReason_.empty()) return;
  dir_ = std::make_unique<e2e::TempDir>();
  namespace proc = base::process;
  auto started = proc::Spawn({.argv = {PLOVEX_EMULATOR_BINARY, "--port", "0", "--bridge", "--bridge-port", "0",
                                       "--browser", "chromium", "--write-profile", configDir()},
                              .in = proc::Stdio::Null(),
                              .out = proc::Stdio::Pipe(),
                              .err = proc::Stdio::Inherit()});
  if (!started) {
    skipReason_ = "cannot start the emulator: " + started.error().message();
    return;
  }
  emulator_ = std::move(*started);
  std::string failed = readAddresses(emulator_->StdoutFd(), platformURL_, bridgeURL_, shopURL_);
  if (!failed.empty()) skipReason_ = failed;
}

void BrowserE2E::TearDownTestSuite() {
  if (emulator_) {
    (void)emulator_->Kill(SIGTERM);
    (void)emulator_->Wait();
    emulator_.reset();
  }
  dir_.reset();
}

void BrowserE2E::SetUp() {
  if (skipReason_.empty()) return;
  if (inCI() || emulator_) FAIL() << skipReason_;
  GTEST_SKIP() << skipReason_;
}

std::map<std::string, std::optional<std::string>> BrowserE2E::cliEnv() {
  return {{"PLOVEX_CLI_TEST_ENV", R"({"serverURL":")" + platformURL_ + R"(","openPlatformURL":")" + platformURL_ +
                                      R"(","bridgeURL":")" + bridgeURL_ + R"("})"}};
}

e2e::RunResult BrowserE2E::cli(const std::vector<std::string>& args) {
  // The program's own 30 s request limit bounds every call; this cap only
  // keeps a hung run from holding the suite.
  return e2e::RunCli(args, {.Env = cliEnv(),
                            .ConfigDir = configDir(),
                            .Timeout = std::chrono::seconds(45)});
}

base::Json BrowserE2E::data(const e2e::RunResult& r) {
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  auto env = base::ParseJson(r.Stdout);
  if (!env || !env->is_object() || !env->contains("data")) {
    ADD_FAILURE() << "not an envelope: " << r.Stdout << r.Stderr;
    return nullptr;
  }
  EXPECT_EQ(env->value("ok", false), true);
  return (*env)["data"];
}

std::pair<unsigned, unsigned> PngSize(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  unsigned char h[24] = {};
  if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return {0, 0};
  const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!std::equal(sig, sig + 8, h) || std::string(reinterpret_cast<char*>(h + 12), 4) != "IHDR") return {0, 0};
  auto be = [&](int at) { return (unsigned{h[at]} << 24) | (unsigned{h[at + 1]} << 16) | (unsigned{h[at + 2]} << 8) | h[at + 3]; };
  return {be(16), be(20)};
}

}  // namespace browser

#include "browser/browser_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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
  pages_ = std::make_unique<fakes::TinyHttpServer>([](const fakes::HttpRequest& req) {
    std::lock_guard<std::mutex> lk(pagesMu_);
    auto it = pageBodies_.find(req.path);
    if (it == pageBodies_.end()) return fakes::HttpResponse{.status = 404, .body = "no such page", .contentType = "text/plain"};
    return fakes::HttpResponse{.body = it->second.first, .contentType = it->second.second};
  });
  if (base::Error e = pages_->Start()) {
    skipReason_ = "cannot start the page server: " + e.message();
    return;
  }
  namespace proc = base::process;
  // A home of its own, to see that nothing is written there.
  std::filesystem::create_directories(homeDir());
  std::vector<std::string> env = proc::Environ();
  proc::SetEnv(env, "HOME", homeDir());
  auto started = proc::Spawn({.argv = {PLOVEX_EMULATOR_BINARY, "--port", "0", "--bridge", "--bridge-port", "0",
                                       "--browser", "chromium", "--write-profile", configDir()},
                              .env = env,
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
  if (pages_) pages_->Stop();
  pages_.reset();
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

std::string BrowserE2E::Page(const std::string& path, const std::string& body, const std::string& contentType) {
  std::lock_guard<std::mutex> lk(pagesMu_);
  pageBodies_[path] = {body, contentType};
  return "http://127.0.0.1:" + std::to_string(pages_->Port()) + path;
}

std::string BrowserE2E::CrossOrigin(const std::string& url) {
  std::string out = url;
  if (size_t at = out.find("127.0.0.1"); at != std::string::npos) out.replace(at, 9, "localhost");
  return out;
}

e2e::RunResult BrowserE2E::invoke(const std::string& tool, const base::Json& args) {
  return cli({"kevra", "invoke", tool, "--args", args.dump()});
}

int BrowserE2E::emulatorPid() { return emulator_ ? emulator_->Pid() : 0; }

int BrowserE2E::backendPid() {
  auto found = ChildrenWith(emulatorPid(), "backend.mjs");
  return found.empty() ? 0 : found.front();
}

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<int> allPids() {
  std::vector<int> out;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      if (int pid = std::atoi(e->d_name); pid > 0) out.push_back(pid);
    }
    ::closedir(d);
  }
  return out;
}

// Field `n` (1-based) of /proc/PID/stat, counted after the command name.
std::string statField(int pid, int n) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat.substr(close + 2));
  std::string f;
  for (int i = 3; i <= n && rest >> f; ++i) {
  }
  return f;
}

}  // namespace

std::string CommandLine(int pid) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (char& c : raw) {
    if (c == '\0') c = ' ';
  }
  return raw;
}

std::vector<int> ChildrenWith(int parent, const std::string& word) {
  std::vector<int> out;
  for (int pid : allPids()) {
    if (std::atoi(statField(pid, 4).c_str()) == parent && CommandLine(pid).find(word) != std::string::npos) {
      out.push_back(pid);
    }
  }
  return out;
}

std::vector<int> DescendantsWith(int ancestor, const std::string& word) {
  std::vector<int> out;
  for (int pid : allPids()) {
    for (int up = pid, hops = 0; up > 1 && hops < 16; ++hops) {
      up = std::atoi(statField(up, 4).c_str());
      if (up == ancestor) {
        if (CommandLine(pid).find(word) != std::string::npos) out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

bool Alive(int pid) {
  std::string state = statField(pid, 3);
  return !state.empty() && state != "Z";
}

std::vector<int> ListeningPorts(int pid) {
  std::set<std::string> inodes;
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(fdDir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char link[256];
      ssize_t n = ::readlink((fdDir + "/" + e->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      std::string target(link, static_cast<size_t>(n));
      if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    ::closedir(d);
  }
  std::vector<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readFile(table));
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (st == "0A" && inodes.contains(inode)) {
        ports.push_back(static_cast<int>(std::strtol(local.substr(local.find(':') + 1).c_str(), nullptr, 16)));
      }
    }
  }
  return ports;
}

long ResidentKB(int pid) {
  std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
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

std::string RefOf(const base::Json& snapshot, const std::string& role, const std::string& name) {
  for (const auto& e : snapshot.value("elements", base::Json::array())) {
    if (e.value("role", "") == role && e.value("name", "") == name) return e.value("ref", "");
  }
  return "";
}

}  // namespace browser

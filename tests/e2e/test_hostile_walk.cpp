// The whole command tree against a hostile peer of every outside service
// (fakes/hostile_peer.h). The leaves and their flags are read from the
// program's own help pages, so a new command is walked without anyone listing
// it. Each leaf runs with the flags it requires (a plausible value each) in
// every output format it offers, against a peer answering hostile values, one
// refusing with hostile messages and one answering slowly or never; leaves
// that can run on a terminal run once through the hostile relay too. Every
// run must: end within its limit; not abort or report a sanitizer finding;
// print no configured secret; keep every human line free of raw control
// characters other than newline and tab; and keep its JSON valid.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"
#include "fakes/hostile_peer.h"

namespace e2e {
namespace {

using fakes::HostileMode;
using fakes::HostilePeer;

// Every secret the runs are configured with holds this text; the peer's
// issued key does too.
constexpr const char* kSecretMark = "S3cr3t";
constexpr const char* kBrokerURL = "mqtt://walker:broker-S3cr3t-pw@127.0.0.1:1";
constexpr const char* kTerminal = "WALK-TERMINAL-1";

// Commands that serve until they are stopped: they run for a while and are
// then stopped; everything else must end by itself.
const std::set<std::string> kServeUntilStopped = {"daemon"};
constexpr std::chrono::seconds kServeFor{4};

// Limits of one run: without stalls nothing waits on a peer for long; a
// stalling peer may hold a call up to the longest own limit of a client (the
// bridge's 30 s), plus room for a loaded machine and the sanitizers.
constexpr std::chrono::seconds kLimit{25};
constexpr std::chrono::seconds kStallLimit{50};

// The clock runs this many times faster (request limits, polls, waits).
constexpr int kTimeScale = 10;

struct Leaf {
  std::vector<std::string> path;  // {"account", "auth-add"}
  std::vector<std::string> args;  // required flags and positional arguments
  std::vector<std::string> formats;  // --format values besides the default
  bool tree = false;      // offers --tree
  bool terminal = false;  // offers --terminal
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines of a help section ("Flags:") up to the next blank line.
std::vector<std::string> section(const std::vector<std::string>& help, const std::string& title) {
  std::vector<std::string> out;
  auto it = std::find(help.begin(), help.end(), title);
  if (it == help.end()) return out;
  for (++it; it != help.end() && !it->empty(); ++it) out.push_back(*it);
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// A value for a positional argument named in a usage line.
std::string positional(const std::string& name) { return name == "<path>" ? "/walk/list" : "1"; }

// Reads one help page into the leaf, or the names of the subcommands.
void readHelp(const std::vector<std::string>& path, const std::string& text, std::vector<std::string>& subcommands,
              std::optional<Leaf>& leaf) {
  const auto help = lines(text);
  for (const auto& l : section(help, "Available Commands:")) {
    std::istringstream words(l);
    std::string name;
    if (words >> name) subcommands.push_back(name);
  }
  const std::string prefix = joined(path);
  std::optional<std::string> usage;
  for (const auto& l : section(help, "Usage:")) {
    std::string u = l.substr(l.find_first_not_of(' '));
    if (!u.ends_with("[command]")) usage = u;
  }
  if (!usage) return;
  Leaf lf;
  lf.path = path;
  std::istringstream words(usage->substr(std::string("plovex-cli").size() + (prefix.empty() ? 0 : prefix.size() + 1)));
  for (std::string w; words >> w;) {
    if (w.starts_with("<")) lf.args.push_back(positional(w));
  }
  static const std::regex flagLine(R"(^\s+(?:-\w, )?--([a-z0-9-]+)(\[=\w+\])?(?: (\w+))?\s{2,}(.*)$)");
  std::vector<std::string> flags = section(help, "Flags:");
  for (const auto& l : section(help, "Global Flags:")) flags.push_back(l);
  for (const auto& l : flags) {
    std::smatch m;
    if (!std::regex_match(l, m, flagLine)) continue;
    const std::string name = m[1], type = m[3], desc = m[4];
    if (name == "terminal") lf.terminal = true;
    if (name == "tree" && type.empty()) lf.tree = true;
    if (name == "format") {
      const std::string mark = "输出格式: ";
      if (size_t at = desc.find(mark); at != std::string::npos) {
        std::string list = desc.substr(at + mark.size());
        list = list.substr(0, list.find(' '));
        std::istringstream names(list);
        for (std::string f; std::getline(names, f, '|');) {
          if (f != "json") lf.formats.push_back(f);
        }
      }
    }
    if (desc.find("(必填)") == std::string::npos) continue;
    lf.args.push_back("--" + name);
    if (!type.empty()) lf.args.push_back("1");
  }
  leaf = std::move(lf);
}

// Calls f(0) ... f(n-1) on `workers` threads. Runs of the program that wait
// cost no processor time, so many at once keep the walk short.
void parallelFor(size_t n, unsigned workers, const std::function<void(size_t)>& f) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < n;) f(i);
    });
  }
  for (auto& t : pool) t.join();
}
constexpr unsigned kWorkers = 12;

// Every runnable command of the tree, from the root's help down, one level
// of the tree at a time.
std::vector<Leaf> commandTree() {
  std::vector<Leaf> leaves;
  std::vector<std::vector<std::string>> level = {{}};
  while (!level.empty()) {
    std::vector<RunResult> helps(level.size());
    parallelFor(level.size(), kWorkers, [&](size_t i) {
      auto args = level[i];
      args.push_back("--help");
      helps[i] = RunCli(args);
    });
    std::vector<std::vector<std::string>> below;
    for (size_t i = 0; i < level.size(); ++i) {
      EXPECT_EQ(helps[i].ExitCode, 0) << joined(level[i]) << " --help: " << helps[i].Stderr;
      std::vector<std::string> subs;
      std::optional<Leaf> leaf;
      readHelp(level[i], helps[i].Stdout, subs, leaf);
      if (leaf && !level[i].empty()) leaves.push_back(std::move(*leaf));
      for (const auto& s : subs) {
        below.push_back(level[i]);
        below.back().push_back(s);
      }
    }
    level = std::move(below);
  }
  return leaves;
}

struct WalkRun {
  const Leaf* leaf;
  HostileMode mode;
  std::vector<std::string> extra;  // the format, --tree or --terminal
  bool exactData = false;          // CSV or a relayed run piped on: standard output is exact data
};

const char* modeName(HostileMode m) {
  switch (m) {
    case HostileMode::Values: return "values";
    case HostileMode::Refusals: return "refusals";
    default: return "stalls";
  }
}

// The first raw control character of a human line: C0 but tab, DEL, or a C1
// control in UTF-8 (U+0080-U+009F). npos when there is none.
size_t rawControl(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return i;
    if (c == 0xC2 && i + 1 < line.size()) {
      const auto n = static_cast<unsigned char>(line[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return i;
    }
  }
  return std::string_view::npos;
}

std::string excerpt(std::string_view s, size_t at) {
  size_t from = at > 40 ? at - 40 : 0;
  std::string out;
  for (unsigned char c : s.substr(from, 100)) {
    if (c < 0x20 || c == 0x7F || c >= 0x80) {
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// JSON values one after another (indented documents, jq results, JSON-RPC lines).
bool jsonSequence(const std::string& text, std::string& why) {
  std::istringstream in(text);
  while (true) {
    in >> std::ws;
    if (in.peek() == std::char_traits<char>::eof()) return true;
    try {
      nlohmann::json v;
      in >> v;
    } catch (const std::exception& e) {
      why = e.what();
      return false;
    }
  }
}

// How a stream is read.
enum class Shape {
  Output,        // JSON when it reads as JSON (a table's fallback may be a bare text), else human lines
  JsonOutput,    // JSON or nothing
  ErrorStream,   // human lines, then from the first line opening a JSON value an error envelope
};

void checkStream(const std::string& name, const std::string& text, Shape shape, std::vector<std::string>& faults) {
  size_t json = std::string::npos;
  const size_t first = text.find_first_not_of(" \n");
  std::string why;
  if (shape == Shape::Output && first != std::string::npos && jsonSequence(text, why)) return;
  if (shape == Shape::Output || shape == Shape::JsonOutput) {
    if (first != std::string::npos && (text[first] == '{' || text[first] == '[')) json = first;
    if (shape == Shape::JsonOutput && first != std::string::npos && json == std::string::npos) {
      faults.push_back(name + " is not JSON: " + excerpt(text, first));
    }
  } else if (shape == Shape::ErrorStream) {
    for (size_t at = 0; at < text.size();) {
      if (text[at] == '{' || text[at] == '[') {
        json = at;
        break;
      }
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  const std::string human = text.substr(0, json);
  for (size_t at = 0; at < human.size();) {
    size_t end = human.find('\n', at);
    if (end == std::string::npos) end = human.size();
    std::string_view line(human.data() + at, end - at);
    if (size_t c = rawControl(line); c != std::string_view::npos) {
      faults.push_back(name + ": raw control character in a human line: " + excerpt(line, c));
      break;
    }
    at = end + 1;
  }
  if (json != std::string::npos) {
    if (!jsonSequence(text.substr(json), why)) faults.push_back(name + ": invalid JSON (" + why + ")");
  }
}

struct Outcome {
  std::string command;
  std::vector<std::string> faults;
  std::chrono::milliseconds took{0};
};

std::string testEnv(const HostilePeer& p) {
  nlohmann::json env = {
      {"serverURL", p.PlatformURL()},
      {"openPlatformURL", p.PlatformURL()},
      {"relayURL", p.RelayURL()},
      {"brokerURL", kBrokerURL},
      {"bridgeURL", p.BridgeURL()},
      {"loginStateURL", p.LoginStateURL()},
      {"releaseManifestURL", p.ManifestURL()},
      {"skillsBaseURL", p.StoreURL()},
      {"telemetryURL", p.TelemetryURL()},
      {"timeScale", kTimeScale},
  };
  return env.dump();
}

Outcome runOne(const WalkRun& run, const HostilePeer& peer, int index) {
  TempDir dir;
  const std::string home = dir.Join("home");
  std::filesystem::create_directories(home);
  const std::string apiKey = "walk-" + std::to_string(index) + "-" + kSecretMark + "-apikey";
  {
    nlohmann::ordered_json profile = {{"apiKey", apiKey},          {"companyId", "10001"},
                                      {"userId", "30001"},         {"isBoss", true},
                                      {"serverUrl", peer.PlatformURL()}, {"relayUrl", peer.RelayURL()}};
    nlohmann::ordered_json cfg = {{"currentProfile", "default"}, {"profiles", {{"default", profile}}}};
    std::ofstream(dir.Join("config.json")) << cfg.dump(2);
    std::filesystem::permissions(dir.Join("config.json"), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
  }
  std::vector<std::string> args = run.leaf->path;
  args.insert(args.end(), run.leaf->args.begin(), run.leaf->args.end());
  args.insert(args.end(), run.extra.begin(), run.extra.end());

  const bool serves = kServeUntilStopped.contains(joined(run.leaf->path));
  RunOptions o;
  o.ConfigDir = dir.Path();
  o.Cwd = home;
  o.Env = {{"PLOVEX_CLI_TEST_ENV", testEnv(peer)},
           {"PLOVEX_CLI_NO_UPDATE_CHECK", std::nullopt},
           {"HOME", home},
           {"XDG_CONFIG_HOME", home + "/.config"},
           {"XDG_DATA_HOME", home + "/.local/share"},
           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  o.Timeout = serves ? std::chrono::milliseconds(kServeFor)
                     : std::chrono::milliseconds(run.mode == HostileMode::Stalls ? kStallLimit : kLimit);

  Outcome out;
  out.command = std::string(modeName(run.mode)) + ": plovex-cli " + joined(args);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = RunCli(args, o);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  if (r.ExitCode == -1 && !serves) {
    out.faults.push_back("did not end within " + std::to_string(o.Timeout.count()) + " ms");
  }
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    if (r.ExitCode == 128 + sig) out.faults.push_back("ended by signal " + std::to_string(sig));
  }
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "terminate called"}) {
    if (r.Stderr.find(report) != std::string::npos) out.faults.push_back(std::string("reported: ") + report);
  }
  for (const auto& [name, text] : {std::pair{"stdout", &r.Stdout}, std::pair{"stderr", &r.Stderr}}) {
    if (size_t at = text->find(kSecretMark); at != std::string::npos) {
      out.faults.push_back(std::string(name) + " shows a secret: " + excerpt(*text, at));
    }
  }
  // A JSON run of a command that offers formats prints JSON alone; the
  // remote command's output piped on and CSV are exact data.
  const bool formatted = !run.leaf->formats.empty() && run.extra.empty();
  if (!run.exactData) {
    checkStream("stdout", r.Stdout, formatted ? Shape::JsonOutput : Shape::Output,
                out.faults);
  }
  checkStream("stderr", r.Stderr, Shape::ErrorStream, out.faults);
  return out;
}

std::vector<WalkRun> plan(const std::vector<Leaf>& leaves) {
  std::vector<WalkRun> runs;
  for (const Leaf& l : leaves) {
    runs.push_back({&l, HostileMode::Values, {}});
    for (const auto& f : l.formats) runs.push_back({&l, HostileMode::Values, {"--format", f}, f == "csv"});
    if (l.tree) runs.push_back({&l, HostileMode::Values, {"--tree"}});
    // Piped on, a remote command's standard output is data and stays exact
    // (on a terminal it is shown escaped); its standard error is checked.
    if (l.terminal) runs.push_back({&l, HostileMode::Values, {std::string("--terminal=") + kTerminal}, true});
    runs.push_back({&l, HostileMode::Refusals, {}});
    runs.push_back({&l, HostileMode::Stalls, {}});
  }
  return runs;
}

// Walks every run of one peer's mode (the three modes are three tests, so
// each stays well inside the per-test limit, under the sanitizers too).
void walk(HostileMode mode, const char* name) {
  HostilePeer peer(mode);
  ASSERT_FALSE(peer.StartError()) << peer.StartError().message();

  const auto start = std::chrono::steady_clock::now();
  const std::vector<Leaf> leaves = commandTree();
  // The tree is read, not listed: a reader that found (nearly) nothing is broken.
  ASSERT_GT(leaves.size(), 40u);
  std::vector<WalkRun> runs;
  for (const WalkRun& r : plan(leaves)) {
    if (r.mode == mode) runs.push_back(r);
  }

  std::vector<Outcome> outcomes(runs.size());
  parallelFor(runs.size(), kWorkers, [&](size_t i) { outcomes[i] = runOne(runs[i], peer, static_cast<int>(i)); });
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);

  size_t failed = 0;
  std::chrono::milliseconds longest{0};
  std::string slowest;
  for (const Outcome& o : outcomes) {
    if (o.took > longest) {
      longest = o.took;
      slowest = o.command;
    }
    if (o.faults.empty()) continue;
    ++failed;
    std::string all;
    for (const auto& f : o.faults) all += "\n    " + f;
    ADD_FAILURE() << o.command << all;
  }
  std::printf("hostile walk (%s): %zu leaves, %zu runs, %zu with faults, %lld s; slowest %lld ms: %s\n", name,
              leaves.size(), runs.size(), failed, static_cast<long long>(took.count()),
              static_cast<long long>(longest.count()), slowest.c_str());
}

TEST(HostileWalk, HostileValuesInEveryLeafAndFormat) { walk(HostileMode::Values, "values"); }
TEST(HostileWalk, RefusalsQuotingHostileText) { walk(HostileMode::Refusals, "refusals"); }
TEST(HostileWalk, AnswersLateOrNever) { walk(HostileMode::Stalls, "stalls"); }

}  // namespace
}  // namespace e2e

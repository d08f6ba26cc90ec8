// What users see for --help, for every command: each command's help text is
// compared with its snapshot under tests/e2e/golden/help/ (one file per
// command, named by its path: "plovex-cli.txt", "plovex-cli_staff_list.txt").
//
// The commands are found by walking "Available Commands:" from the root, so
// a new command without a snapshot and a snapshot without a command both
// fail. To write the snapshots again after a deliberate change, run
//   PLOVEX_UPDATE_GOLDEN=1 ./build/e2e_tests --gtest_filter='HelpGolden.*'
// and review the difference with git.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(PLOVEX_SOURCE_DIR) / "tests/e2e/golden/help";

// The names listed under "Available Commands:" (and "Additional Commands:").
std::vector<std::string> subcommands(const std::string& help) {
  std::vector<std::string> out;
  std::istringstream in(help);
  std::string line;
  bool inList = false;
  while (std::getline(in, line)) {
    if (line == "Available Commands:" || line == "Additional Commands:") {
      inList = true;
      continue;
    }
    if (!inList) continue;
    if (line.size() < 3 || line.rfind("  ", 0) != 0 || line[2] == ' ') {
      inList = false;
      continue;
    }
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    if (name != "help") out.push_back(name);
  }
  return out;
}

std::string fileName(const std::vector<std::string>& path) {
  std::string name = "plovex-cli";
  for (const auto& p : path) name += "_" + p;
  return name + ".txt";
}

TEST(HelpGolden, EveryCommandsHelpMatchesItsSnapshot) {
  const char* update = ::getenv("PLOVEX_UPDATE_GOLDEN");
  const bool updating = update != nullptr && std::string(update) == "1";
  if (updating) fs::create_directories(kGoldenDir);

  TempDir config;
  RunOptions opts;
  opts.ConfigDir = config.Path();
  std::set<std::string> seen;
  std::vector<std::vector<std::string>> queue = {{}};
  while (!queue.empty()) {
    std::vector<std::string> path = queue.back();
    queue.pop_back();
    std::vector<std::string> args = path;
    args.push_back("--help");
    RunResult r = RunCli(args, opts);
    const std::string name = fileName(path);
    EXPECT_EQ(r.ExitCode, 0) << name << ": " << r.Stderr;
    EXPECT_EQ(r.Stderr, "") << name;
    seen.insert(name);
    if (updating) {
      std::ofstream(kGoldenDir / name, std::ios::binary | std::ios::trunc) << r.Stdout;
    } else if (!fs::exists(kGoldenDir / name)) {
      ADD_FAILURE() << "no snapshot " << name << " (write it with PLOVEX_UPDATE_GOLDEN=1)";
    } else {
      EXPECT_EQ(r.Stdout, ReadText(kGoldenDir / name)) << name << " differs from its snapshot";
    }
    for (const auto& sub : subcommands(r.Stdout)) {
      auto next = path;
      next.push_back(sub);
      queue.push_back(std::move(next));
    }
  }
  EXPECT_GT(seen.size(), 20u);  // the walk found the command tree

  for (const auto& entry : fs::directory_iterator(kGoldenDir)) {
    const std::string name = entry.path().filename().string();
    if (seen.count(name) == 0) {
      if (updating) {
        fs::remove(entry.path());
      } else {
        ADD_FAILURE() << "snapshot " << name << " belongs to no command";
      }
    }
  }
}

}  // namespace
}  // namespace e2e

/*
 * Prepares the command line that is run on another terminal and limits which commands may go
 * there. BuildRemoteArgv first tries the process's raw arguments, joined by NormalizeArgs and
 * cleaned by StripTerminalFlags; if they do not begin with a relayable word, it rebuilds the line
 * from the parsed command, starting with commandPath. Both ways pass through
 * ValidateInstructionArgv, which tests only the first word.
 */
#include "internal/relay/argv.h"

#include <algorithm>
#include <array>

#include "internal/cmdutil/command.h"
#include "internal/output/errors.h"

namespace relay {
namespace {

// The message in ValidateInstructionArgv repeats this list by hand, so a change here needs one
// there.
constexpr std::array<std::string_view, 5> kRelayable = {"kevra", "store", "page", "automation", "utility"};

bool isTerminalFlag(const std::string& a) { return a == "--terminal" || a == "-T"; }
// An element that can be the code of a preceding --terminal.
bool isValueWord(const std::string& a) { return a.empty() || a.front() != '-'; }

}  // namespace

bool IsRelayable(std::string_view word) {
  return std::find(kRelayable.begin(), kRelayable.end(), word) != kRelayable.end();
}

std::vector<std::string> NormalizeArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // The bound is tested before args[i + 1] is read; a trailing --terminal is copied as it
    // stands.
    if (isTerminalFlag(args[i]) && i + 1 < args.size() && isValueWord(args[i + 1])) {
      out.push_back("--terminal=" + args[i + 1]);
      ++i;
      continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

std::vector<std::string> StripTerminalFlags(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (isTerminalFlag(args[i])) {
      // The flag's code goes with it: "-T abc page" leaves "page", while "-T --json" leaves
      // "--json".
      if (i + 1 < args.size() && isValueWord(args[i + 1])) ++i;
      continue;
    }
    if (args[i].starts_with("--terminal=")) continue;
    out.push_back(args[i]);
  }
  return out;
}

base::Error ValidateInstructionArgv(const std::vector<std::string>& argv) {
  if (argv.empty()) return output::ErrValidation("Instruction argv 不能为空");
  if (!IsRelayable(argv.front())) {
    return output::ErrValidation("Instruction 仅允许 Kevra 面子命令（kevra/store/page/automation/utility），收到 %q",
                                 argv.front());
  }
  return {};
}

std::vector<std::string> commandPath(const cmdutil::Command& cmd) {
  std::vector<std::string> names;
  // Climbs from the command to the root, so the names come out leaf first and are reversed below.
  for (const cmdutil::Command* c = &cmd; c != nullptr; c = c->Parent()) {
    std::string name = c->Name();
    if (name.empty() || name == "plovex-cli") continue;
    names.push_back(std::move(name));
  }
  std::reverse(names.begin(), names.end());
  return names;
}

base::Result<std::vector<std::string>> BuildRemoteArgv(const cmdutil::Command& cmd,
                                                       const std::vector<std::string>& processArgs) {
  if (!processArgs.empty()) {
    std::vector<std::string> own = StripTerminalFlags(NormalizeArgs(processArgs));
    // A flag ahead of the command, as in "--json page", makes the first word not relayable and
    // leads to the rebuild below.
    if (!own.empty() && IsRelayable(own.front()) && !ValidateInstructionArgv(own)) return own;
  }

  std::vector<std::string> argv = commandPath(cmd);
  argv.insert(argv.end(), cmd.Args().begin(), cmd.Args().end());
  std::vector<cmdutil::Flag*> set;
  for (cmdutil::Flag* fl : cmd.AllFlags()) {
    if (fl->Changed() && fl->Name() != "terminal") set.push_back(fl);
  }
  // Sorting makes the line independent of the order in which AllFlags lists the flags.
  std::sort(set.begin(), set.end(), [](const cmdutil::Flag* a, const cmdutil::Flag* b) { return a->Name() < b->Name(); });
  for (const cmdutil::Flag* fl : set) {
    if (fl->Type() == cmdutil::FlagType::Bool) {
      argv.push_back(fl->Text() == "true" ? "--" + fl->Name() : "--" + fl->Name() + "=false");
      continue;
    }
    argv.push_back("--" + fl->Name());
    argv.push_back(fl->Text());
  }
  argv = StripTerminalFlags(argv);
  if (base::Error e = ValidateInstructionArgv(argv)) return base::Fail(e);
  return argv;
}

}  // namespace relay

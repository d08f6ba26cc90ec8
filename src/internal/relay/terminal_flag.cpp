/*
 * Decides whether a command runs here or on a remote terminal. The flag is attached to a command,
 * looked up through its ancestors and resolved to a terminal code, and a newly named code is saved
 * to the configuration on the way. If a terminal was requested, the command line is rebuilt for
 * the remote side and sent through the relay client.
 */
#include "internal/relay/terminal_flag.h"

#include <cctype>

#include "internal/text/utf8.h"
#include "internal/cmdutil/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/lock.h"
#include "internal/output/errors.h"
#include "internal/relay/argv.h"
#include "internal/relay/client.h"

namespace relay {
namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Stores `code` as the current profile's remembered terminal, touching
// nothing else of the file (defaults filled in on load stay out of it).
void rememberTerminal(const core::Env& env, const core::CliConfig& cfg, const std::string& code) {
  // Held from the load to the save, so another process taking the same lock cannot change the file
  // in between and have its change overwritten.
  auto lock = core::LockConfig(env);
  if (!lock) return;
  auto mc = core::LoadMultiConfig(env);
  if (mc) {
    auto it = mc->Profiles.find(mc->CurrentProfile);
    if (it != mc->Profiles.end()) {
      it->second.DefaultTerminal = code;
      (void)core::SaveMultiConfig(env, *mc);
      return;
    }
  }
  // Reached when the file did not load or has no entry for its current profile; a copy of the
  // caller's configuration is then saved with the new code.
  core::CliConfig updated = cfg;
  updated.DefaultTerminal = code;
  (void)core::SaveConfig(env, updated);
}

}  // namespace

bool RelayDisabled(const core::Env& env) {
  const std::string v = lower(base::TrimSpace(env.Var("PLOVEX_RELAY")));
  return v == "0" || v == "false" || v == "off";
}

bool DebugEnabled(const core::Env& env) {
  const std::string v = lower(base::TrimSpace(env.Var(kDebugVar)));
  return !v.empty() && v != "0" && v != "false" && v != "off";
}

// An exact comparison, without the trimming and case folding of the two switches above.
bool RelayedRun(const core::Env& env) { return env.Var(kRelayedRunVar) == "1"; }

void AttachTerminalFlag(cmdutil::Command& cmd) {
  if (cmd.PersistentFlags().Lookup("terminal") != nullptr) return;
  // A bare --terminal stores the placeholder and marks the flag as changed, which lets
  // resolveTerminal tell it from a flag that was not given.
  cmd.PersistentFlags().String("terminal", "", "", kTerminalFlagUsage).SetNoOptDefault(kRememberedTerminal);
}

cmdutil::Flag* lookupTerminalFlag(const cmdutil::Command& cmd) {
  for (const cmdutil::Command* c = &cmd; c != nullptr; c = c->Parent()) {
    if (cmdutil::Flag* f = c->PersistentFlags().Lookup("terminal")) return f;
    if (cmdutil::Flag* f = c->Flags().Lookup("terminal")) return f;
  }
  return nullptr;
}

base::Result<TerminalChoice> resolveTerminal(const cmdutil::Command& cmd, const core::Env& env,
                                             const core::CliConfig& cfg) {
  const cmdutil::Flag* flag = lookupTerminalFlag(cmd);
  if (flag == nullptr || !flag->Changed()) return TerminalChoice{};
  const std::string& value = flag->StringValue();
  // An explicit empty value, --terminal=, is treated like the bare flag.
  if (value.empty() || value == kRememberedTerminal) {
    if (cfg.DefaultTerminal.empty()) {
      return base::Fail(output::ErrValidation("--terminal 未指定识别码，且 config 未记住默认终端"));
    }
    return TerminalChoice{cfg.DefaultTerminal, true};
  }
  // The last explicit terminal becomes the remembered one.
  if (value != cfg.DefaultTerminal) rememberTerminal(env, cfg, value);
  return TerminalChoice{value, true};
}

std::pair<bool, base::Error> MaybeRelay(cmdutil::Command& cmd, cmdutil::Factory& f, const core::CliConfig& cfg,
                                        const std::string& apiKey) {
  // Comes first so that disabling the relay also skips the flag's validation and the saving of a
  // new terminal.
  if (RelayDisabled(*f.Env)) return {false, {}};
  auto choice = resolveTerminal(cmd, *f.Env, cfg);
  // Errors from here on are paired with true: the user asked for a remote run, so the caller must
  // report the failure and not fall back to running locally.
  if (!choice) return {true, choice.error()};
  if (!choice->requested) return {false, {}};

  auto argv = BuildRemoteArgv(cmd, f.Env->Args);
  if (!argv) return {true, argv.error()};

  Client c;
  c.RelayURL = cfg.RelayURL;
  c.APIKey = apiKey;
  c.Out = f.IOStreams.Out;
  c.ErrOut = f.IOStreams.ErrOut;
  c.OutIsTerminal = f.IOStreams.IsTerminal;
  if (DebugEnabled(*f.Env)) c.Debug = f.IOStreams.ErrOut;
  c.Env = f.Env;
  return {true, c.Execute(base::Context::Background(), choice->code, *argv)};
}

}  // namespace relay

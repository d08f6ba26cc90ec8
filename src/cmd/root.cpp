#include "cmd/root.h"

#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/api/api.h"
#include "cmd/completion/completion.h"
#include "cmd/doctor/doctor.h"
#include "cmd/config/config.h"
#include "cmd/mcp/mcp.h"
#include "cmd/skills/skills.h"
#include "cmd/daemon/daemon_cmd.h"
#include "cmd/terminal/terminal.h"
#include "cmd/workbuddy/workbuddy.h"
#include "cmd/kevra/kevra.h"
#include "internal/text/format.h"
#include "internal/build/version.h"
#include "internal/output/envelope.h"
#include "internal/output/errors.h"
#include "internal/cmdutil/usage_error.h"
#include "internal/relay/argv.h"
#include "internal/update/notice.h"
#include "shortcuts/register.h"

namespace cmd {
namespace {

constexpr const char* kRootShort = "Plovex开放平台命令行工具";
constexpr const char* kRootLong =
    "Plovex CLI — 为开发者和 AI Agent 提供统一的接口调用入口。\n"
    "支持服务端 OpenAPI 和本地浏览器 Bridge（Kevra）两套接口体系。\n"
    "\n"
    "AI AGENT SKILLS:\n"
    "    从配套整包安装到 ~/.agents/skills，并同步到本机已探测的 Agent\n"
    "    （Claude Code、Cursor 等）。\n"
    "\n"
    "    安装全部 Skills:\n"
    "        plovex-cli skills install\n"
    "\n"
    "    查看与升级:\n"
    "        plovex-cli skills list\n"
    "        plovex-cli skills list --remote\n"
    "        plovex-cli skills update"
    // First steps for a new user, after the texts above.
    "\n"
    "\n"
    "首次使用:\n"
    "    1. 登录（二选一）:\n"
    "        plovex-cli workbuddy login     打开输出的链接确认授权，再执行 plovex-cli workbuddy status 保存密钥\n"
    "        plovex-cli config init         在浏览器中创建应用，或粘贴已有的 API Key\n"
    "    2. 试一条命令:\n"
    "        plovex-cli staff list --format table\n"
    "        plovex-cli doctor              检查配置、API Key、客户端和 Bridge";

using CommandMaker = std::unique_ptr<cmdutil::Command> (*)(cmdutil::Factory&);

struct TopCommand {
  const char* name;
  CommandMaker make;
  bool needsTree;  // walks the whole command tree (completion scripts, tool lists, checks)
};

// The command groups attached to the root, in this order (help lists them by
// name): config, workbuddy, mcp, api, doctor (with fix-path), kevra, terminal,
// skills, daemon, completion; then the shortcut groups.
const TopCommand kTopCommands[] = {
    {"config", &config::NewCmdConfig, false},
    {"workbuddy", &workbuddy::NewCmdWorkbuddy, false},
    {"mcp", &mcp::NewCmdMCP, true},
    {"api", &api::NewCmdAPI, false},
    {"doctor", &doctor::NewCmdDoctor, true},
    {"kevra", &kevra::NewCmdKevra, false},
    {"terminal", &terminal::NewCmdTerminal, false},
    {"skills", &skills::NewCmdSkills, false},
    {"daemon", &daemon::NewCmdDaemon, false},
    {"completion", &completion::NewCmdCompletion, true},
};

std::unique_ptr<cmdutil::Command> newBareRoot(cmdutil::Factory& f) {
  auto root = std::make_unique<cmdutil::Command>("plovex-cli", kRootShort, kRootLong);
  root->SetVersion(build::Version());
  root->SetOut(f.IOStreams.Out);
  root->SetErr(f.IOStreams.ErrOut);
  return root;
}

bool isHelpWord(const std::string& a) { return a == "-h" || a == "--help" || a.starts_with("--help="); }
bool isVersionWord(const std::string& a) { return a == "-v" || a == "--version" || a.starts_with("--version="); }

}  // namespace

CommandLineNeeds NeedsOf(const std::vector<std::string>& args) {
  CommandLineNeeds needs;
  if (args.empty()) {  // the root's help lists every command
    needs.Help = true;
    return needs;
  }
  const std::string* first = nullptr;
  bool onlyVersion = true;
  for (const std::string& a : args) {
    if (a == "--") {
      if (first == nullptr) onlyVersion = false;  // arguments for the root itself
      break;
    }
    if (isHelpWord(a)) {
      needs.Help = true;
      return needs;
    }
    if (first == nullptr && !a.starts_with("-")) first = &a;
    if (first == nullptr && !isVersionWord(a)) onlyVersion = false;
  }
  if (first == nullptr) {
    // Root flags alone: the version needs no command; anything else is left
    // to the whole tree (its messages name the commands it knows).
    if (onlyVersion) {
      needs.Tree = CommandLineNeeds::Root;
      needs.Version = true;
    }
    return needs;
  }
  if (!onlyVersion) return needs;  // an unknown root flag before the command
  for (const TopCommand& c : kTopCommands) {
    if (*first != c.name) continue;
    needs.Command = c.name;
    if (!c.needsTree) needs.Tree = CommandLineNeeds::One;
    return needs;
  }
  if (shortcuts::IsShortcutGroup(*first)) {
    needs.Tree = CommandLineNeeds::One;
    needs.Command = *first;
  }
  return needs;
}

std::unique_ptr<cmdutil::Command> NewCmdRoot(cmdutil::Factory& f) {
  auto root = newBareRoot(f);
  for (const TopCommand& c : kTopCommands) root->AddCommand(c.make(f));
  // Shortcut groups (department, staff, account, role, device, store, page,
  // automation, utility).
  shortcuts::RegisterShortcuts(*root, f);
  return root;
}

std::unique_ptr<cmdutil::Command> NewCmdRootFor(cmdutil::Factory& f, const CommandLineNeeds& needs) {
  if (needs.Tree == CommandLineNeeds::Whole) return NewCmdRoot(f);
  auto root = newBareRoot(f);
  if (needs.Tree == CommandLineNeeds::Root) return root;
  for (const TopCommand& c : kTopCommands) {
    if (needs.Command == c.name) {
      root->AddCommand(c.make(f));
      return root;
    }
  }
  shortcuts::RegisterShortcutGroup(*root, f, needs.Command);
  return root;
}

int handleRootError(cmdutil::Factory& f, const base::Error& err) {
  if (const output::ExitError* exit = output::AsExitError(err)) {
    if (f.IOStreams.ErrOut) output::WriteErrorEnvelope(*f.IOStreams.ErrOut, err);
    return exit->Code;
  }
  // A message may quote a reply body: the plain form keeps it short and
  // keeps its control characters away from the terminal.
  if (f.IOStreams.ErrOut) {
    (void)f.IOStreams.ErrOut->Write(base::Format("Error: %s\n", output::PlainErrorText(err.message())));
    // A command or flag that does not exist: what may have been meant, and
    // where the usage is.
    if (const cmdutil::UnknownWord* w = err.As<cmdutil::UnknownWord>()) {
      (void)f.IOStreams.ErrOut->Write(cmdutil::UnknownWordHint(*w));
    }
  }
  return 1;
}

namespace {

int execute(int argc, char** argv, std::shared_ptr<cmdutil::Factory>& f) {
  (void)build::Version();  // fixed before anything reads it
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  f = cmdutil::NewDefault(args);
  // A code written after --terminal becomes the flag's value.
  std::vector<std::string> normalized = relay::NormalizeArgs(args);
  const CommandLineNeeds needs = NeedsOf(normalized);
  // Start-up hook: the update check runs beside the command; JSON envelopes
  // carry its notice once it has ended. Nobody waits for it. The version,
  // help and completion scripts print no envelope, so they skip it (and read
  // no file for it).
  if (!needs.Version && !needs.Help && needs.Command != "completion") {
    output::SetNoticeFunc(update::NewNoticeFunc(
        update::StartUpdateTask(f->Env, build::Version(), f->Env->Addr.ReleaseManifestURL)));
  }
  // Only the commands the line names are built; help, completion and the
  // commands that walk the tree get all of it.
  std::unique_ptr<cmdutil::Command> root = NewCmdRootFor(*f, needs);

  base::Error err = root->Execute(normalized);
  if (!err) return 0;
  return handleRootError(*f, err);
}

// Reports a failure that arrived as an exception (memory ran out, or a
// library threw) like any plain error; when even that cannot be done, a
// fixed line goes straight to the error descriptor.
int reportStray(const std::shared_ptr<cmdutil::Factory>& f, const char* what) {
  try {
    base::Error err = base::Error::New(what);
    if (f) return handleRootError(*f, err);
  } catch (...) {
  }
  const std::string_view prefix = "Error: ";
  (void)!::write(2, prefix.data(), prefix.size());
  (void)!::write(2, what, std::strlen(what));
  (void)!::write(2, "\n", 1);
  return 1;
}

}  // namespace

int Execute(int argc, char** argv) {
  std::shared_ptr<cmdutil::Factory> f;
  try {
    return execute(argc, argv, f);
  } catch (const std::bad_alloc&) {
    return reportStray(f, "cannot allocate memory");
  } catch (const std::exception& e) {
    return reportStray(f, e.what());
  } catch (...) {
    return reportStray(f, "unexpected internal failure");
  }
}

}  // namespace cmd

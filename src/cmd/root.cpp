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
#include "internal/base/format.h"
#include "internal/build/version.h"
#include "internal/output/envelope.h"
#include "internal/output/errors.h"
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
    "        plovex-cli skills update";

}  // namespace

std::unique_ptr<cmdutil::Command> NewCmdRoot(cmdutil::Factory& f) {
  auto root = std::make_unique<cmdutil::Command>("plovex-cli", kRootShort, kRootLong);
  root->SetVersion(build::Version());
  root->SetOut(f.IOStreams.Out);
  root->SetErr(f.IOStreams.ErrOut);

  // Subcommands, in this order (help lists them by name):
  //   config, workbuddy, mcp, api, doctor (with fix-path), kevra, terminal,
  //   daemon, skills, completion; then the shortcut groups.
  // Each command package attaches its own NewCmd... here, in that order.
  root->AddCommand(config::NewCmdConfig(f));
  root->AddCommand(workbuddy::NewCmdWorkbuddy(f));
  root->AddCommand(mcp::NewCmdMCP(f));
  root->AddCommand(api::NewCmdAPI(f));
  root->AddCommand(doctor::NewCmdDoctor(f));
  root->AddCommand(kevra::NewCmdKevra(f));
  root->AddCommand(terminal::NewCmdTerminal(f));
  root->AddCommand(skills::NewCmdSkills(f));
  root->AddCommand(daemon::NewCmdDaemon(f));
  root->AddCommand(completion::NewCmdCompletion(f));
  // Shortcut groups (department, staff, account, role, device, store, page,
  // automation, utility).
  shortcuts::RegisterShortcuts(*root, f);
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
  }
  return 1;
}

namespace {

int execute(int argc, char** argv, std::shared_ptr<cmdutil::Factory>& f) {
  (void)build::Version();  // fixed before anything reads it
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  f = cmdutil::NewDefault(args);
  // Start-up hook: the update check runs beside the command; JSON envelopes
  // carry its notice once it has ended. Nobody waits for it.
  output::SetNoticeFunc(update::NewNoticeFunc(
      update::StartUpdateTask(f->Env, build::Version(), f->Env->Addr.ReleaseManifestURL)));
  std::unique_ptr<cmdutil::Command> root = NewCmdRoot(*f);

  // A code written after --terminal becomes the flag's value.
  base::Error err = root->Execute(relay::NormalizeArgs(args));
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

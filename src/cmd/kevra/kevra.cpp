/*
 * Builds the command group for direct bridge calls. The work of each subcommand is a lambda handed
 * to wrapKevra, which obtains the profile and key, gives the relay the first chance, and only then
 * runs the lambda here with a bridge client made for that call. Results are printed as an
 * envelope, except for the table form of the tool list. A local invoke also reports a telemetry
 * event before its result or error is returned.
 */
#include "cmd/kevra/kevra.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/text/format.h"
#include "internal/json/json.h"
#include "internal/cmdutil/apikey.h"
#include "internal/kevra/client.h"
#include "internal/output/envelope.h"
#include "internal/output/errors.h"
#include "internal/output/human.h"
#include "internal/relay/terminal_flag.h"
#include "internal/telemetry/report.h"

namespace cmd::kevra {
namespace {

using Command = cmdutil::Command;
// A subcommand's own work, given the resolved profile and API key.
using KevraRun = std::function<base::Error(Command&, const std::vector<std::string>&, const core::CliConfig&,
                                           const std::string& apiKey)>;

constexpr const char* kInvokeLong =
    "通用 Kevra 工具调用。\n"
    "\n"
    "示例:\n"
    "  plovex-cli kevra invoke list_stores\n"
    "  plovex-cli kevra invoke open_store --args '{\"storeId\":\"abc123\"}'\n"
    "  plovex-cli kevra invoke extract_data --args '{\"mode\":\"running\"}'";

// Every subcommand first loads the profile and resolves the key, then offers
// itself to the relay; only when the relay does not take it does it run here.
void wrapKevra(Command& cmd, cmdutil::Factory& f, KevraRun inner) {
  // inner is moved into the closure because the command runs after wrapKevra has returned; f is
  // only referenced and must outlive the command.
  cmd.SetRun([&f, inner = std::move(inner)](Command& c, const std::vector<std::string>& args) -> base::Error {
    // This comes first because the relay needs both values. A missing profile or key therefore
    // stops even tools, whose own bridge client is given an empty key.
    auto pk = cmdutil::LoadProfileAndKey(f);
    if (!pk) return pk.error();
    // When handled is true, err is returned even if it is empty: a relayed success must end here
    // too, or the work would be done a second time locally.
    if (auto [handled, err] = relay::MaybeRelay(c, f, *pk->Config, pk->APIKey); handled) return err;
    return inner(c, args, *pk->Config, pk->APIKey);
  });
}

base::Writer& out(cmdutil::Factory& f, Command& c) { return f.IOStreams.Out ? *f.IOStreams.Out : c.Out(); }

std::unique_ptr<Command> newCmdTools(cmdutil::Factory& f) {
  auto cmd = std::make_unique<Command>("tools", "列出 Bridge 支持的所有工具");
  cmd->Flags().String("format", "", "json", "输出格式: json|table").SetValues({"json", "table"});
  wrapKevra(*cmd, f, [&f](Command& c, const std::vector<std::string>&, const core::CliConfig&, const std::string&) {
    auto tools = ::kevra::NewClient(f.Env->Addr.BridgeURL, "", f.Env->Clock.get()).Tools(base::Context::Background());
    if (!tools) return tools.error();
    if (c.GetString("format") == "table") {
      std::string text;
      // The bridge's names and descriptions are shown, never obeyed; the name
      // is escaped before it is padded so the column stays aligned.
      for (const ::kevra::Tool& t : *tools) {
        // The width is a minimum: "open_store" has 10 characters and gets 20 spaces, while a name
        // over 30 is not cut and pushes its description to the right. The line break is added
        // after the outer escaping, so that it stays a real one.
        text += output::HumanText(base::Format("%-30s %s", output::HumanText(t.Name), t.Description));
        text += '\n';
      }
      return out(f, c).Write(text);
    }
    // Starting from an explicit array keeps the output a list even when the bridge reports no
    // tools; the count is then 0.
    base::Json list = base::Json::array();
    for (const ::kevra::Tool& t : *tools) list.push_back({{"name", t.Name}, {"description", t.Description}});
    output::Meta meta;
    meta.Count = static_cast<std::int64_t>(tools->size());
    return output::printEnvelope(out(f, c), &list, meta);
  });
  return cmd;
}

void reportInvoke(cmdutil::Factory& f, const core::CliConfig* cfg, const std::string& tool, const std::string& args,
                  const base::Error& err, base::Clock::TimePoint start) {
  // Tested before anything else, so no user or company secret is resolved when telemetry is off.
  if (!telemetry::Enabled(*f.Env)) return;
  telemetry::Event ev;
  ev.Command = "kevra invoke " + tool;
  ev.CommandType = "kevra";
  ev.Args = args;
  ev.Success = !err;
  ev.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(f.Env->Clock->Since(start)).count();
  // Without a profile the event is still sent, only with the two IDs left unset.
  if (cfg != nullptr) {
    ev.UserId = cmdutil::ResolveSecretSilent(f, cfg->UserId);
    ev.CompanyId = cmdutil::ResolveSecretSilent(f, cfg->CompanyId);
  }
  if (err) {
    const output::ExitError* exit = output::AsExitError(err);
    // An ExitError with a detail supplies its own type; every other error is filed as "network".
    ev.ErrorType = exit != nullptr && exit->Detail ? exit->Detail->Type : "network";
    ev.ErrorMessage = err.message();
  }
  telemetry::Report(*f.Env, std::move(ev));
}

std::unique_ptr<Command> newCmdInvoke(cmdutil::Factory& f) {
  auto cmd = std::make_unique<Command>("invoke <tool>", "调用 Bridge 工具", kInvokeLong);
  cmd->Flags().String("args", "", "", "工具参数 JSON");
  cmd->SetArgs(cmdutil::ExactArgs(1));
  wrapKevra(*cmd, f, [&f](Command& c, const std::vector<std::string>& args, const core::CliConfig&,
                          const std::string& apiKey) -> base::Error {
    const std::string& tool = args.at(0);
    const std::string rawArgs = c.GetString("args");
    // Stays unset when --args is missing or empty, which keeps "no arguments" distinct from an
    // explicit "{}".
    std::optional<base::Json> toolArgs;
    if (!rawArgs.empty()) {
      auto parsed = base::ParseJson(rawArgs);
      // Malformed JSON ends the command before the bridge is called, so no event is reported for
      // it.
      if (!parsed) return output::ErrValidation("invalid --args JSON: %v", parsed.error());
      toolArgs = std::move(*parsed);
    }
    // The profile as loaded (absent when it cannot be had) names the user in the event.
    std::shared_ptr<core::CliConfig> cfg;
    if (f.Config) {
      if (auto loaded = f.Config()) cfg = *loaded;
    }
    // Taken right before the bridge call, so the reported duration leaves out argument parsing and
    // profile loading.
    const auto start = f.Env->Clock->Now();
    ::kevra::InvokeResult res =
        ::kevra::NewClient(f.Env->Addr.BridgeURL, apiKey, f.Env->Clock.get()).Invoke(base::Context::Background(), tool, toolArgs);
    // Reporting comes before the error return so that failed calls are recorded too. The arguments
    // go into the event as typed, not as parsed.
    reportInvoke(f, cfg.get(), tool, rawArgs, res.err, start);
    if (res.err) return res.err;
    // data points into res, so res must stay alive until the envelope is printed; a response
    // without data gives a null pointer.
    const base::Json* data = res.response && res.response->Data ? &*res.response->Data : nullptr;
    return output::printEnvelope(out(f, c), data, std::nullopt);
  });
  return cmd;
}

// logs and login: one bridge call whose data is printed as received.
std::unique_ptr<Command> newCmdBridgeCall(cmdutil::Factory& f, const char* use, const char* shortText, bool login) {
  auto cmd = std::make_unique<Command>(use, shortText);
  wrapKevra(*cmd, f, [&f, login](Command& c, const std::vector<std::string>&, const core::CliConfig&,
                                 const std::string& apiKey) -> base::Error {
    ::kevra::KevraClient client = ::kevra::NewClient(f.Env->Addr.BridgeURL, apiKey, f.Env->Clock.get());
    // The flag fixed when the command was built selects the call; both share the error handling
    // and printing below.
    auto data = login ? client.Login(base::Context::Background()) : client.Logs(base::Context::Background());
    if (!data) return data.error();
    return output::printEnvelope(out(f, c), &*data, std::nullopt);
  });
  return cmd;
}

}  // namespace

std::unique_ptr<Command> NewCmdKevra(cmdutil::Factory& f) {
  auto group = std::make_unique<Command>("kevra", "Kevra Bridge 底层操作");
  relay::AttachTerminalFlag(*group);
  group->AddCommand(newCmdTools(f));
  group->AddCommand(newCmdInvoke(f));
  group->AddCommand(newCmdBridgeCall(f, "logs", "查看 Bridge 日志", false));
  group->AddCommand(newCmdBridgeCall(f, "login", "使用当前 API Key 登录本地Plovex Browser", true));
  return group;
}

}  // namespace cmd::kevra

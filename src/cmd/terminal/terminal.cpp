/*
 * Builds the `terminal` command, whose `list` subcommand prints the terminals bound to the current
 * API key. It loads the configuration, resolves the key, queries the portal and turns the answer
 * into JSON rows. A failure at any of these steps is returned before output starts.
 */
#include "cmd/terminal/terminal.h"

#include "internal/auth/cli_terminals.h"
#include "internal/cmdutil/apikey.h"
#include "internal/output/envelope.h"

namespace cmd::terminal {
namespace {

// The configured server wins; a null config or an empty ServerUrl falls back to the environment's
// address.
std::string listPortalURL(const cmdutil::Factory& f, const core::CliConfig* cfg) {
  std::string server = cfg != nullptr ? cfg->ServerUrl : "";
  if (server.empty()) server = f.Env->Addr.ServerURL;
  return server + "/rest/sop-portal";
}

base::Error runList(cmdutil::Factory& f) {
  auto cfg = f.Config();
  if (!cfg) return cfg.error();
  auto key = cmdutil::ResolveAPIKey(f);
  if (!key) return key.error();
  auto client = f.HttpClient();
  auto terminals = auth::FetchCLITerminals(*client, *f.Env->Clock, listPortalURL(f, cfg->get()), *key);
  if (!terminals) return terminals.error();
  // Created as an array so that no terminals prints as an empty list, not null.
  base::OrderedJson rows = base::OrderedJson::array();
  for (const auth::BoundTerminal& t : *terminals) {
    base::OrderedJson row;
    row["machine_code"] = t.MachineCode;
    // The key is kept with null when there is no alias, so every row has the same fields.
    row["alias"] = t.Alias ? base::OrderedJson(*t.Alias) : base::OrderedJson(nullptr);
    rows.push_back(std::move(row));
  }
  return output::PrintOrderedJSON(*f.IOStreams.Out, rows);
}

}  // namespace

std::unique_ptr<cmdutil::Command> NewCmdTerminal(cmdutil::Factory& f) {
  auto group = std::make_unique<cmdutil::Command>("terminal", "Cloud Relay 终端查询");
  auto list = std::make_unique<cmdutil::Command>("list", "列出当前 apiKey 已绑定的终端（与 cli/user 同一 portal 域名）");
  list->SetArgs(cmdutil::NoArgs());
  list->SetRun([&f](cmdutil::Command&, const std::vector<std::string>&) { return runList(f); });
  group->AddCommand(std::move(list));
  return group;
}

}  // namespace cmd::terminal

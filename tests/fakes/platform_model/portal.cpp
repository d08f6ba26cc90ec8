// The company query below the API router and the portal's key queries.
#include "fakes/platform_model/state.h"

namespace fakes::model {
namespace {

std::string compact(const base::OrderedJson& v) { return base::MarshalJson(v, {.indent = 0}); }

Reply portalReply(const base::OrderedJson& v) { return Reply{.status = 200, .body = compact(v)}; }

}  // namespace

Reply CompanyInfo(State& st, const PlatformRequest&) {
  return Ok(st, {{"companyId", st.opts.companyId}, {"userId", st.opts.userId}, {"companyName", "演示科技有限公司"}});
}

Reply PortalQuery(State& st, const std::string& path, const PlatformRequest& req) {
  if (req.Header("Authorization") != "Bearer " + st.opts.apiKey) {
    // The portal answers a rejected key in its body, with an error status.
    return Reply{.status = 401, .body = compact({{"status", "key_invalid"}})};
  }
  if (path == "/app/cli/user") {
    std::string name = st.opts.username;
    if (Json* s = FindBy(st.staff, "id", st.opts.userId)) name = Text((*s)["username"]);
    return portalReply({{"status", "ok"},
                        {"userId", st.opts.userId},
                        {"companyId", st.opts.companyId},
                        {"username", name},
                        {"isBoss", true}});
  }
  if (path == "/app/cli/terminals") {
    base::OrderedJson rows = base::OrderedJson::array();
    for (const auto& t : st.terminals) {
      rows.push_back({{"machineCode", Text(t["machineCode"])},
                      {"terminalAlias", t["terminalAlias"].is_null() ? base::OrderedJson(nullptr)
                                                                     : base::OrderedJson(Text(t["terminalAlias"]))}});
    }
    return portalReply({{"status", "ok"}, {"terminals", rows}});
  }
  if (path == "/app/cli/terminal-status") {
    std::string machine = req.jsonValid ? Member(req.json, "machineCode") : "";
    if (machine.empty()) return portalReply({{"status", "ok"}});
    bool bound = FindBy(st.terminals, "machineCode", machine) != nullptr;
    return portalReply({{"status", bound ? "bound" : "unbound"}});
  }
  return NotFoundReply(req.path);
}

}  // namespace fakes::model

// The company query below the API router and the portal's key queries.
#include "fakes/platform_model/state.h"
#include "fakes/json_text.h"

namespace fakes::model {
namespace {

// Portal answers are flat JSON without the envelope that Ok and Fail add, and the ordered type
// keeps the fields as written.
Reply portalReply(const base::OrderedJson& v) { return Reply{.status = 200, .body = CompactJson(v)}; }

}  // namespace

// The user is the owner of the key in the request, which can differ from the configured user when
// the key was issued later.
Reply CompanyInfo(State& st, const PlatformRequest& req) {
  return Ok(st, {{"companyId", st.opts.companyId}, {"userId", KeyOwner(st, req)}, {"companyName", "演示科技有限公司"}});
}

Reply PortalQuery(State& st, const std::string& path, const PlatformRequest& req) {
  // The sign-in queries come before the key check, because a client signing in has no key yet.
  if (path == "/app/cli/init") return SignInInit(st, req);
  if (path == "/app/cli/poll") return SignInPoll(st, req);
  std::string h = req.Header("Authorization");
  auto key = st.keys.find(h.starts_with("Bearer ") ? h.substr(7) : "");
  if (key == st.keys.end()) {
    // The portal answers a rejected key in its body, with an error status.
    return Reply{.status = 401, .body = CompactJson({{"status", "key_invalid"}})};
  }
  // The stored status is itself the answer, so a key set to "key_expired" through SetKeyStatus
  // returns that word with 403.
  if (key->second.status != "ok") return Reply{.status = 403, .body = CompactJson({{"status", key->second.status}})};
  if (path == "/app/cli/user") {
    const std::string user = key->second.userId;
    // The configured name is the fallback when the key's user has no staff record.
    std::string name = st.opts.username;
    if (Json* s = FindBy(st.staff, "id", user)) name = Text((*s)["username"]);
    return portalReply({{"status", "ok"},
                        {"userId", user},
                        {"companyId", st.opts.companyId},
                        {"username", name},
                        {"isBoss", key->second.isBoss}});
  }
  if (path == "/app/cli/terminals") {
    base::OrderedJson rows = base::OrderedJson::array();
    for (const auto& t : st.terminals) {
      // A null alias is passed on as null; Text alone would turn it into "".
      rows.push_back({{"machineCode", Text(t["machineCode"])},
                      {"terminalAlias", t["terminalAlias"].is_null() ? base::OrderedJson(nullptr)
                                                                     : base::OrderedJson(Text(t["terminalAlias"]))}});
    }
    return portalReply({{"status", "ok"}, {"terminals", rows}});
  }
  if (path == "/app/cli/terminal-status") {
    // An unreadable body counts as no machine code. The plain "ok" that follows then confirms only
    // the key and says nothing about a terminal.
    std::string machine = req.jsonValid ? Member(req.json, "machineCode") : "";
    if (machine.empty()) return portalReply({{"status", "ok"}});
    bool bound = FindBy(st.terminals, "machineCode", machine) != nullptr;
    return portalReply({{"status", bound ? "bound" : "unbound"}});
  }
  return NotFoundReply(req.path);
}

}  // namespace fakes::model

// Store (account) endpoints: list, create, update, delete and the staff
// authorisations of stores.
#include "fakes/platform_model/state.h"

namespace fakes::model {
// Handlers of this service, named by the routes below.
namespace accounts_routes {

// A store as shown in lists: the record plus its tags' names and its device's name.
Json view(State& st, const Json& s) {
  Json v = s;
  Json tags = Json::array();
  // An id with no matching tag is left out of "tags" but stays in "tagIds".
  for (const auto& t : s["tagIds"]) {
    if (Json* tag = FindBy(st.tags, "id", Text(t))) tags.push_back({{"tagId", (*tag)["id"]}, {"tagName", (*tag)["tagName"]}});
  }
  v["tags"] = tags;
  // An unbound store has a null proxyId, which reads as "" and matches no device, so proxyName
  // becomes "".
  Json* dev = FindBy(st.devices, "id", Text(s["proxyId"]));
  v["proxyName"] = dev ? (*dev)["deviceName"] : Json("");
  return v;
}

// Clears only the device side of the link. The store's own proxyId is left alone, since remove
// calls this once the store record is already gone.
void unbindDevice(State& st, const std::string& storeId) {
  for (auto& d : st.devices) {
    Json kept = Json::array();
    for (const auto& s : d["storeIds"]) {
      if (Text(s) != storeId) kept.push_back(s);
    }
    d["storeIds"] = kept;
  }
}

// The name filter is a case-sensitive substring match. A missing storeName reads as "", which is
// found in every name, so all stores are listed.
Reply list(State& st, const Json& body) {
  std::string name = Member(body, "storeName");
  std::vector<Json> out;
  for (const auto& s : st.stores) {
    if (Contains(Text(s["storeName"]), name)) out.push_back(view(st, s));
  }
  return ListPage(st, out, body);
}

// Works in two passes: the first checks each entry, the second creates. One bad entry therefore
// refuses the whole request before any store exists or any id is used up.
Reply create(State& st, const Json& body) {
  const Json& data = body.value("storeData", Json());
  if (!data.is_array() || data.empty()) return Fail(st, 3001, "storeData 不能为空");
  for (const auto& s : data) {
    if (Member(s, "name").empty()) return Fail(st, 3002, "账号名称不能为空");
    std::string proxy = Member(s, "proxyId");
    if (!proxy.empty() && !FindBy(st.devices, "id", proxy)) return Fail(st, 3003, "代理设备不存在");
  }
  Json created = Json::array();
  for (const auto& s : data) {
    std::int64_t id = st.NewId();
    std::string proxy = Member(s, "proxyId");
    Json store = {{"id", id},
                  {"storeName", Member(s, "name")},
                  {"siteId", Member(s, "siteId")},
                  {"siteName", ""},
                  {"proxyId", proxy.empty() ? Json(nullptr) : IdValue(proxy)},
                  {"groupId", Member(s, "groupId")},
                  {"remark", Member(s, "remark")},
                  {"tagIds", Json::array()},
                  {"createTime", Now()}};
    // The link is kept on both sides, proxyId on the store and storeIds on the device, and both
    // must change together. FindBy can be dereferenced here because the first pass found this
    // device and no device has been removed since.
    if (!proxy.empty()) (*FindBy(st.devices, "id", proxy))["storeIds"].push_back(id);
    st.stores.push_back(store);
    // The configured user gets access to each new store at once, so userStores lists it without a
    // separate auth/add.
    st.storeAuth[std::to_string(id)].insert(st.opts.userId);
    created.push_back({{"id", id}, {"storeName", store["storeName"]}});
  }
  return Ok(st, created);
}

// Fields absent from the body keep their value. A name that is present must not be empty, while
// siteId may be cleared with "".
Reply updateBase(State& st, const Json& body) {
  Json* s = FindBy(st.stores, "id", Member(body, "id"));
  if (!s) return Fail(st, 3004, "账号不存在");
  if (Has(body, "name")) {
    if (Member(body, "name").empty()) return Fail(st, 3002, "账号名称不能为空");
    (*s)["storeName"] = Member(body, "name");
  }
  if (Has(body, "siteId")) (*s)["siteId"] = Member(body, "siteId");
  // The given list replaces the old one, so [] removes all tags. The tag's own id value is stored,
  // not the text from the request, so its JSON type stays the same as in the tag record.
  if (Has(body, "tagIds")) {
    Json tags = Json::array();
    for (const auto& t : TextList(body["tagIds"])) {
      Json* tag = FindBy(st.tags, "id", t);
      if (!tag) return Fail(st, 3005, "标签不存在: " + t);
      tags.push_back((*tag)["id"]);
    }
    (*s)["tagIds"] = tags;
  }
  return Ok(st, nullptr);
}

// All ids are checked before the first deletion, so an unknown one leaves every store in place.
Reply remove(State& st, const Json& body) {
  std::vector<std::string> ids = TextList(body.value("storeIds", Json()));
  if (ids.empty()) return Fail(st, 3006, "storeIds 不能为空");
  for (const auto& id : ids) {
    if (!FindBy(st.stores, "id", id)) return Fail(st, 3004, "账号不存在: " + id);
  }
  for (const auto& id : ids) {
    // The store, its authorisations and its place in device lists go together; otherwise devices
    // would keep naming a store that cannot be found.
    std::erase_if(st.stores, [&](const Json& s) { return Text(s["id"]) == id; });
    st.storeAuth.erase(id);
    unbindDevice(st, id);
  }
  return Ok(st, {{"deleted", ids.size()}});
}

// auth/add and auth/delete answer per employee: the business envelope carries
// "status" ("success" or "failed") with the reason in its "msg"; an unknown
// employee or store is a "failed" status, not a refusal.
Reply employeeStatus(State& st, const std::string& status, const std::string& msg, const Json& payload) {
  // Built by hand because Ok and Fail have no place for "status". The outer code "0" and the inner
  // ret 0 are the same for both outcomes, so a caller has to read data.status to notice a failure.
  Json answer = {{"code", "0"},
                 {"msg", "success"},
                 {"sub_code", ""},
                 {"sub_msg", ""},
                 {"request_id", st.RequestId()},
                 {"data", {{"ret", 0}, {"msg", msg}, {"status", status}, {"data", payload}}}};
  return Raw(200, base::MarshalJson(answer, {.indent = 0}));
}

// An empty store list is still an ordinary refusal; only the employee and store lookups answer
// with "failed". A staff record whose delflag is 2 counts as unknown here. Nothing changes until
// every store has been found.
Reply authChange(State& st, const Json& body, bool add) {
  std::vector<std::string> stores = TextList(body.value("storeIdList", Json()));
  std::string staffId = Member(body, "staffId");
  if (stores.empty()) return Fail(st, 3006, "storeIdList 不能为空");
  Json* s = FindBy(st.staff, "id", staffId);
  if (!s || Text((*s)["delflag"]) == "2") return employeeStatus(st, "failed", "员工不存在: " + staffId, nullptr);
  for (const auto& id : stores) {
    if (!FindBy(st.stores, "id", id)) return employeeStatus(st, "failed", "店铺不存在: " + id, nullptr);
  }
  // Authorisations are kept per store, keyed by the id's text. Granting twice or revoking access
  // that was not there leaves the same result and still answers "success".
  for (const auto& id : stores) {
    if (add) {
      st.storeAuth[id].insert(staffId);
    } else {
      st.storeAuth[id].erase(staffId);
    }
  }
  return employeeStatus(st, "success", "ok", {{"staffId", staffId}});
}

// Removes everyone from the listed stores, including the configured user that create had added.
Reply authClean(State& st, const Json& body) {
  std::vector<std::string> stores = TextList(body.value("storeIdList", Json()));
  if (stores.empty()) return Fail(st, 3006, "storeIdList 不能为空");
  for (const auto& id : stores) {
    if (!FindBy(st.stores, "id", id)) return Fail(st, 3004, "账号不存在: " + id);
  }
  for (const auto& id : stores) st.storeAuth[id].clear();
  return Ok(st, nullptr);
}

Reply userStores(State& st, const Json& body) {
  std::string user = Member(body, "userId");
  if (!FindBy(st.staff, "id", user)) return Fail(st, 1005, "员工不存在");
  std::vector<Json> out;
  // Authorisations are indexed by store, so finding one user's stores means walking all of them.
  for (const auto& s : st.stores) {
    if (st.storeAuth[Text(s["id"])].count(user)) out.push_back(view(st, s));
  }
  return ListPage(st, out, body);
}

// Gives one row per pair of store and employee, so the count is of pairs: two stores with two and
// one users give 3. User ids without a staff record are skipped.
Reply storeUsers(State& st, const Json& body) {
  std::vector<std::string> stores = TextList(body.value("storeIdList", Json()));
  if (stores.empty()) return Fail(st, 3006, "storeIdList 不能为空");
  std::vector<Json> out;
  for (const auto& id : stores) {
    if (!FindBy(st.stores, "id", id)) return Fail(st, 3004, "账号不存在: " + id);
    for (const auto& u : st.storeAuth[id]) {
      if (Json* s = FindBy(st.staff, "id", u)) {
        out.push_back({{"storeId", IdValue(id)}, {"staffId", (*s)["id"]}, {"name", (*s)["name"]}, {"username", (*s)["username"]}});
      }
    }
  }
  return ListPage(st, out, body);
}

}  // namespace accounts_routes

// Handlers take only the state and the body, so the two auth routes share authChange through
// lambdas that fix its add flag.
void RegisterAccounts(Routes& r) {
  using namespace accounts_routes;
  r["/quendal/rest/v1/erp/store/list"] = list;
  r["/quendal/rest/v1/erp/store/create"] = create;
  r["/quendal/rest/v1/erp/store/update/base"] = updateBase;
  r["/quendal/rest/v1/erp/store/delete"] = remove;
  r["/quendal/rest/v1/erp/store/auth/add"] = [](State& st, const Json& b) { return authChange(st, b, true); };
  r["/quendal/rest/v1/erp/store/auth/delete"] = [](State& st, const Json& b) { return authChange(st, b, false); };
  r["/quendal/rest/v1/erp/store/auth/clean"] = authClean;
  r["/quendal/rest/v1/erp/user/stores"] = userStores;
  r["/quendal/rest/v1/erp/store/user/list"] = storeUsers;
}

}  // namespace fakes::model

// Role endpoints: list, detail, add, edit, assignment to staff, a member's
// roles and the permissions open to an identity.
#include "fakes/platform_model/state.h"

namespace fakes::model {
// Handlers of this service, named by the routes below.
namespace roles_routes {

// Serves role requests against the shared State: a handler finds its records by id, validates the
// body, then reads or changes the stored JSON in place and answers through Ok, Fail or ListPage.
// The changing handlers finish their checks before the first write, so a refusal leaves roles and
// staff as they were. A role keeps its permission ids as text and a staff record points to one
// role through "roleId", so permission names and member counts are joined in when asked for.
// RegisterRoles binds the handlers to their paths.
Json permissionIds(const Json& body) {
  Json a = Json::array();
  for (const auto& p : TextList(body.value("permissionIds", Json()))) a.push_back(p);
  return a;
}

// Every permission id must exist; returns the first unknown one ("" when all are known).
std::string unknownPermission(State& st, const Json& ids) {
  for (const auto& p : ids) {
    if (!FindBy(st.permissions, "id", Text(p))) return Text(p);
  }
  return "";
}

Reply list(State& st, const Json& body) {
  std::string kw = Member(body, "filterKeyword");
  std::vector<Json> out;
  for (const auto& r : st.roles) {
    // The keyword may match either the name or the description; without a keyword each role
    // passes, because Contains accepts an empty needle.
    if (Contains(Text(r["roleName"]), kw) || Contains(Text(r["desc"]), kw)) out.push_back(r);
  }
  return ListPage(st, out, body);
}

Reply detail(State& st, const Json& body) {
  Json* r = FindBy(st.roles, "roleId", Member(body, "roleId"));
  if (!r) return Fail(st, 4001, "角色不存在");
  // Works on a copy, so the joined "permissions" and "staffCount" go out with the answer and never
  // land in the stored role.
  Json v = *r;
  Json perms = Json::array();
  for (const auto& p : (*r)["permissionIds"]) {
    // An id without a permission record is skipped, so this list can be shorter than
    // "permissionIds".
    if (Json* perm = FindBy(st.permissions, "id", Text(p))) perms.push_back(*perm);
  }
  v["permissions"] = perms;
  std::int64_t members = 0;
  // The condition adds 0 or 1 per member. Deleted staff (flag 2) are left out, while disabled ones
  // (flag 1) still count.
  for (const auto& s : st.staff) members += Text(s["roleId"]) == Text((*r)["roleId"]) && Text(s["delflag"]) != "2";
  v["staffCount"] = members;
  return Ok(st, v);
}

Reply add(State& st, const Json& body) {
  std::string name = Member(body, "roleName");
  if (name.empty()) return Fail(st, 4002, "角色名称不能为空");
  for (const auto& r : st.roles) {
    if (Text(r["roleName"]) == name) return Fail(st, 4003, "角色名称已存在");
  }
  // A body without "permissionIds" gives an empty array, which passes the check below and creates
  // a role with no permissions.
  Json perms = permissionIds(body);
  if (std::string bad = unknownPermission(st, perms); !bad.empty()) return Fail(st, 4004, "权限不存在: " + bad);
  std::int64_t id = st.NewId();
  st.roles.push_back({{"roleId", id},
                      {"roleName", name},
                      {"desc", Member(body, "desc")},
                      {"identityId", Member(body, "identityId")},
                      {"permissionIds", perms},
                      {"createTime", Now()}});
  return Ok(st, {{"roleId", id}, {"roleName", name}});
}

Reply edit(State& st, const Json& body) {
  Json* r = FindBy(st.roles, "roleId", Member(body, "roleId"));
  if (!r) return Fail(st, 4001, "角色不存在");
  std::string name = Member(body, "roleName");
  if (name.empty()) return Fail(st, 4002, "角色名称不能为空");
  // The permissions are replaced as a whole, not merged with the old ones; only "desc" keeps its
  // value when the body leaves it out.
  Json perms = permissionIds(body);
  if (std::string bad = unknownPermission(st, perms); !bad.empty()) return Fail(st, 4004, "权限不存在: " + bad);
  (*r)["roleName"] = name;
  (*r)["identityId"] = Member(body, "identityId");
  (*r)["permissionIds"] = perms;
  if (Has(body, "desc")) (*r)["desc"] = Member(body, "desc");
  return Ok(st, nullptr);
}

Reply assign(State& st, const Json& body) {
  Json* r = FindBy(st.roles, "roleId", Member(body, "roleId"));
  if (!r) return Fail(st, 4001, "角色不存在");
  std::vector<std::string> ids = TextList(body.value("staffIds", Json()));
  if (ids.empty()) return Fail(st, 4005, "staffIds 不能为空");
  // Checks the whole batch before touching it, so one unknown id refuses the request with nobody
  // reassigned. The loop that writes relies on this when it dereferences FindBy unchecked.
  for (const auto& id : ids) {
    if (!FindBy(st.staff, "id", id)) return Fail(st, 1005, "员工不存在: " + id);
  }
  for (const auto& id : ids) (*FindBy(st.staff, "id", id))["roleId"] = (*r)["roleId"];
  return Ok(st, nullptr);
}

Reply staffRoles(State& st, const Json& body) {
  Json* s = FindBy(st.staff, "id", Member(body, "staffId"));
  if (!s) return Fail(st, 1005, "员工不存在");
  std::vector<Json> out;
  // A member holds one role, so the list has one entry, or none when the role id matches no
  // record.
  if (Json* r = FindBy(st.roles, "roleId", Text((*s)["roleId"]))) out.push_back(*r);
  return ListPage(st, out, body);
}

Reply permissions(State& st, const Json& body) {
  std::string identity = Member(body, "identityId");
  if (identity != "1" && identity != "2" && identity != "3") return Fail(st, 4006, "角色身份不存在");
  Json out = Json::array();
  for (const auto& p : st.permissions) {
    for (const auto& i : p["identityIds"]) {
      // The identity is compared as text, matching the one-digit strings the seed stores; only id
      // and name are sent, not the identity list.
      if (Text(i) == identity) out.push_back({{"id", p["id"]}, {"name", p["name"]}});
    }
  }
  return Ok(st, out);
}

}  // namespace roles_routes

void RegisterRoles(Routes& r) {
  using namespace roles_routes;
  r["/quendal/rest/v1/erp/per/role/list"] = list;
  r["/quendal/rest/v1/erp/per/role/detail"] = detail;
  r["/quendal/rest/v1/erp/per/role/add"] = add;
  r["/quendal/rest/v1/erp/per/role/edit"] = edit;
  r["/quendal/rest/v1/erp/staff/change/role"] = assign;
  r["/quendal/rest/v1/erp/staff/role/list"] = staffRoles;
  r["/quendal/rest/v1/erp/per/permission/list"] = permissions;
}

}  // namespace fakes::model

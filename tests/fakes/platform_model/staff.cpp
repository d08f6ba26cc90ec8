// Staff endpoints: list with filters, add, modify, status changes and department moves.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fakes/platform_model/state.h"

namespace fakes::model {
// Handlers of this service, named by the routes below.
namespace staff_routes {

// Answers staff requests by filtering, adding to and editing the records in st.staff. Deleting is
// only a flag: status sets "delflag" to 2 and the record stays, so the other handlers must decide
// whether they still see it. The changing handlers validate the whole request before they write,
// so a refusal changes nothing. Role and department ids are checked against the State when written
// and resolved to names again in view when listed. RegisterStaff binds the handlers to their
// paths.
bool inDepartment(const Json& s, const std::string& dept) {
  for (const auto& d : s["departmentIds"]) {
    if (Text(d) == dept) return true;
  }
  return false;
}

// Exact mode wants equality, otherwise a substring is enough; an empty wanted text matches either
// way.
bool matches(const std::string& value, const std::string& want, bool exact) {
  return want.empty() || (exact ? value == want : Contains(value, want));
}

// Deleted staff ("delflag" 2) are only listed when asked for; otherwise the
// flag must equal the one asked for. Reads the flag without copying it.
bool delflagIs(const Json& s, const std::string& want) {
  auto it = s.find("delflag");
  std::string_view flag;
  // Declared outside the branches because flag may point into it until the final comparison.
  char digit[2] = {0, 0};
  if (it != s.end() && it->is_string()) {
    // Only a view of the stored string, valid while the record is left alone.
    flag = it->get_ref<const std::string&>();
  } else if (it != s.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 9) {
    // A one-digit number becomes its character, so the number 2 and the string "2" compare the
    // same.
    digit[0] = static_cast<char>('0' + it->get<std::int64_t>());
    flag = std::string_view(digit, 1);
  } else if (it != s.end()) {
    // Other shapes, such as longer or negative numbers, go through Text and its copy, under the
    // same rule.
    return (want.empty() ? Text(*it) != "2" : Text(*it) == want);
  }
  // A record without the flag has an empty view here: it counts as not deleted, but matches no
  // flag asked for by value.
  return want.empty() ? flag != "2" : flag == want;
}

// Staff as shown in lists: the record plus the names of its department and role.
Json view(State& st, const Json& s) {
  // The names are added to a copy, so they stay out of the stored record.
  Json v = s;
  Json names = Json::array();
  for (const auto& d : s["departmentIds"]) {
    if (Json* dep = FindBy(st.departments, "id", Text(d))) names.push_back((*dep)["name"]);
  }
  v["departmentNames"] = names;
  // With an unknown role the member "roleName" is not added at all; unknown departments are
  // likewise skipped above.
  if (Json* r = FindBy(st.roles, "roleId", Text(s["roleId"]))) v["roleName"] = (*r)["roleName"];
  return v;
}

Reply list(State& st, const Json& body) {
  bool exact = Member(body, "isAccurate") == "1";
  std::string name = Member(body, "name");
  std::string username = Member(body, "username");
  std::string delflag = Member(body, "delflag");
  std::string level = Member(body, "level");
  std::vector<std::string> depts = Has(body, "departmentIds") ? TextList(body["departmentIds"]) : std::vector<std::string>{};
  // Holds pointers into st.staff instead of copies. They stay valid because nothing is added to or
  // removed from that vector before the page is built.
  std::vector<const Json*> out;
  out.reserve(st.staff.size());
  // Each filter is read only when it is asked for, so a page costs one
  // cheap pass over the staff plus its own records.
  for (const auto& s : st.staff) {
    if (!delflagIs(s, delflag)) continue;
    if (!level.empty() && Text(s["level"]) != level) continue;
    if (!name.empty() && !matches(Text(s["name"]), name, exact)) continue;
    if (!username.empty() && !matches(Text(s["username"]), username, exact)) continue;
    // One shared department is enough for a member to pass; the ids asked for are alternatives.
    if (!depts.empty() &&
        std::none_of(depts.begin(), depts.end(), [&](const std::string& d) { return inDepartment(s, d); })) {
      continue;
    }
    out.push_back(&s);
  }
  // Only the requested page is copied and dressed with names.
  auto [first, last] = PageBounds(out.size(), body);
  Json page = Json::array();
  for (size_t i = first; i < last; ++i) page.push_back(view(st, *out[i]));
  // The count is the number of matches before paging, so a caller can work out how many pages
  // there are.
  return Ok(st, page, static_cast<std::int64_t>(out.size()));
}

Reply add(State& st, const Json& body) {
  // The request's "nickname" serves as the login name and is stored under both "username" and
  // "nickname".
  std::string username = Member(body, "nickname");
  std::string name = Member(body, "name");
  if (username.empty() || name.empty() || Member(body, "password").empty()) {
    return Fail(st, 1001, "账号、姓名和密码不能为空");
  }
  for (const auto& s : st.staff) {
    // A deleted member does not block its login name, so the name can be used again.
    if (Text(s["username"]) == username && Text(s["delflag"]) != "2") return Fail(st, 1002, "登录账号已存在");
  }
  std::string roleId = Member(body, "roleId");
  if (!FindBy(st.roles, "roleId", roleId)) return Fail(st, 1003, "角色不存在");
  Json depts = Json::array();
  for (const auto& d : TextList(body.value("departmentIds", Json()))) {
    if (!FindBy(st.departments, "id", d)) return Fail(st, 1004, "部门不存在");
    // IdValue stores digits as a JSON number, the form the seeded records use.
    depts.push_back(IdValue(d));
  }
  if (depts.empty()) return Fail(st, 1004, "部门不能为空");
  // Taken after the last check, so a refused request uses up no id.
  std::int64_t id = st.NewId();
  Json s = {{"id", id},
            {"name", name},
            {"username", username},
            {"nickname", username},
            {"mobile", Member(body, "mobile")},
            {"level", "2"},
            {"delflag", "0"},
            {"departmentIds", depts},
            {"roleId", IdValue(roleId)},
            {"createTime", Now()}};
  // Passwords are accepted but never stored or echoed.
  for (const char* k : {"authClient", "authDevide", "loginLimitStartDate", "loginLimitEndDate"}) {
    // Copied as sent, and only when present, so an absent limit stays absent in the record.
    if (Has(body, k)) s[k] = body[k];
  }
  st.staff.push_back(s);
  return Ok(st, {{"id", id}, {"name", name}, {"username", username}});
}

Reply modify(State& st, const Json& body) {
  Json* s = FindBy(st.staff, "id", Member(body, "id"));
  // A deleted member is treated as if it did not exist, so it cannot be edited back to life here.
  if (!s || Text((*s)["delflag"]) == "2") return Fail(st, 1005, "员工不存在");
  // The role is the one value that can be refused, so it is settled before the other members are
  // copied.
  if (Has(body, "roleId")) {
    std::string roleId = Member(body, "roleId");
    if (!FindBy(st.roles, "roleId", roleId)) return Fail(st, 1003, "角色不存在");
    (*s)["roleId"] = IdValue(roleId);
  }
  // Only these members can be changed; others in the body, such as "username" or "level", are
  // ignored.
  for (const char* k : {"name", "mobile", "authClient", "loginLimitStartDate", "loginLimitEndDate"}) {
    if (Has(body, k)) (*s)[k] = body[k];
  }
  return Ok(st, nullptr);
}

Reply status(State& st, const Json& body) {
  std::vector<std::string> ids = TextList(body.value("staffIds", Json()));
  std::string code = Member(body, "status");
  if (ids.empty()) return Fail(st, 1006, "staffIds 不能为空");
  // The codes are 0 for active, 1 for disabled and 2 for deleted.
  if (code != "0" && code != "1" && code != "2") return Fail(st, 1007, "状态值不合法");
  for (const auto& id : ids) {
    if (!FindBy(st.staff, "id", id)) return Fail(st, 1005, "员工不存在: " + id);
    // The Boss may only be set to active. Ids are compared as text, so this holds whether the id
    // arrived as a number or a string.
    if (id == st.opts.userId && code != "0") return Fail(st, 1008, "不能禁用或删除 Boss 账号");
  }
  // The loop above has found each id, which is why the lookup is dereferenced unchecked.
  for (const auto& id : ids) (*FindBy(st.staff, "id", id))["delflag"] = code;
  // Counts the ids sent, so an id given twice counts twice.
  return Ok(st, {{"updated", ids.size()}});
}

Reply department(State& st, const Json& body) {
  std::vector<std::string> ids = TextList(body.value("staffIds", Json()));
  std::vector<std::string> depts = TextList(body.value("departmentIds", Json()));
  if (ids.empty() || depts.empty()) return Fail(st, 1006, "staffIds 和 departmentIds 不能为空");
  Json target = Json::array();
  for (const auto& d : depts) {
    if (!FindBy(st.departments, "id", d)) return Fail(st, 1004, "部门不存在: " + d);
    target.push_back(IdValue(d));
  }
  for (const auto& id : ids) {
    if (!FindBy(st.staff, "id", id)) return Fail(st, 1005, "员工不存在: " + id);
  }
  // Sets the new departments in place of the old ones; nothing is merged.
  for (const auto& id : ids) (*FindBy(st.staff, "id", id))["departmentIds"] = target;
  return Ok(st, nullptr);
}

}  // namespace staff_routes

void RegisterStaff(Routes& r) {
  using namespace staff_routes;
  r["/quendal/rest/v1/erp/staff/list"] = list;
  r["/quendal/rest/v2/erp/staff/add"] = add;
  r["/quendal/rest/v2/erp/staff/modify"] = modify;
  r["/quendal/rest/v1/erp/staff/status"] = status;
  r["/quendal/rest/v1/erp/staff/department"] = department;
}

}  // namespace fakes::model

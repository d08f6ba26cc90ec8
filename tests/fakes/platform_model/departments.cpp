// Department endpoints: list, add, update, delete (with the subtree) and reorder.
#include <algorithm>
#include <set>

#include "fakes/platform_model/state.h"

namespace fakes::model {
// Handlers of this service, named by the routes below.
namespace departments_routes {

// The department and all its descendants.
std::set<std::string> subtree(const State& st, const std::string& root) {
  // Repeats passes until one adds nothing, because a child may stand before its parent in the
  // list. With root 1 and the list [3 under 2, 2 under 1], the first pass adds 2, the second adds
  // 3 and the third ends the loop. Only a new insertion counts as growth, so the loop ends even if
  // parents form a cycle.
  std::set<std::string> out = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& d : st.departments) {
      if (out.count(Text(d["parentId"])) && out.insert(Text(d["id"])).second) grew = true;
    }
  }
  return out;
}

void sortDepartments(State& st) {
  std::stable_sort(st.departments.begin(), st.departments.end(),
                   [](const Json& a, const Json& b) { return a["sort"].get<std::int64_t>() < b["sort"].get<std::int64_t>(); });
}

// Not paged: the body is ignored and the whole list is returned.
Reply list(State& st, const Json&) {
  return Ok(st, st.departments, static_cast<std::int64_t>(st.departments.size()));
}

// A parent is required and "0" is refused, so this call cannot create a second top-level
// department.
Reply add(State& st, const Json& body) {
  std::string name = Member(body, "name");
  std::string parent = Member(body, "parentId");
  if (name.empty()) return Fail(st, 2001, "部门名称不能为空");
  if (parent.empty() || parent == "0") return Fail(st, 2002, "父部门 ID 不能为 0");
  Json* p = FindBy(st.departments, "id", parent);
  if (!p) return Fail(st, 2003, "父部门不存在");
  std::int64_t id = st.NewId();
  // The highest sort of all departments is used, not just that of the siblings. With 1, 2 and 5 in
  // use the new one gets 6 and comes last.
  std::int64_t sort = 0;
  for (const auto& d : st.departments) sort = std::max(sort, d["sort"].get<std::int64_t>());
  // The platform trusts the depth it is given, as long as it is a number.
  std::int64_t hierarchy = 0;
  // stoll throws on missing, non-numeric or out-of-range text; the depth is then one more than the
  // parent's.
  try {
    hierarchy = std::stoll(Member(body, "hierarchy"));
  } catch (...) {
    hierarchy = (*p)["hierarchy"].get<std::int64_t>() + 1;
  }
  // The parent's id is copied before push_back, which may move the vector's storage and leave p
  // dangling.
  Json d = {{"id", id}, {"name", name}, {"parentId", (*p)["id"]}, {"hierarchy", hierarchy}, {"sort", sort + 1}};
  st.departments.push_back(d);
  return Ok(st, d);
}

Reply update(State& st, const Json& body) {
  std::string id = Member(body, "id");
  Json* d = FindBy(st.departments, "id", id);
  if (!d) return Fail(st, 2004, "部门不存在");
  if (Has(body, "name")) {
    if (Member(body, "name").empty()) return Fail(st, 2001, "部门名称不能为空");
    (*d)["name"] = Member(body, "name");
  }
  if (Has(body, "parentId")) {
    std::string parent = Member(body, "parentId");
    Json* p = FindBy(st.departments, "id", parent);
    if (!p) return Fail(st, 2003, "父部门不存在");
    // The subtree includes the department itself, so this one test refuses both a move under
    // itself and a move under a descendant. Either would cut the branch off from the root.
    if (subtree(st, id).count(parent)) return Fail(st, 2005, "不能移动到自身或子部门下");
    (*d)["parentId"] = (*p)["id"];
    (*d)["hierarchy"] = (*p)["hierarchy"].get<std::int64_t>() + 1;
  }
  return Ok(st, nullptr);
}

Reply remove(State& st, const Json& body) {
  std::string id = Member(body, "id");
  if (!FindBy(st.departments, "id", id)) return Fail(st, 2004, "部门不存在");
  // The first entry is taken to be the root, so sorting has to keep it in front. The lookup above
  // proves the list is not empty.
  if (Text(st.departments.front()["id"]) == id) return Fail(st, 2006, "不能删除根部门");
  // Collected before the erase, since the parent links are needed to find the descendants; the
  // staff loop uses the same set.
  std::set<std::string> gone = subtree(st, id);
  std::erase_if(st.departments, [&](const Json& d) { return gone.count(Text(d["id"])) > 0; });
  // Staff of the removed departments lose that membership.
  for (auto& s : st.staff) {
    Json kept = Json::array();
    for (const auto& d : s["departmentIds"]) {
      if (!gone.count(Text(d))) kept.push_back(d);
    }
    s["departmentIds"] = kept;
  }
  return Ok(st, {{"deleted", gone.size()}});
}

// Hands the listed children their own sort values again in the new order, so departments not
// listed keep theirs. Children A, B, C with sorts 2, 3, 5 and the order C, A, B end as C 2, A 3, B
// 5. The pointers in children are valid only until sortDepartments moves the records.
Reply order(State& st, const Json& body) {
  std::string parent = Member(body, "parentId");
  std::vector<std::string> ids = TextList(body.value("order", Json()));
  if (ids.empty()) return Fail(st, 2007, "order 不能为空");
  std::vector<Json*> children;
  for (const auto& id : ids) {
    Json* d = FindBy(st.departments, "id", id);
    if (!d || Text((*d)["parentId"]) != parent) return Fail(st, 2008, "部门 " + id + " 不属于该父部门");
    children.push_back(d);
  }
  std::vector<std::int64_t> slots;
  for (Json* d : children) slots.push_back((*d)["sort"].get<std::int64_t>());
  std::sort(slots.begin(), slots.end());
  for (size_t i = 0; i < children.size(); ++i) (*children[i])["sort"] = slots[i];
  sortDepartments(st);
  return Ok(st, nullptr);
}

}  // namespace departments_routes

void RegisterDepartments(Routes& r) {
  using namespace departments_routes;
  r["/quendal/rest/v1/erp/department/list"] = list;
  r["/quendal/rest/v1/erp/department/add"] = add;
  r["/quendal/rest/v1/erp/department/update"] = update;
  r["/quendal/rest/v1/erp/department/delete"] = remove;
  r["/quendal/rest/v1/erp/department/order"] = order;
}

}  // namespace fakes::model

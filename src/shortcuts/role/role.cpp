// The role shortcuts.
#include "shortcuts/role/role.h"

#include <string_view>

#include "internal/base/format.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/text.h"

namespace shortcuts::role {
namespace {

using base::Json;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;

Flag str(std::string name, std::string desc, bool required = false) {
  return Flag{.Name = std::move(name), .Type = "string", .Desc = std::move(desc), .Required = required};
}

void statusLine(RuntimeContext& rt, const std::string& text) { (void)rt.ErrOut().Write(text + "\n"); }

// The pieces as a JSON array of strings (empty when none is left).
Json commaArray(const std::string& text) { return Json(parseCommaList(text)); }

output::Meta countMeta(std::int64_t count) {
  output::Meta m;
  m.Count = count;
  return m;
}

base::Error list(const base::Context& ctx, RuntimeContext& rt) {
  auto size = rt.PageSize();
  if (!size) return size.error();
  Json body = {{"page", 1}, {"limit", *size}};
  if (std::string kw = rt.Str("keyword"); !kw.empty()) body["filterKeyword"] = kw;
  const std::string path = "/quendal/rest/v1/erp/per/role/list";
  if (rt.Bool("page-all")) {
    auto res = rt.PaginateByPage(ctx, "POST", path, body, *size);
    if (res.err) return res.err;
    return rt.OutFormat(res.records.value_or(Json(nullptr)));
  }
  auto res = rt.CallAPIExtract(ctx, "POST", path, body);
  if (!res) return res.error();
  return rt.PrintJSON(res->first, countMeta(res->second));
}

base::Error detail(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/per/role/detail", Json{{"roleId", rt.Str("id")}});
  if (!res) return res.error();
  return rt.OutFormat(res->first);
}

base::Error create(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"roleName", rt.Str("name")},
               {"identityId", rt.Str("identity-id")},
               {"permissionIds", commaArray(rt.Str("permission-ids"))}};
  if (std::string desc = rt.Str("desc"); !desc.empty()) body["desc"] = desc;
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/per/role/add", body);
  if (!res) return res.error();
  statusLine(rt, "✓ 角色已创建");
  return rt.PrintJSON(client::ExtractBusinessData(*res).first);
}

// The whole role is replaced: everything but the description is always sent.
base::Error update(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"roleId", rt.Str("id")},
               {"roleName", rt.Str("name")},
               {"identityId", rt.Str("identity-id")},
               {"permissionIds", commaArray(rt.Str("permission-ids"))}};
  if (rt.FlagChanged("desc")) body["desc"] = rt.Str("desc");
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/per/role/edit", body);
  if (!res) return res.error();
  statusLine(rt, "✓ 角色已更新");
  return {};
}

base::Error assign(const base::Context& ctx, RuntimeContext& rt) {
  std::vector<std::string> staff = parseCommaList(rt.Str("staff-id"));
  Json body = {{"roleId", rt.Str("role-id")}, {"staffIds", Json(staff)}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/staff/change/role", body);
  if (!res) return res.error();
  statusLine(rt, base::Format("✓ 角色已分配 (%d 人)", staff.size()));
  return {};
}

base::Error staffRoles(const base::Context& ctx, RuntimeContext& rt) {
  auto res =
      rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/staff/role/list", Json{{"staffId", rt.Str("staff-id")}});
  if (!res) return res.error();
  return rt.PrintJSON(res->first, countMeta(res->second));
}

base::Error permissions(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/per/permission/list",
                               Json{{"identityId", rt.Str("identity-id")}});
  if (!res) return res.error();
  return rt.OutFormat(res->first);
}


Shortcut role(std::string command, std::string desc, std::string risk, std::vector<Flag> flags,
              common::ExecuteFunc exec, bool format) {
  return common::MakeShortcut("role", std::move(command), std::move(desc), std::move(risk), std::move(flags),
                              std::move(exec), format);
}

}  // namespace

std::vector<std::string> parseCommaList(const std::string& text) { return common::SplitCommaList(text); }

std::vector<Shortcut> Shortcuts() {
  const char* identityDesc = "角色身份 ID：1=管理员，2=普通成员，3=超级管理员";
  return {
      role("list", "查询角色列表", "read",
           {str("keyword", "按关键字搜索角色"), Flag{.Name = "page-size", .Type = "int", .Default = "50", .Desc = "每页条数"},
            Flag{.Name = "page-all", .Type = "bool", .Desc = "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）"}},
           list, true),
      role("detail", "查看角色详情", "read", {str("id", "角色 ID", true)}, detail, true),
      role("create", "新增角色", "write",
           {str("name", "角色名称", true), str("identity-id", identityDesc, true), str("desc", "角色描述"),
            str("permission-ids", "权限 ID 列表（逗号分隔）", true)},
           create, false),
      role("update", "修改角色信息", "write",
           {str("id", "角色 ID", true), str("name", "角色名称", true), str("identity-id", "角色身份 ID", true),
            str("desc", "角色描述"), str("permission-ids", "权限 ID 列表（逗号分隔，全量替换）", true)},
           update, false),
      role("assign", "将角色分配给员工", "write",
           {str("role-id", "角色 ID", true), str("staff-id", "员工 ID（逗号分隔可批量）", true)}, assign, false),
      role("staff-roles", "查看员工已分配的角色列表", "read", {str("staff-id", "员工 ID", true)}, staffRoles, true),
      role("permissions", "查看可用权限列表", "read", {str("identity-id", identityDesc, true)}, permissions, true),
  };
}

}  // namespace shortcuts::role

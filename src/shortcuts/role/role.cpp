// The role shortcuts.
#include "shortcuts/role/role.h"

#include <string_view>

#include "internal/text/format.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/text.h"

namespace shortcuts::role {
namespace {

using base::Json;
using common::CountMeta;
using common::Flag;
using common::Need;
using common::RuntimeContext;
using common::Shortcut;
using common::StatusLine;
using common::StringFlag;

constexpr const char* kService = "role";

// The keyword is the one filter; paging and output are left to ListPages.
base::Error list(const base::Context& ctx, RuntimeContext& rt) {
  Json filters = Json::object();
  // An empty keyword adds no member, so the filters stay an empty object rather than asking for an
  // empty match.
  if (std::string kw = rt.Str("keyword"); !kw.empty()) filters["filterKeyword"] = kw;
  return common::ListPages(ctx, rt, "/quendal/rest/v1/erp/per/role/list", std::move(filters));
}

// Looks up one role by --id and passes the extracted payload to OutFormat, in line with HasFormat
// on its record.
base::Error detail(const base::Context& ctx, RuntimeContext& rt) {
  auto res =
      rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/per/role/detail", Json{{"roleId", rt.Str("id")}});
  if (!res) return res.error();
  return rt.OutFormat(res->payload);
}

// Sends the new role, then confirms it with a status line and prints the answer's payload. The
// status line comes after the error check, so a failed call is never reported as created.
base::Error create(const base::Context& ctx, RuntimeContext& rt) {
  // The permission ids arrive as one comma-separated string and are sent as a JSON array, so
  // "11,12" gives an array with an entry for each id.
  Json body = {{"roleName", rt.Str("name")},
               {"identityId", rt.Str("identity-id")},
               {"permissionIds", common::CommaArray(rt.Str("permission-ids"))}};
  // A description that is empty counts as not given and is left out. update treats the same flag
  // differently.
  if (std::string desc = rt.Str("desc"); !desc.empty()) body["desc"] = desc;
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/per/role/add", body);
  if (!res) return res.error();
  StatusLine(rt, "✓ 角色已创建");
  return rt.PrintJSON(res->payload);
}

// The whole role is replaced: everything but the description is always sent.
base::Error update(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"roleId", rt.Str("id")},
               {"roleName", rt.Str("name")},
               {"identityId", rt.Str("identity-id")},
               {"permissionIds", common::CommaArray(rt.Str("permission-ids"))}};
  // Tests whether the flag was passed, not whether it has text. --desc "" therefore sends an empty
  // description, while leaving the flag out sends no desc member at all.
  if (rt.FlagChanged("desc")) body["desc"] = rt.Str("desc");
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/per/role/edit", body);
  if (!res) return res.error();
  StatusLine(rt, "✓ 角色已更新");
  // Unlike create, nothing from the answer is printed; the status line is the only result.
  return {};
}

// Gives one role to one or more employees in a single call.
base::Error assign(const base::Context& ctx, RuntimeContext& rt) {
  // Split into a named list because it is needed twice, for the request body and for the count in
  // the status line.
  std::vector<std::string> staff = common::SplitCommaList(rt.Str("staff-id"));
  Json body = {{"roleId", rt.Str("role-id")}, {"staffIds", Json(staff)}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/staff/change/role", body);
  if (!res) return res.error();
  // The number counts the ids that were sent, not anything the answer confirms: three ids in
  // --staff-id give "(3 人)".
  StatusLine(rt, base::Format("✓ 角色已分配 (%d 人)", staff.size()));
  return {};
}

// Prints the roles of one employee, with their count passed along as metadata.
base::Error staffRoles(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/staff/role/list",
                               Json{{"staffId", rt.Str("staff-id")}});
  if (!res) return res.error();
  // The count is taken from the same extracted result as the payload, so the two describe one
  // answer.
  return rt.PrintJSON(res->payload, CountMeta(res->Count()));
}

// The identity decides which permissions are listed; its ids are the ones explained in
// identityDesc below. Ids found here can be used for --permission-ids in create and update.
base::Error permissions(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/per/permission/list",
                               Json{{"identityId", rt.Str("identity-id")}});
  if (!res) return res.error();
  return rt.OutFormat(res->payload);
}

}  // namespace

// The table that connects the functions above to their commands. Flag names here must match the
// strings those functions pass to Str and FlagChanged.
std::vector<Shortcut> Shortcuts() {
  // Shared by create and permissions so that the explanation of the ids stays the same in both.
  const char* identityDesc = "角色身份 ID：1=管理员，2=普通成员，3=超级管理员";
  // A vector built from a braced list copies its elements, so the returned records do not depend
  // on the temporaries written here.
  return {
      Shortcut{.Service = kService,
               .Command = "list",
               .Description = "查询角色列表",
               .Risk = "read",
               .Flags = {StringFlag("keyword", "按关键字搜索角色"), common::PageSizeFlag("50"),
                         common::PageAllFlag()},
               .HasFormat = true,
               .Execute = list},
      Shortcut{.Service = kService,
               .Command = "detail",
               .Description = "查看角色详情",
               .Risk = "read",
               .Flags = {StringFlag("id", "角色 ID", Need::Required)},
               .HasFormat = true,
               .Execute = detail},
      Shortcut{
          .Service = kService,
          .Command = "create",
          .Description = "新增角色",
          .Risk = "write",
          .Flags = {StringFlag("name", "角色名称", Need::Required),
                    StringFlag("identity-id", identityDesc, Need::Required), StringFlag("desc", "角色描述"),
                    StringFlag("permission-ids", "权限 ID 列表（逗号分隔）", Need::Required)},
          .Execute = create},
      Shortcut{
          .Service = kService,
          .Command = "update",
          .Description = "修改角色信息",
          .Risk = "write",
          .Flags = {StringFlag("id", "角色 ID", Need::Required),
                    StringFlag("name", "角色名称", Need::Required),
                    StringFlag("identity-id", "角色身份 ID", Need::Required), StringFlag("desc", "角色描述"),
                    StringFlag("permission-ids", "权限 ID 列表（逗号分隔，全量替换）", Need::Required)},
          .Execute = update},
      Shortcut{.Service = kService,
               .Command = "assign",
               .Description = "将角色分配给员工",
               .Risk = "write",
               .Flags = {StringFlag("role-id", "角色 ID", Need::Required),
                         StringFlag("staff-id", "员工 ID（逗号分隔可批量）", Need::Required)},
               .Execute = assign},
      Shortcut{.Service = kService,
               .Command = "staff-roles",
               .Description = "查看员工已分配的角色列表",
               .Risk = "read",
               .Flags = {StringFlag("staff-id", "员工 ID", Need::Required)},
               .HasFormat = true,
               .Execute = staffRoles},
      Shortcut{.Service = kService,
               .Command = "permissions",
               .Description = "查看可用权限列表",
               .Risk = "read",
               .Flags = {StringFlag("identity-id", identityDesc, Need::Required)},
               .HasFormat = true,
               .Execute = permissions},
  };
}

}  // namespace shortcuts::role

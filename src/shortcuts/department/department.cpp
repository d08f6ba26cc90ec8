// The department shortcuts.
#include "shortcuts/department/department.h"

#include <string_view>

#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/text.h"

namespace shortcuts::department {
namespace {

using base::Json;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;

constexpr const char* kService = "department";
constexpr const char* kListPath = "/quendal/rest/v1/erp/department/list";

// The pieces as a JSON array of strings, or null when none is left.
Json commaListOrNull(const std::string& text) {
  std::vector<std::string> pieces = common::SplitCommaList(text);
  if (pieces.empty()) return nullptr;
  return Json(pieces);
}

base::Error list(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", kListPath, Json::object());
  if (!res) return res.error();
  const base::JsonRef& data = res->payload;
  if (!rt.Bool("tree")) return rt.OutFormat(data);
  if (data.kind() != base::JsonKind::Array) return rt.PrintJSON(data);
  return rt.Out().Write(renderTree(data));
}

// "0" at the top; otherwise one more than the parent's depth, or "0" when the
// parent cannot be looked up (the platform then decides about the parent).
std::string hierarchyFor(const base::Context& ctx, RuntimeContext& rt, const std::string& parentId) {
  if (parentId.empty() || parentId == "0") return "0";
  auto res = rt.CallAPIExtract(ctx, "POST", kListPath, Json::object());
  if (!res) return "0";
  auto depth = lookupHierarchy(res->payload, parentId);
  if (!depth) return "0";
  return std::to_string(*depth + 1);
}

base::Error create(const base::Context& ctx, RuntimeContext& rt) {
  std::string parentId = rt.Str("parent-id");
  Json body = {
      {"name", rt.Str("name")}, {"parentId", parentId}, {"hierarchy", hierarchyFor(ctx, rt, parentId)}};
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/department/add", body);
  if (!res) return res.error();
  common::StatusLine(rt, "✓ 部门已创建");
  return rt.PrintJSON(res->payload);
}

base::Error update(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"id", rt.Str("id")}};
  if (rt.FlagChanged("name")) body["name"] = rt.Str("name");
  if (rt.FlagChanged("parent-id")) body["parentId"] = rt.Str("parent-id");
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/department/update", body);
  if (!res) return res.error();
  common::StatusLine(rt, "✓ 部门已更新");
  return {};
}

base::Error remove(const base::Context& ctx, RuntimeContext& rt) {
  auto res =
      rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/department/delete", Json{{"id", rt.Str("id")}});
  if (!res) return res.error();
  common::StatusLine(rt, "✓ 部门已删除");
  return {};
}

base::Error reorder(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"parentId", rt.Str("parent-id")}, {"order", commaListOrNull(rt.Str("order"))}};
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/department/order", body);
  if (!res) return res.error();
  common::StatusLine(rt, "✓ 部门排序已更新");
  return {};
}

}  // namespace

std::vector<Shortcut> Shortcuts() {
  return {
      Shortcut{.Service = kService,
               .Command = "list",
               .Description = "查询部门列表",
               .Risk = "read",
               .Flags = {Flag{.Name = "tree", .Type = "bool", .Desc = "以树形结构展示部门层级"}},
               .HasFormat = true,
               .Execute = list},
      Shortcut{.Service = kService,
               .Command = "create",
               .Description = "新增部门",
               .Risk = "write",
               .Flags = {common::StringFlag("name", "部门名称", common::Need::Required),
                         common::StringFlag("parent-id", "父部门 ID（必须为已存在的部门 ID，不支持传 0）",
                                            common::Need::Required)},
               .Execute = create},
      Shortcut{
          .Service = kService,
          .Command = "update",
          .Description = "修改部门",
          .Risk = "write",
          .Flags = {common::StringFlag("id", "部门 ID", common::Need::Required),
                    common::StringFlag("name", "新名称"), common::StringFlag("parent-id", "新的父部门 ID")},
          .Execute = update},
      Shortcut{.Service = kService,
               .Command = "delete",
               .Description = "删除部门（含子部门和关联员工归属将被清除）",
               .Risk = "high-risk-write",
               .Flags = {common::StringFlag("id", "要删除的部门 ID", common::Need::Required)},
               .Execute = remove},
      Shortcut{.Service = kService,
               .Command = "reorder",
               .Description = "调整部门排序",
               .Risk = "write",
               .Flags = {common::StringFlag("parent-id", "父部门 ID", common::Need::Required),
                         common::StringFlag("order", "逗号分隔的部门 ID 列表", common::Need::Required)},
               .Execute = reorder},
  };
}

}  // namespace shortcuts::department

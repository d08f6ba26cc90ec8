// Store records: list, create, update and delete.
#include "internal/text/format.h"
#include "shortcuts/account/account.h"

namespace shortcuts::account {
namespace {

using base::Json;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;

base::Error list(const base::Context& ctx, RuntimeContext& rt) {
  Json body = Json::object();
  if (std::string name = rt.Str("name"); !name.empty()) body["storeName"] = name;
  return common::ListPages(ctx, rt, "/quendal/rest/v1/erp/store/list", std::move(body),
                           common::CountShown::WhenPositive);
}

base::Error create(const base::Context& ctx, RuntimeContext& rt) {
  Json store = {{"name", rt.Str("name")}};
  for (auto [flag, key] : {std::pair{"site-id", "siteId"},
                           {"proxy-id", "proxyId"},
                           {"group-id", "groupId"},
                           {"remark", "remark"}}) {
    if (std::string v = rt.Str(flag); !v.empty()) store[key] = v;
  }
  Json body = {{"storeData", Json::array({store})}};
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/store/create", body);
  if (!res) return res.error();
  common::StatusLine(rt, "✓ 账号已创建");
  return rt.PrintJSON(res->payload);
}

base::Error update(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"id", rt.Str("id")}};
  if (rt.FlagChanged("name")) body["name"] = rt.Str("name");
  if (rt.FlagChanged("site-id")) body["siteId"] = rt.Str("site-id");
  if (rt.FlagChanged("tag-ids")) body["tagIds"] = common::CommaArray(rt.Str("tag-ids"));
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/store/update/base", body);
  if (!res) return res.error();
  common::StatusLine(rt, "✓ 账号已更新");
  return {};
}

base::Error remove(const base::Context& ctx, RuntimeContext& rt) {
  std::vector<std::string> ids = common::SplitCommaList(rt.Str("id"));
  Json body = {{"storeIds", common::CommaArray(rt.Str("id"))}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/store/delete", body);
  if (!res) return res.error();
  common::StatusLine(rt, base::Format("✓ 已删除 ids=%s", common::JoinComma(ids)));
  return {};
}

}  // namespace

std::vector<Shortcut> storeShortcuts() {
  return {
      Shortcut{
          .Service = kService,
          .Command = "list",
          .Description = "查询账号列表",
          .Risk = "read",
          .Flags = {common::StringFlag("name", "按名称搜索"), common::PageSizeFlag(), common::PageAllFlag()},
          .HasFormat = true,
          .Execute = list},
      Shortcut{
          .Service = kService,
          .Command = "create",
          .Description = "创建账号",
          .Risk = "write",
          .Flags = {common::StringFlag("name", "账号名称", common::Need::Required),
                    common::StringFlag("site-id", "平台 ID"), common::StringFlag("proxy-id", "代理设备 ID"),
                    common::StringFlag("group-id", "分组 ID"), common::StringFlag("remark", "备注")},
          .Execute = create},
      Shortcut{.Service = kService,
               .Command = "update",
               .Description = "修改账号信息",
               .Risk = "write",
               .Flags = {common::StringFlag("id", "账号 ID", common::Need::Required),
                         common::StringFlag("name", "账号名称"), common::StringFlag("site-id", "平台 ID"),
                         common::StringFlag("tag-ids", "标签 ID 列表（逗号分隔，传空字符串则清空）")},
               .Execute = update},
      Shortcut{.Service = kService,
               .Command = "delete",
               .Description = "删除账号",
               .Risk = "high-risk-write",
               .Flags = {common::StringFlag("id", "账号 ID（逗号分隔可批量）", common::Need::Required)},
               .Execute = remove},
  };
}

}  // namespace shortcuts::account

// The device shortcuts other than the custom-device ones.
#include "shortcuts/device/device.h"

#include <string_view>

#include "internal/text/format.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/text.h"

namespace shortcuts::device {
namespace {

using base::Json;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;

base::Error list(const base::Context& ctx, RuntimeContext& rt) {
  return common::ListPages(ctx, rt, "/quendal/rest/v1/erp/ip/page", Json::object(),
                           common::CountShown::WhenPositive);
}

base::Error planList(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/package/new", Json::object());
  if (!res) return res.error();
  return rt.PrintJSON(res->payload, common::CountMeta(res->Count()));
}

base::Error bind(const base::Context& ctx, RuntimeContext& rt) {
  std::vector<std::string> stores = common::SplitCommaList(rt.Str("store-id"));
  Json body = {{"proxyId", rt.Str("id")}, {"storeIdList", Json(stores)}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/ip/bind", body);
  if (!res) return res.error();
  common::StatusLine(rt, base::Format("✓ 已绑定 storeId=%s", common::JoinComma(stores)));
  return {};
}

// One request per store; failures are reported and the loop goes on (earlier
// unbindings stay), and the last failure is the result.
base::Error unbind(const base::Context& ctx, RuntimeContext& rt) {
  base::Error last;
  for (const std::string& store : common::SplitCommaList(rt.Str("store-id"))) {
    auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/ip/unbind", Json{{"storeId", store}});
    if (!res) {
      common::StatusLine(rt, base::Format("✗ 解绑失败 storeId=%s: %v", store, res.error()));
      last = res.error();
      continue;
    }
    common::StatusLine(rt, base::Format("✓ 已解绑 storeId=%s", store));
  }
  return last;
}

base::Error autoRenew(const base::Context& ctx, RuntimeContext& rt) {
  std::vector<std::string> ids = common::SplitCommaList(rt.Str("id"));
  bool on = rt.Bool("enable");
  Json body = {{"ids", Json(ids)}, {"isOpen", on ? 1 : 0}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/ip/renewal", body);
  if (!res) return res.error();
  common::StatusLine(rt,
                     base::Format("✓ 自动续费%s id=%s", on ? "已开启" : "已关闭", common::JoinComma(ids)));
  return {};
}

base::Error purchase(const base::Context& ctx, RuntimeContext& rt) {
  Json order = {
      {"packageId", rt.Str("plan-id")}, {"periodId", rt.Str("period-id")}, {"num", rt.Int("count")}};
  if (std::string stores = rt.Str("store-id"); !stores.empty())
    order["storeIds"] = common::CommaArray(stores);
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/purchase", Json{{"purchase", order}});
  if (!res) return res.error();
  common::StatusLine(rt, "✓ 购买成功");
  return rt.PrintJSON(res->payload);
}

base::Error renew(const base::Context& ctx, RuntimeContext& rt) {
  std::vector<std::string> ids = common::SplitCommaList(rt.Str("id"));
  Json body = {{"renew", {{"periodId", rt.Str("period-id")}, {"ipIds", Json(ids)}}}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/renew", body);
  if (!res) return res.error();
  common::StatusLine(rt, base::Format("✓ 续费成功 id=%s", common::JoinComma(ids)));
  return {};
}

}  // namespace

std::optional<int> proxyTypeCode(const std::string& name) {
  static const std::pair<const char*, int> kCodes[] = {
      {"http", 0}, {"https", 1}, {"socks5", 2}, {"ssh", 3}, {"ssl", 4}};
  for (const auto& [n, code] : kCodes) {
    if (name == n) return code;
  }
  return std::nullopt;
}

std::vector<Shortcut> Shortcuts() {
  return {
      Shortcut{.Service = kService,
               .Command = "list",
               .Description = "查询设备列表",
               .Risk = "read",
               .Flags = {common::PageSizeFlag(), common::PageAllFlag()},
               .HasFormat = true,
               .Execute = list},
      addCustomShortcut(),
      updateCustomShortcut(),
      Shortcut{.Service = kService,
               .Command = "plan-list",
               .Description = "查询可购买的设备套餐",
               .Risk = "read",
               .HasFormat = true,
               .Execute = planList},
      Shortcut{.Service = kService,
               .Command = "bind",
               .Description = "将设备绑定到店铺",
               .Risk = "write",
               .Flags = {common::StringFlag("id", "设备 ID", common::Need::Required),
                         common::StringFlag("store-id", "店铺 ID（逗号分隔可批量）", common::Need::Required)},
               .Execute = bind},
      Shortcut{.Service = kService,
               .Command = "unbind",
               .Description = "解绑设备与店铺的关联",
               .Risk = "write",
               .Flags = {common::StringFlag("store-id", "店铺 ID（逗号分隔可批量，逐个解绑，部分失败不回滚）",
                                            common::Need::Required)},
               .Execute = unbind},
      Shortcut{.Service = kService,
               .Command = "auto-renew",
               .Description = "设置设备自动续费",
               .Risk = "write",
               .Flags = {common::StringFlag("id", "设备 ID（逗号分隔可批量）", common::Need::Required),
                         Flag{.Name = "enable",
                              .Type = "bool",
                              .Default = "true",
                              .Desc = "自动续费开关（关闭: --enable=false，注意用等号连接）"}},
               .Execute = autoRenew},
      Shortcut{.Service = kService,
               .Command = "purchase",
               .Description = "购买设备套餐（涉及费用，不可撤销）",
               .Risk = "high-risk-write",
               .Flags = {common::StringFlag("plan-id", "套餐 ID（从 device plan-list 获取）",
                                            common::Need::Required),
                         common::StringFlag("period-id", "时长 ID：1=1个月，2=3个月，3=6个月，4=12个月",
                                            common::Need::Required),
                         Flag{.Name = "count", .Type = "int", .Default = "1", .Desc = "购买数量"},
                         common::StringFlag("store-id", "购买后绑定的店铺 ID（逗号分隔，可选）")},
               .Execute = purchase},
      Shortcut{.Service = kService,
               .Command = "renew",
               .Description = "续费设备（涉及费用，不可撤销）",
               .Risk = "high-risk-write",
               .Flags = {common::StringFlag("id", "设备 ID（逗号分隔可批量）", common::Need::Required),
                         common::StringFlag("period-id", "时长 ID", common::Need::Required)},
               .Execute = renew},
  };
}

}  // namespace shortcuts::device

// The device shortcuts other than the custom-device ones.
#include "shortcuts/device/device.h"

#include <string_view>

#include "internal/base/format.h"
#include "shortcuts/common/text.h"

namespace shortcuts::device {
namespace {

using base::Json;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;

output::Meta countMeta(std::int64_t count) {
  output::Meta m;
  m.Count = count;
  return m;
}

// The pieces as a JSON array of strings (empty when none is left).
Json commaArray(const std::string& text) { return Json(parseCommaList(text)); }

base::Error list(const base::Context& ctx, RuntimeContext& rt) {
  auto size = rt.PageSize();
  if (!size) return size.error();
  Json body = {{"page", 1}, {"limit", *size}};
  const std::string path = "/quendal/rest/v1/erp/ip/page";
  if (rt.Bool("page-all")) {
    auto res = rt.PaginateByPage(ctx, "POST", path, body, *size);
    if (res.err) return res.err;
    return rt.OutFormat(res.records.value_or(Json(nullptr)));
  }
  auto res = rt.CallAPIExtract(ctx, "POST", path, body);
  if (!res) return res.error();
  std::optional<output::Meta> meta;
  if (res->second > 0) meta = countMeta(res->second);
  return rt.PrintJSON(res->first, meta);
}

base::Error planList(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/package/new", Json::object());
  if (!res) return res.error();
  return rt.PrintJSON(res->first, countMeta(res->second));
}

base::Error bind(const base::Context& ctx, RuntimeContext& rt) {
  std::vector<std::string> stores = parseCommaList(rt.Str("store-id"));
  Json body = {{"proxyId", rt.Str("id")}, {"storeIdList", Json(stores)}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/ip/bind", body);
  if (!res) return res.error();
  statusLine(rt, base::Format("✓ 已绑定 storeId=%s", joinComma(stores)));
  return {};
}

// One request per store; failures are reported and the loop goes on (earlier
// unbindings stay), and the last failure is the result.
base::Error unbind(const base::Context& ctx, RuntimeContext& rt) {
  base::Error last;
  for (const std::string& store : parseCommaList(rt.Str("store-id"))) {
    auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/ip/unbind", Json{{"storeId", store}});
    if (!res) {
      statusLine(rt, base::Format("✗ 解绑失败 storeId=%s: %v", store, res.error()));
      last = res.error();
      continue;
    }
    statusLine(rt, base::Format("✓ 已解绑 storeId=%s", store));
  }
  return last;
}

base::Error autoRenew(const base::Context& ctx, RuntimeContext& rt) {
  std::vector<std::string> ids = parseCommaList(rt.Str("id"));
  bool on = rt.Bool("enable");
  Json body = {{"ids", Json(ids)}, {"isOpen", on ? 1 : 0}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/ip/renewal", body);
  if (!res) return res.error();
  statusLine(rt, base::Format("✓ 自动续费%s id=%s", on ? "已开启" : "已关闭", joinComma(ids)));
  return {};
}

base::Error purchase(const base::Context& ctx, RuntimeContext& rt) {
  Json order = {{"packageId", rt.Str("plan-id")}, {"periodId", rt.Str("period-id")}, {"num", rt.Int("count")}};
  if (std::string stores = rt.Str("store-id"); !stores.empty()) order["storeIds"] = commaArray(stores);
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/purchase", Json{{"purchase", order}});
  if (!res) return res.error();
  statusLine(rt, "✓ 购买成功");
  return rt.PrintJSON(client::ExtractBusinessData(*res).first);
}

base::Error renew(const base::Context& ctx, RuntimeContext& rt) {
  std::vector<std::string> ids = parseCommaList(rt.Str("id"));
  Json body = {{"renew", {{"periodId", rt.Str("period-id")}, {"ipIds", Json(ids)}}}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/renew", body);
  if (!res) return res.error();
  statusLine(rt, base::Format("✓ 续费成功 id=%s", joinComma(ids)));
  return {};
}


Shortcut device(std::string command, std::string desc, std::string risk, std::vector<Flag> flags,
                common::ExecuteFunc exec, bool format = false) {
  return common::MakeShortcut("device", std::move(command), std::move(desc), std::move(risk), std::move(flags),
                              std::move(exec), format);
}

}  // namespace

std::vector<std::string> parseCommaList(const std::string& text) { return common::SplitCommaList(text); }

std::string joinComma(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ',';
    out += pieces[i];
  }
  return out;
}

std::optional<int> proxyTypeCode(const std::string& name) {
  static const std::pair<const char*, int> kCodes[] = {{"http", 0}, {"https", 1}, {"socks5", 2}, {"ssh", 3}, {"ssl", 4}};
  for (const auto& [n, code] : kCodes) {
    if (name == n) return code;
  }
  return std::nullopt;
}

void statusLine(RuntimeContext& rt, const std::string& text) { (void)rt.ErrOut().Write(text + "\n"); }

Flag strFlag(std::string name, std::string desc, bool required) {
  return Flag{.Name = std::move(name), .Type = "string", .Desc = std::move(desc), .Required = required};
}

std::vector<Shortcut> Shortcuts() {
  return {
      device("list", "查询设备列表", "read",
             {Flag{.Name = "page-size", .Type = "int", .Default = "20", .Desc = "每页条数"},
              Flag{.Name = "page-all", .Type = "bool", .Desc = "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）"}},
             list, true),
      addCustomShortcut(),
      updateCustomShortcut(),
      device("plan-list", "查询可购买的设备套餐", "read", {}, planList, true),
      device("bind", "将设备绑定到店铺", "write",
             {strFlag("id", "设备 ID", true), strFlag("store-id", "店铺 ID（逗号分隔可批量）", true)}, bind),
      device("unbind", "解绑设备与店铺的关联", "write",
             {strFlag("store-id", "店铺 ID（逗号分隔可批量，逐个解绑，部分失败不回滚）", true)}, unbind),
      device("auto-renew", "设置设备自动续费", "write",
             {strFlag("id", "设备 ID（逗号分隔可批量）", true),
              Flag{.Name = "enable", .Type = "bool", .Default = "true",
                   .Desc = "自动续费开关（关闭: --enable=false，注意用等号连接）"}},
             autoRenew),
      device("purchase", "购买设备套餐（涉及费用，不可撤销）", "high-risk-write",
             {strFlag("plan-id", "套餐 ID（从 device plan-list 获取）", true),
              strFlag("period-id", "时长 ID：1=1个月，2=3个月，3=6个月，4=12个月", true),
              Flag{.Name = "count", .Type = "int", .Default = "1", .Desc = "购买数量"},
              strFlag("store-id", "购买后绑定的店铺 ID（逗号分隔，可选）")},
             purchase),
      device("renew", "续费设备（涉及费用，不可撤销）", "high-risk-write",
             {strFlag("id", "设备 ID（逗号分隔可批量）", true), strFlag("period-id", "时长 ID", true)}, renew),
  };
}

}  // namespace shortcuts::device

// The company's own proxy devices: adding and editing them.
#include "shortcuts/device/device.h"

namespace shortcuts::device {

using base::Json;
using common::Flag;

namespace {

Flag proxyTypeFlag() {
  return common::StringFlag("proxy-type", "代理类型", common::Need::Optional,
                            {"http", "https", "socks5", "ssh", "ssl"});
}

Flag defyWarningFlag() {
  return Flag{.Name = "defy-warning",
              .Type = "int",
              .Default = "1",
              .Desc = "跳过风险提示弹窗：1=跳过，0=显示（不影响连通性检查）"};
}

}  // namespace

Json addCustomBody(const common::RuntimeContext& rt) {
  Json proxy = {{"type", proxyTypeCode(rt.Str("proxy-type")).value_or(0)},
                {"addr", rt.Str("addr")},
                {"port", rt.Int("port")}};
  if (std::string user = rt.Str("proxy-user"); !user.empty()) {
    proxy["username"] = user;
    proxy["passwd"] = rt.Str("proxy-pass");
    proxy["isSetAccount"] = 1;
  } else {
    proxy["isSetAccount"] = 0;
  }
  return Json{{"defyWarning", rt.Int("defy-warning")},
              {"base", {{"deviceName", rt.Str("name")}, {"isDynamic", rt.Bool("dynamic")}}},
              {"proxy", proxy}};
}

// Only what is present on the command line; a password without a user name
// is not sent.
Json updateCustomBody(const common::RuntimeContext& rt) {
  Json baseObj = Json::object();
  if (rt.FlagChanged("name")) baseObj["deviceName"] = rt.Str("name");
  if (rt.FlagChanged("dynamic")) baseObj["isDynamic"] = rt.Bool("dynamic");
  Json proxy = Json::object();
  if (rt.FlagChanged("addr")) proxy["addr"] = rt.Str("addr");
  if (rt.FlagChanged("port")) proxy["port"] = rt.Int("port");
  if (rt.FlagChanged("proxy-user")) {
    proxy["username"] = rt.Str("proxy-user");
    proxy["passwd"] = rt.Str("proxy-pass");
    proxy["isSetAccount"] = 1;
  }
  if (rt.FlagChanged("proxy-type")) {
    if (auto code = proxyTypeCode(rt.Str("proxy-type"))) proxy["type"] = *code;
  }
  return Json{{"proxyId", rt.Str("id")},
              {"defyWarning", rt.Int("defy-warning")},
              {"base", baseObj},
              {"proxy", proxy}};
}

common::Shortcut addCustomShortcut() {
  return common::Shortcut{
      .Service = kService,
      .Command = "add-custom",
      .Description = "添加自有设备",
      .Risk = "write",
      .Flags = {common::StringFlag("name", "设备名称", common::Need::Required),
                [] {
                  Flag f = proxyTypeFlag();
                  f.Required = true;
                  return f;
                }(),
                common::StringFlag("addr", "代理地址", common::Need::Required),
                Flag{.Name = "port", .Type = "int", .Desc = "代理端口", .Required = true},
                common::StringFlag("proxy-user", "代理用户名"), common::StringFlag("proxy-pass", "代理密码"),
                common::BoolFlag("dynamic", "是否动态 IP"), defyWarningFlag()},
      .Execute = [](const base::Context& ctx, common::RuntimeContext& rt) -> base::Error {
        auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/ip/self/add/new", addCustomBody(rt));
        if (!res) return res.error();
        common::StatusLine(rt, "✓ 自有设备已添加");
        return rt.PrintJSON(res->payload);
      }};
}

common::Shortcut updateCustomShortcut() {
  return common::Shortcut{
      .Service = kService,
      .Command = "update-custom",
      .Description = "修改自有设备",
      .Risk = "write",
      .Flags = {common::StringFlag("id", "设备 ID", common::Need::Required),
                common::StringFlag("name", "设备名称"), common::StringFlag("addr", "代理地址"),
                Flag{.Name = "port", .Type = "int", .Desc = "代理端口"},
                common::StringFlag("proxy-user", "代理用户名"), common::StringFlag("proxy-pass", "代理密码"),
                proxyTypeFlag(), common::BoolFlag("dynamic", "是否动态 IP"), defyWarningFlag()},
      .Execute = [](const base::Context& ctx, common::RuntimeContext& rt) -> base::Error {
        auto res =
            rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/ip/self/edit/new", updateCustomBody(rt));
        if (!res) return res.error();
        common::StatusLine(rt, "✓ 自有设备已更新");
        return {};
      }};
}

}  // namespace shortcuts::device

// Which employees may use which stores: per-employee grants and revocations,
// clearing a store's grants, and the two listings.
#include "internal/text/format.h"
#include "shortcuts/account/account.h"

namespace shortcuts::account {
namespace {

using base::Json;
using common::RuntimeContext;
using common::Shortcut;

struct AuthTexts {
  const char* path;
  const char* failed;  // "✗ ... staffId=%s: %v"
  const char* done;    // "✓ ... staffId=%s"
};

// The platform answers a rejected employee with status "failed" in the
// answer's data instead of a refusal; that is a failure with its message.
base::Error failedStatus(const base::JsonRef& resp) {
  auto data = resp.find("data");
  if (!data || data->kind() != base::JsonKind::Object) return {};
  auto status = data->find("status");
  if (!status || status->kind() != base::JsonKind::String || status->str() != "failed") return {};
  std::string msg;
  if (auto m = data->find("msg"); m && m->kind() == base::JsonKind::String) msg = std::string(m->str());
  return base::Error::New(msg.empty() ? "操作失败" : msg);
}

// One request per staff id with the whole store list; every employee gets a
// line, the loop never stops early, and the last failure is the result.
base::Error perEmployee(const base::Context& ctx, RuntimeContext& rt, const AuthTexts& t) {
  Json stores = common::CommaArray(rt.Str("store-id"));
  base::Error last;
  for (const std::string& staffId : common::SplitCommaList(rt.Str("staff-id"))) {
    Json body = {{"storeIdList", stores}, {"staffId", staffId}};
    auto res = rt.CallAPI(ctx, "POST", t.path, body);
    base::Error err = res ? failedStatus(res->root) : res.error();
    if (err) {
      common::StatusLine(rt, base::Format(t.failed, staffId, err));
      last = err;
      continue;
    }
    common::StatusLine(rt, base::Format(t.done, staffId));
  }
  return last;
}

base::Error authClean(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"storeIdList", oneElement(rt.Str("store-id"))}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/store/auth/clean", body);
  if (!res) return res.error();
  common::StatusLine(rt, "✓ 店铺授权已清空");
  return {};
}

base::Error authList(const base::Context& ctx, RuntimeContext& rt) {
  return common::ListPages(ctx, rt, "/quendal/rest/v1/erp/user/stores", Json{{"userId", rt.Str("user-id")}});
}

base::Error authUsers(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"storeIdList", oneElement(rt.Str("store-id"))}};
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/store/user/list", body);
  if (!res) return res.error();
  return rt.PrintJSON(res->payload, common::CountMeta(res->Count()));
}

}  // namespace

std::vector<Shortcut> authShortcuts() {
  const AuthTexts add{"/quendal/rest/v1/erp/store/auth/add", "✗ 授权失败 staffId=%s: %v",
                      "✓ 已授权 staffId=%s"};
  const AuthTexts del{"/quendal/rest/v1/erp/store/auth/delete", "✗ 撤销失败 staffId=%s: %v",
                      "✓ 已撤销 staffId=%s"};
  auto pairFlags = [] {
    return std::vector<common::Flag>{
        common::StringFlag("store-id", "店铺 ID（逗号分隔可批量）", common::Need::Required),
        common::StringFlag("staff-id", "员工 ID（逗号分隔可批量）", common::Need::Required)};
  };
  std::vector<common::Flag> listFlags = {
      common::StringFlag("user-id", "员工 ID（userId）", common::Need::Required)};
  listFlags.push_back(common::PageSizeFlag());
  listFlags.push_back(common::PageAllFlag());
  return {
      Shortcut{.Service = kService,
               .Command = "auth-add",
               .Description = "授权员工访问店铺",
               .Risk = "write",
               .Flags = pairFlags(),
               .Execute = [add](const base::Context& ctx,
                                RuntimeContext& rt) { return perEmployee(ctx, rt, add); }},
      Shortcut{.Service = kService,
               .Command = "auth-remove",
               .Description = "撤销员工对店铺的访问权限",
               .Risk = "write",
               .Flags = pairFlags(),
               .Execute = [del](const base::Context& ctx,
                                RuntimeContext& rt) { return perEmployee(ctx, rt, del); }},
      Shortcut{.Service = kService,
               .Command = "auth-clean",
               .Description = "清空店铺所有员工授权",
               .Risk = "high-risk-write",
               .Flags = {common::StringFlag("store-id", "店铺 ID", common::Need::Required)},
               .Execute = authClean},
      Shortcut{.Service = kService,
               .Command = "auth-list",
               .Description = "查询员工被授权的店铺列表",
               .Risk = "read",
               .Flags = listFlags,
               .HasFormat = true,
               .Execute = authList},
      Shortcut{.Service = kService,
               .Command = "auth-users",
               .Description = "查询店铺已授权的员工列表",
               .Risk = "read",
               .Flags = {common::StringFlag("store-id", "店铺 ID", common::Need::Required)},
               .HasFormat = true,
               .Execute = authUsers},
  };
}

}  // namespace shortcuts::account

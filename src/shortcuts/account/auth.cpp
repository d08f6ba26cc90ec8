// Which employees may use which stores: per-employee grants and revocations,
// clearing a store's grants, and the two listings.
#include "internal/base/format.h"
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
base::Error failedStatus(const Json& resp) {
  auto data = resp.find("data");
  if (data == resp.end() || !data->is_object()) return {};
  auto status = data->find("status");
  if (status == data->end() || !status->is_string() || status->get<std::string>() != "failed") return {};
  std::string msg;
  if (auto m = data->find("msg"); m != data->end() && m->is_string()) msg = m->get<std::string>();
  return base::Error::New(msg.empty() ? "操作失败" : msg);
}

// One request per staff id with the whole store list; every employee gets a
// line, the loop never stops early, and the last failure is the result.
base::Error perEmployee(const base::Context& ctx, RuntimeContext& rt, const AuthTexts& t) {
  Json stores = commaArray(rt.Str("store-id"));
  base::Error last;
  for (const std::string& staffId : parseCommaList(rt.Str("staff-id"))) {
    Json body = {{"storeIdList", stores}, {"staffId", staffId}};
    auto res = rt.CallAPI(ctx, "POST", t.path, body);
    base::Error err = res ? failedStatus(*res) : res.error();
    if (err) {
      statusLine(rt, base::Format(t.failed, staffId, err));
      last = err;
      continue;
    }
    statusLine(rt, base::Format(t.done, staffId));
  }
  return last;
}

base::Error authClean(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"storeIdList", oneElement(rt.Str("store-id"))}};
  auto res = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/erp/store/auth/clean", body);
  if (!res) return res.error();
  statusLine(rt, "✓ 店铺授权已清空");
  return {};
}

base::Error authList(const base::Context& ctx, RuntimeContext& rt) {
  return runList(ctx, rt, "/quendal/rest/v1/erp/user/stores", Json{{"userId", rt.Str("user-id")}}, false);
}

base::Error authUsers(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"storeIdList", oneElement(rt.Str("store-id"))}};
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/store/user/list", body);
  if (!res) return res.error();
  return rt.PrintJSON(res->first, countMeta(res->second));
}

}  // namespace

std::vector<Shortcut> authShortcuts() {
  const AuthTexts add{"/quendal/rest/v1/erp/store/auth/add", "✗ 授权失败 staffId=%s: %v", "✓ 已授权 staffId=%s"};
  const AuthTexts del{"/quendal/rest/v1/erp/store/auth/delete", "✗ 撤销失败 staffId=%s: %v", "✓ 已撤销 staffId=%s"};
  auto pairFlags = [] {
    return std::vector<common::Flag>{strFlag("store-id", "店铺 ID（逗号分隔可批量）", true),
                                     strFlag("staff-id", "员工 ID（逗号分隔可批量）", true)};
  };
  std::vector<common::Flag> listFlags = {strFlag("user-id", "员工 ID（userId）", true)};
  for (auto& f : pagingFlags()) listFlags.push_back(f);
  return {
      Shortcut{.Service = "account",
               .Command = "auth-add",
               .Description = "授权员工访问店铺",
               .Risk = "write",
               .Flags = pairFlags(),
               .Execute = [add](const base::Context& ctx, RuntimeContext& rt) { return perEmployee(ctx, rt, add); }},
      Shortcut{.Service = "account",
               .Command = "auth-remove",
               .Description = "撤销员工对店铺的访问权限",
               .Risk = "write",
               .Flags = pairFlags(),
               .Execute = [del](const base::Context& ctx, RuntimeContext& rt) { return perEmployee(ctx, rt, del); }},
      Shortcut{.Service = "account",
               .Command = "auth-clean",
               .Description = "清空店铺所有员工授权",
               .Risk = "high-risk-write",
               .Flags = {strFlag("store-id", "店铺 ID", true)},
               .Execute = authClean},
      Shortcut{.Service = "account",
               .Command = "auth-list",
               .Description = "查询员工被授权的店铺列表",
               .Risk = "read",
               .Flags = listFlags,
               .HasFormat = true,
               .Execute = authList},
      Shortcut{.Service = "account",
               .Command = "auth-users",
               .Description = "查询店铺已授权的员工列表",
               .Risk = "read",
               .Flags = {strFlag("store-id", "店铺 ID", true)},
               .HasFormat = true,
               .Execute = authUsers},
  };
}

}  // namespace shortcuts::account

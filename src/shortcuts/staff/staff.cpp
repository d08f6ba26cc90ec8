#include "shortcuts/staff/staff.h"

#include <ctime>
#include <map>
#include <utility>

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/text.h"

namespace shortcuts::staff {
namespace {

using common::Flag;
using common::RuntimeContext;
using common::Shortcut;
using base::Json;

constexpr const char* kListPath = "/quendal/rest/v1/erp/staff/list";
constexpr const char* kAddPath = "/quendal/rest/v2/erp/staff/add";
constexpr const char* kModifyPath = "/quendal/rest/v2/erp/staff/modify";
constexpr const char* kStatusPath = "/quendal/rest/v1/erp/staff/status";
constexpr const char* kDepartmentPath = "/quendal/rest/v1/erp/staff/department";

const std::map<std::string, std::string> kStatusToDelflag = {{"active", "0"}, {"disabled", "1"}, {"deleted", "2"}};
const std::map<std::string, std::string> kRoleToLevel = {
    {"boss", "0"}, {"manager", "1"}, {"employee", "2"}, {"admin", "3"}};
const std::map<std::string, std::string> kLevelDisplay = {{"0", "Boss"}, {"1", "经理"}, {"2", "员工"}, {"3", "超级管理员"}};
const std::map<std::string, std::string> kDelflagDisplay = {{"0", "正常"}, {"1", "禁用"}, {"2", "已删除"}};
const std::map<std::string, int> kDeviceAuth = {{"auto", 1}, {"first", 2}, {"approve", 3}, {"phone", 4}};
// Client names and their authClient members, in the client table's order.
const std::vector<std::pair<std::string, std::string>> kClients = {
    {"windows", "allowLoginWindows"}, {"mac", "allowLoginMac"}, {"android", "allowLoginAndroid"},
    {"web", "allowLoginWeb"},         {"ios", "allowLoginIos"}, {"miniapp", "allowLoginMiniprog"},
    {"linux", "allowLoginLinux"}};

// The ids as a JSON array of strings; null when there are none.
Json idsOrNull(const std::vector<std::string>& ids) {
  if (ids.empty()) return nullptr;
  Json arr = Json::array();
  for (const auto& id : ids) arr.push_back(id);
  return arr;
}

std::string todayLocal() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return base::Format("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

Flag flag(std::string name, std::string type, std::string def, std::string desc, bool required = false,
          std::vector<std::string> values = {}) {
  Flag f;
  f.Name = std::move(name);
  f.Type = std::move(type);
  f.Default = std::move(def);
  f.Desc = std::move(desc);
  f.Required = required;
  f.Enum = std::move(values);
  return f;
}

base::Error list(const base::Context& ctx, RuntimeContext& rt) {
  auto pageSize = rt.PageSize();
  if (!pageSize) return pageSize.error();
  Json body = {{"page", 1}, {"limit", *pageSize}};
  if (std::string v = rt.Str("name"); !v.empty()) body["name"] = v;
  if (std::string v = rt.Str("username"); !v.empty()) body["username"] = v;
  if (std::string v = rt.Str("department-id"); !v.empty()) body["departmentIds"] = Json::array({v});
  if (auto it = kStatusToDelflag.find(rt.Str("status")); it != kStatusToDelflag.end()) body["delflag"] = it->second;
  if (auto it = kRoleToLevel.find(rt.Str("role")); it != kRoleToLevel.end()) body["level"] = it->second;
  if (rt.Bool("exact")) body["isAccurate"] = 1;

  if (rt.Bool("page-all")) {
    auto result = rt.PaginateByPage(ctx, "POST", kListPath, std::move(body), *pageSize);
    if (result.err) return result.err;
    // Nothing collected prints null (the absent list), as the api command does.
    Json records = result.records ? std::move(*result.records) : Json(nullptr);
    translateStaffFields(records);
    return rt.OutFormat(records);
  }
  auto extracted = rt.CallAPIExtract(ctx, "POST", kListPath, std::move(body));
  if (!extracted) return extracted.error();
  auto& [data, count] = *extracted;
  if (data.is_array()) translateStaffFields(data);
  return rt.PrintJSON(data, output::Meta{count, ""});
}

base::Error create(const base::Context& ctx, RuntimeContext& rt) {
  Json body = Json::object();
  body["nickname"] = rt.Str("username");
  body["name"] = rt.Str("name");
  body["password"] = rt.Str("password");
  body["roleId"] = rt.Str("role-id");
  std::string dept = rt.Str("department-id");
  body["departmentIds"] = dept.empty() ? Json::array() : Json::array({dept});
  if (std::string v = rt.Str("mobile"); !v.empty()) body["mobile"] = v;
  body["authClient"] = buildAuthClient(rt.Str("allow-clients"));
  auto mode = kDeviceAuth.find(rt.Str("device-auth"));
  body["authDevide"] = mode == kDeviceAuth.end() ? 0 : mode->second;
  std::string start = rt.Str("login-start-date");
  body["loginLimitStartDate"] = start.empty() ? todayLocal() : start;
  std::string end = rt.Str("login-end-date");
  body["loginLimitEndDate"] = end.empty() ? std::string("2099-12-31") : end;
  body["isUpdatePersonInfo"] = 1;
  body["isLimitLogin"] = 0;
  body["isTwoStepVerify"] = 0;
  body["enablePhoneLogin"] = 0;
  body["loginLimitStartTime"] = "00:00";
  body["loginLimitEndTime"] = "23:30";

  auto resp = rt.CallAPI(ctx, "POST", kAddPath, std::move(body));
  if (!resp) return resp.error();
  (void)rt.ErrOut().Write("✓ 员工已创建\n");
  return rt.PrintJSON(client::ExtractBusinessData(*resp).first);
}

base::Error update(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"id", rt.Str("id")}};
  const std::pair<const char*, const char*> plain[] = {{"name", "name"},
                                                       {"password", "password"},
                                                       {"mobile", "mobile"},
                                                       {"role-id", "roleId"},
                                                       {"login-start-date", "loginLimitStartDate"},
                                                       {"login-end-date", "loginLimitEndDate"}};
  for (const auto& [flagName, key] : plain) {
    if (rt.FlagChanged(flagName)) body[key] = rt.Str(flagName);
  }
  if (rt.FlagChanged("allow-clients")) body["authClient"] = buildAuthClient(rt.Str("allow-clients"));

  auto resp = rt.CallAPI(ctx, "POST", kModifyPath, std::move(body));
  if (!resp) return resp.error();
  (void)rt.ErrOut().Write("✓ 员工信息已更新\n");
  return {};
}

common::ExecuteFunc setStatus(std::string code, std::string verb) {
  return [code = std::move(code), verb = std::move(verb)](const base::Context& ctx, RuntimeContext& rt) -> base::Error {
    std::vector<std::string> ids = parseCommaList(rt.Str("id"));
    Json body = {{"staffIds", idsOrNull(ids)}, {"status", code}};
    auto resp = rt.CallAPI(ctx, "POST", kStatusPath, std::move(body));
    if (!resp) return resp.error();
    (void)rt.ErrOut().Write(base::Format("✓ %s (%d 人)\n", verb, ids.size()));
    return {};
  };
}

base::Error transfer(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"staffIds", idsOrNull(parseCommaList(rt.Str("staff-id")))},
               {"departmentIds", idsOrNull(parseCommaList(rt.Str("department-id")))}};
  auto resp = rt.CallAPI(ctx, "POST", kDepartmentPath, std::move(body));
  if (!resp) return resp.error();
  (void)rt.ErrOut().Write("✓ 部门变更完成\n");
  return {};
}

Shortcut statusShortcut(const char* command, const char* description, const char* risk, const char* code,
                        const char* verb) {
  return Shortcut{"staff", command, description, risk,
                  {flag("id", "string", "", "员工 ID（逗号分隔可批量）", true)},
                  false, {}, nullptr, setStatus(code, verb)};
}

}  // namespace

void translateStaffFields(Json& items) {
  if (!items.is_array()) return;
  for (Json& item : items) {
    if (!item.is_object()) continue;
    if (auto lv = item.find("level"); lv != item.end() && lv->is_string()) {
      if (auto it = kLevelDisplay.find(lv->get<std::string>()); it != kLevelDisplay.end()) {
        item["role_display"] = it->second;
      }
    }
    if (auto df = item.find("delflag"); df != item.end() && df->is_string()) {
      if (auto it = kDelflagDisplay.find(df->get<std::string>()); it != kDelflagDisplay.end()) {
        item["status_display"] = it->second;
      }
    }
  }
}

Json buildAuthClient(const std::string& allowClients) {
  Json out = Json::object();
  bool all = allowClients.empty() || allowClients == "all";
  for (const auto& [name, member] : kClients) out[member] = all ? "1" : "0";
  if (all) return out;
  for (const std::string& piece : parseCommaList(allowClients)) {
    for (const auto& [name, member] : kClients) {
      if (piece == name) out[member] = "1";
    }
  }
  return out;
}

std::vector<std::string> parseCommaList(const std::string& text) { return common::SplitCommaList(text); }

std::vector<Shortcut> Shortcuts() {
  return {
      Shortcut{"staff", "list", "查询员工列表", "read",
               {flag("name", "string", "", "按姓名搜索"), flag("username", "string", "", "按账号搜索"),
                flag("department-id", "string", "", "按部门 ID 筛选"),
                flag("status", "string", "", "状态筛选", false, {"active", "disabled", "deleted"}),
                flag("role", "string", "", "角色筛选", false, {"boss", "manager", "employee", "admin"}),
                flag("exact", "bool", "", "精确匹配（默认模糊）"), flag("page-size", "int", "20", "每页条数"),
                flag("page-all", "bool", "", "自动翻页（默认最多 10 页，配合 --page-limit 0 可取全部）")},
               true, {}, nullptr, list},
      Shortcut{"staff", "create", "新增员工", "write",
               {flag("username", "string", "", "登录账号", true), flag("name", "string", "", "姓名", true),
                flag("password", "string", "", "密码", true), flag("role-id", "string", "", "角色 ID", true),
                flag("department-id", "string", "", "部门 ID", true), flag("mobile", "string", "", "手机号"),
                flag("allow-clients", "string", "all",
                     "允许登录终端（逗号分隔: windows,mac,web,android,ios,linux,miniapp）"),
                flag("device-auth", "string", "auto", "设备授权模式", false, {"auto", "first", "approve", "phone"}),
                flag("login-start-date", "string", "", "可登录起始日期 yyyy-MM-dd，默认今天"),
                flag("login-end-date", "string", "", "可登录结束日期 yyyy-MM-dd，默认 2099-12-31")},
               false, {}, nullptr, create},
      Shortcut{"staff", "update", "修改员工信息", "write",
               {flag("id", "string", "", "员工 ID", true), flag("name", "string", "", "姓名"),
                flag("password", "string", "", "密码"), flag("mobile", "string", "", "手机号"),
                flag("role-id", "string", "", "角色 ID"), flag("allow-clients", "string", "", "允许登录终端"),
                flag("login-start-date", "string", "", "可登录起始日期 yyyy-MM-dd"),
                flag("login-end-date", "string", "", "可登录结束日期 yyyy-MM-dd")},
               false, {}, nullptr, update},
      statusShortcut("enable", "启用员工", "write", "0", "已启用"),
      statusShortcut("disable", "禁用员工", "write", "1", "已禁用"),
      statusShortcut("remove", "删除员工", "high-risk-write", "2", "已删除"),
      Shortcut{"staff", "transfer", "员工部门变更", "write",
               {flag("staff-id", "string", "", "员工 ID（逗号分隔可批量）", true),
                flag("department-id", "string", "", "目标部门 ID（逗号分隔）", true)},
               false, {}, nullptr, transfer},
  };
}

}  // namespace shortcuts::staff

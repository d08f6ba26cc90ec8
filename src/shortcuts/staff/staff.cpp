/*
 * Lists, creates and changes employees through the staff web API, turning readable flag values
 * into the codes it expects. A command builds a JSON body from its flags, makes its call and
 * prints a status line once that has succeeded; listing hands its filters to the shared pager
 * instead. In the other direction, a display object adds readable role and status texts to listed
 * records. The code tables for filters and for display texts are separate and have to agree.
 */
#include "shortcuts/staff/staff.h"

#include <ctime>
#include <map>
#include <optional>
#include <utility>

#include "internal/text/format.h"
#include "internal/client/client.h"
#include "internal/json/jsondoc.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/text.h"

namespace shortcuts::staff {
namespace {

using common::Flag;
using common::RuntimeContext;
using common::Shortcut;

constexpr const char* kService = "staff";
using base::Json;

// The add and modify paths are under v2 while the others are under v1, so the version cannot be
// moved into one shared prefix.
constexpr const char* kListPath = "/quendal/rest/v1/erp/staff/list";
constexpr const char* kAddPath = "/quendal/rest/v2/erp/staff/add";
constexpr const char* kModifyPath = "/quendal/rest/v2/erp/staff/modify";
constexpr const char* kStatusPath = "/quendal/rest/v1/erp/staff/status";
constexpr const char* kDepartmentPath = "/quendal/rest/v1/erp/staff/department";

// The codes are strings, not numbers, and match the "delflag" texts in displayTexts: "disabled"
// filters on "1", which is shown as 禁用.
const std::map<std::string, std::string> kStatusToDelflag = {
    {"active", "0"}, {"disabled", "1"}, {"deleted", "2"}};
// These codes must stay in step with the first four display texts: "admin" filters on "3", and a
// listed record with level "3" is shown as 超级管理员.
const std::map<std::string, std::string> kRoleToLevel = {
    {"boss", "0"}, {"manager", "1"}, {"employee", "2"}, {"admin", "3"}};
// Sent as numbers, unlike the two tables above. create falls back to 0 for a name not found here.
const std::map<std::string, int> kDeviceAuth = {{"auto", 1}, {"first", 2}, {"approve", 3}, {"phone", 4}};
// Client names and their authClient members, in the client table's order.
const std::vector<std::pair<std::string, std::string>> kClients = {
    {"windows", "allowLoginWindows"}, {"mac", "allowLoginMac"}, {"android", "allowLoginAndroid"},
    {"web", "allowLoginWeb"},         {"ios", "allowLoginIos"}, {"miniapp", "allowLoginMiniprog"},
    {"linux", "allowLoginLinux"}};

// The ids as a JSON array of strings; null when there are none.
Json idsOrNull(const std::vector<std::string>& ids) {
  // The empty case has to be handled first, because the array built below would otherwise be sent
  // as [] instead of null.
  if (ids.empty()) return nullptr;
  Json arr = Json::array();
  for (const auto& id : ids) arr.push_back(id);
  return arr;
}

// Today's date in the machine's local time zone, as yyyy-MM-dd; around midnight it can differ from
// the UTC date.
std::string todayLocal() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The reentrant form fills the caller's own tm and so shares no static buffer between threads.
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions: 125, 2 and 5 become
  // "2025-03-05".
  return base::Format("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Adds a filter only for a flag that has a value, then leaves requests, paging and output to
// ListPages.
base::Error list(const base::Context& ctx, RuntimeContext& rt) {
  Json filters = Json::object();
  if (std::string v = rt.Str("name"); !v.empty()) filters["name"] = v;
  if (std::string v = rt.Str("username"); !v.empty()) filters["username"] = v;
  // The flag holds one department, but the filter is a list, so the id is wrapped in a one-element
  // array.
  if (std::string v = rt.Str("department-id"); !v.empty()) filters["departmentIds"] = Json::array({v});
  // With no --status the lookup finds nothing and the filter is left out, so no separate test for
  // an empty flag is needed. --role works the same way.
  if (auto it = kStatusToDelflag.find(rt.Str("status")); it != kStatusToDelflag.end())
    filters["delflag"] = it->second;
  if (auto it = kRoleToLevel.find(rt.Str("role")); it != kRoleToLevel.end()) filters["level"] = it->second;
  // Sent only for an exact search; without the flag the member is absent rather than 0.
  if (rt.Bool("exact")) filters["isAccurate"] = 1;
  // The display object is passed by address, which works because staffDisplay returns a static
  // instance that outlives the call.
  return common::ListPages(ctx, rt, kListPath, std::move(filters), common::CountShown::Always, &staffDisplay());
}

// Builds a complete record: flag values first, defaults for what may be missing, then fixed login
// settings that no flag controls.
base::Error create(const base::Context& ctx, RuntimeContext& rt) {
  Json body = Json::object();
  // The names cross over here: --username is sent as "nickname", while --name is sent as "name".
  body["nickname"] = rt.Str("username");
  body["name"] = rt.Str("name");
  body["password"] = rt.Str("password");
  body["roleId"] = rt.Str("role-id");
  std::string dept = rt.Str("department-id");
  // The member is present in both cases, as an empty array or as an array with the one id.
  body["departmentIds"] = dept.empty() ? Json::array() : Json::array({dept});
  if (std::string v = rt.Str("mobile"); !v.empty()) body["mobile"] = v;
  body["authClient"] = buildAuthClient(rt.Str("allow-clients"));
  auto mode = kDeviceAuth.find(rt.Str("device-auth"));
  // The flag defaults to "auto", so the usual value is 1; 0 is sent only when the name is not in
  // the table.
  body["authDevide"] = mode == kDeviceAuth.end() ? 0 : mode->second;
  std::string start = rt.Str("login-start-date");
  // An omitted start date means the account can log in from today. The date text is not checked
  // here.
  body["loginLimitStartDate"] = start.empty() ? todayLocal() : start;
  std::string end = rt.Str("login-end-date");
  // An omitted end date becomes the far-off date that the flag's help text promises, so the two
  // must be changed together.
  body["loginLimitEndDate"] = end.empty() ? std::string("2099-12-31") : end;
  body["isUpdatePersonInfo"] = 1;
  body["isLimitLogin"] = 0;
  body["isTwoStepVerify"] = 0;
  body["enablePhoneLogin"] = 0;
  body["loginLimitStartTime"] = "00:00";
  body["loginLimitEndTime"] = "23:30";

  // The body is moved into the call and must not be read afterwards.
  auto resp = rt.CallAPI(ctx, "POST", kAddPath, std::move(body));
  if (!resp) return resp.error();
  common::StatusLine(rt, "✓ 员工已创建");
  return rt.PrintJSON(resp->payload);
}

// Sends the id plus only those members whose flags were passed, so a change to one field does not
// carry values for the rest.
base::Error update(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"id", rt.Str("id")}};
  // Flags whose text is copied unchanged, as flag name and body key. A new plain text field needs
  // a row here and a flag in the record.
  const std::pair<const char*, const char*> plain[] = {{"name", "name"},
                                                       {"password", "password"},
                                                       {"mobile", "mobile"},
                                                       {"role-id", "roleId"},
                                                       {"login-start-date", "loginLimitStartDate"},
                                                       {"login-end-date", "loginLimitEndDate"}};
  for (const auto& [flagName, key] : plain) {
    // Tests for the flag being passed, not for text, so --mobile "" sends an empty number while
    // omitting --mobile sends nothing.
    if (rt.FlagChanged(flagName)) body[key] = rt.Str(flagName);
  }
  // Kept out of the table because the value is converted. It rewrites the whole set of clients:
  // --allow-clients web also sends "0" for the other six.
  if (rt.FlagChanged("allow-clients")) body["authClient"] = buildAuthClient(rt.Str("allow-clients"));

  auto resp = rt.CallAPI(ctx, "POST", kModifyPath, std::move(body));
  if (!resp) return resp.error();
  common::StatusLine(rt, "✓ 员工信息已更新");
  return {};
}

// Makes the Execute function shared by enable, disable and remove, which differ only in the code
// they send and the word they print.
common::ExecuteFunc setStatus(std::string code, std::string verb) {
  // The closure owns both strings, as it is stored in the record and runs long after the
  // parameters are gone.
  return [code = std::move(code), verb = std::move(verb)](const base::Context& ctx,
                                                          RuntimeContext& rt) -> base::Error {
    std::vector<std::string> ids = common::SplitCommaList(rt.Str("id"));
    // code is copied into the body, not moved, so the same function can be run again.
    Json body = {{"staffIds", idsOrNull(ids)}, {"status", code}};
    auto resp = rt.CallAPI(ctx, "POST", kStatusPath, std::move(body));
    if (!resp) return resp.error();
    // The number is how many ids were sent: three ids under enable print "✓ 已启用 (3 人)".
    common::StatusLine(rt, base::Format("✓ %s (%d 人)", verb, ids.size()));
    return {};
  };
}

// Both lists are split at commas, so several employees can be put into several departments with
// one call. A list that comes out empty is sent as null.
base::Error transfer(const base::Context& ctx, RuntimeContext& rt) {
  Json body = {{"staffIds", idsOrNull(common::SplitCommaList(rt.Str("staff-id")))},
               {"departmentIds", idsOrNull(common::SplitCommaList(rt.Str("department-id")))}};
  auto resp = rt.CallAPI(ctx, "POST", kDepartmentPath, std::move(body));
  if (!resp) return resp.error();
  common::StatusLine(rt, "✓ 部门变更完成");
  return {};
}

// Builds a record for one status change. The code and the verb must belong together, since the
// verb is what the user is told happened.
Shortcut statusShortcut(const char* command, const char* description, const char* risk, const char* code,
                        const char* verb) {
  return Shortcut{.Service = kService,
                  .Command = command,
                  .Description = description,
                  .Risk = risk,
                  .Flags = {common::StringFlag("id", "员工 ID（逗号分隔可批量）", common::Need::Required)},
                  .Execute = setStatus(code, verb)};
}

}  // namespace

namespace {

// The display texts, as values of a document of their own: "level" codes 0-3
// to role names, then "delflag" codes 0-2 to status names.
const std::vector<base::JsonRef>& displayTexts() {
  // Built on first use and kept; the language guarantees that this initialisation runs once even
  // with several threads.
  static const std::vector<base::JsonRef> texts = [] {
    std::vector<base::JsonRef> out;
    // The order is the lookup table: positions 0-3 are levels and 4-6 are delflag codes. Inserting
    // a text shifts those after it and means changing the offsets used in StaffDisplay.
    auto d = base::JsonDoc::Parse(std::string_view(R"(["Boss","经理","员工","超级管理员","正常","禁用","已删除"])"));
    // Leaves the list empty if parsing fails; displayText then finds no text and the extra members
    // are simply not added.
    if (!d) return out;
    // Static because the collected values refer to this document, which therefore has to live as
    // long as they do.
    static const base::JsonDoc doc = std::move(*d);
    doc.Root().forEachElement([&](const base::JsonRef& t) { out.push_back(t); });
    return out;
  }();
  return texts;
}

// The display text of a one-digit string code below `count`, from the
// texts starting at `first`.
std::optional<base::JsonRef> displayText(const base::JsonRef& code, std::size_t first, std::size_t count) {
  // Numbers and null get no text: a level sent as 2 rather than "2" is left without a display
  // member.
  if (code.kind() != base::JsonKind::String) return std::nullopt;
  std::string_view c = code.str();
  // The length test comes first so that c[0] is not read from an empty string. With a count of 3,
  // "2" passes while "3" and "10" are refused.
  if (c.size() != 1 || c[0] < '0' || static_cast<std::size_t>(c[0] - '0') >= count) return std::nullopt;
  const auto& texts = displayTexts();
  // For delflag "2" with first 4 this gives 6, the text 已删除; for level "2" with first 0 it gives
  // 2, 员工.
  std::size_t at = first + static_cast<std::size_t>(c[0] - '0');
  if (at >= texts.size()) return std::nullopt;
  return texts[at];
}

// Works out up to two extra members for a listed record, without changing the record itself.
class StaffDisplay : public base::AddedMembers {
 public:
  // Returns how many entries of out were filled. out must have room for two.
  std::size_t Of(const base::JsonRef& record, Member* out) const override {
    std::optional<base::JsonRef> role;
    std::optional<base::JsonRef> status;
    // The values are collected first and written later, so role comes before status in whatever
    // order the record holds them. If a key is repeated, the last one counts.
    record.forEachMember([&](std::string_view key, const base::JsonRef& v) {
      if (key == "level") role = displayText(v, 0, 4);
      if (key == "delflag") status = displayText(v, 4, 3);
    });
    std::size_t n = 0;
    // Entries are filled without gaps: a record with only a known status puts it in out[0] and
    // returns 1.
    if (role) out[n++] = {"role_display", *role};
    if (status) out[n++] = {"status_display", *status};
    return n;
  }
};

}  // namespace

const base::AddedMembers& staffDisplay() {
  // A single stateless instance, created on first use and kept, so callers may hold on to its
  // address.
  static const StaffDisplay display;
  return display;
}

// Turns a comma-separated list of client names into one "1" or "0" string for each of the seven
// clients. "windows,mac" sets those two to "1" and the other five to "0".
Json buildAuthClient(const std::string& allowClients) {
  Json out = Json::object();
  // "all" counts only as the entire value; as one piece of a longer list it matches no client
  // name.
  bool all = allowClients.empty() || allowClients == "all";
  // Writes every member up front, so clients that are not named are sent as "0" rather than left
  // out.
  for (const auto& [name, member] : kClients) out[member] = all ? "1" : "0";
  if (all) return out;
  for (const std::string& piece : common::SplitCommaList(allowClients)) {
    for (const auto& [name, member] : kClients) {
      // Names must match exactly, in lower case. A piece that matches no client changes nothing
      // and raises no error.
      if (piece == name) out[member] = "1";
    }
  }
  return out;
}

// The records in listing order. The value lists for --status, --role and --device-auth repeat the
// keys of the lookup tables at the top, so a new value must be added in both places.
std::vector<Shortcut> Shortcuts() {
  return {
      Shortcut{
          .Service = kService,
          .Command = "list",
          .Description = "查询员工列表",
          .Risk = "read",
          .Flags = {common::StringFlag("name", "按姓名搜索"), common::StringFlag("username", "按账号搜索"),
                    common::StringFlag("department-id", "按部门 ID 筛选"),
                    common::StringFlag("status", "状态筛选", common::Need::Optional,
                                       {"active", "disabled", "deleted"}),
                    common::StringFlag("role", "角色筛选", common::Need::Optional,
                                       {"boss", "manager", "employee", "admin"}),
                    common::BoolFlag("exact", "精确匹配（默认模糊）"),
                    common::PageSizeFlag(), common::PageAllFlag()},
          .HasFormat = true,
          .Execute = list},
      Shortcut{.Service = kService,
               .Command = "create",
               .Description = "新增员工",
               .Risk = "write",
               .Flags = {common::StringFlag("username", "登录账号", common::Need::Required),
                         common::StringFlag("name", "姓名", common::Need::Required),
                         common::StringFlag("password", "密码", common::Need::Required),
                         common::StringFlag("role-id", "角色 ID", common::Need::Required),
                         common::StringFlag("department-id", "部门 ID", common::Need::Required),
                         common::StringFlag("mobile", "手机号"),
                         Flag{.Name = "allow-clients",
                              .Type = "string",
                              .Default = "all",
                              .Desc = "允许登录终端（逗号分隔: windows,mac,web,android,ios,linux,miniapp）"},
                         Flag{.Name = "device-auth",
                              .Type = "string",
                              .Default = "auto",
                              .Desc = "设备授权模式",
                              .Enum = {"auto", "first", "approve", "phone"}},
                         common::StringFlag("login-start-date", "可登录起始日期 yyyy-MM-dd，默认今天"),
                         common::StringFlag("login-end-date", "可登录结束日期 yyyy-MM-dd，默认 2099-12-31")},
               .Execute = create},
      Shortcut{.Service = kService,
               .Command = "update",
               .Description = "修改员工信息",
               .Risk = "write",
               .Flags = {common::StringFlag("id", "员工 ID", common::Need::Required),
                         common::StringFlag("name", "姓名"), common::StringFlag("password", "密码"),
                         common::StringFlag("mobile", "手机号"), common::StringFlag("role-id", "角色 ID"),
                         common::StringFlag("allow-clients", "允许登录终端"),
                         common::StringFlag("login-start-date", "可登录起始日期 yyyy-MM-dd"),
                         common::StringFlag("login-end-date", "可登录结束日期 yyyy-MM-dd")},
               .Execute = update},
      statusShortcut("enable", "启用员工", "write", "0", "已启用"),
      statusShortcut("disable", "禁用员工", "write", "1", "已禁用"),
      statusShortcut("remove", "删除员工", "high-risk-write", "2", "已删除"),
      Shortcut{
          .Service = kService,
          .Command = "transfer",
          .Description = "员工部门变更",
          .Risk = "write",
          .Flags = {common::StringFlag("staff-id", "员工 ID（逗号分隔可批量）", common::Need::Required),
                    common::StringFlag("department-id", "目标部门 ID（逗号分隔）", common::Need::Required)},
          .Execute = transfer},
  };
}

}  // namespace shortcuts::staff

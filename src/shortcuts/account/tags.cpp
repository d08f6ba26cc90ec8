// Store tags: the company's tags and their binding to stores. Every tag
// request except the listing carries the caller's user id.
#include <functional>

#include "internal/text/format.h"
#include "shortcuts/account/account.h"

namespace shortcuts::account {
namespace {

using base::Json;
using common::RuntimeContext;
using common::Shortcut;

// Builds the body of a tag request (the user id is added afterwards) and the
// success line to write.
using TagBody = std::function<std::pair<Json, std::string>(RuntimeContext&)>;

// Whether a tag request prints the answer's payload after its line.
enum class Payload { Hidden, Printed };

// The user id first (its failure is returned before anything is sent), then
// the request, then the line (and the payload when asked for).
common::ExecuteFunc tagCall(std::string path, TagBody build, Payload payload = Payload::Hidden) {
  return [path = std::move(path), build = std::move(build), printData = payload == Payload::Printed](
             const base::Context& ctx, RuntimeContext& rt) -> base::Error {
    auto userId = rt.ResolveUserId();
    if (!userId) return userId.error();
    auto [body, line] = build(rt);
    body["userId"] = *userId;
    auto res = rt.CallAPI(ctx, "POST", path, body);
    if (!res) return res.error();
    common::StatusLine(rt, line);
    if (printData) return rt.PrintJSON(res->payload);
    return {};
  };
}

base::Error tagList(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/tag/list", Json::object());
  if (!res) return res.error();
  return rt.PrintJSON(res->payload, common::CountMeta(res->Count()));
}

base::Error tagOfStore(const base::Context& ctx, RuntimeContext& rt) {
  auto userId = rt.ResolveUserId();
  if (!userId) return userId.error();
  Json body = {{"userId", *userId}, {"storeId", rt.Str("store-id")}};
  if (rt.Bool("with-system")) body["withSystem"] = "1";
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/store-tag/list", body);
  if (!res) return res.error();
  return rt.PrintJSON(res->payload, common::CountMeta(res->Count()));
}

// tag-bind, tag-unbind and tag-remove: one tag, a comma list of stores.
std::pair<Json, std::vector<std::string>> tagAndStores(RuntimeContext& rt) {
  std::vector<std::string> stores = common::SplitCommaList(rt.Str("store-id"));
  return {
      Json{{"tagIds", oneElement(rt.Str("tag-id"))}, {"storeIds", common::CommaArray(rt.Str("store-id"))}},
      stores};
}

std::vector<common::Flag> tagStoreFlags() {
  return {common::StringFlag("tag-id", "标签 ID", common::Need::Required),
          common::StringFlag("store-id", "店铺 ID（逗号分隔可批量）", common::Need::Required)};
}

}  // namespace

std::vector<Shortcut> tagShortcuts() {
  return {
      Shortcut{.Service = kService,
               .Command = "tag-list",
               .Description = "查询企业下所有标签列表",
               .Risk = "read",
               .HasFormat = true,
               .Execute = tagList},
      Shortcut{.Service = kService,
               .Command = "tag-create",
               .Description = "创建标签",
               .Risk = "write",
               .Flags = {common::StringFlag("name", "标签名称", common::Need::Required)},
               .Execute = tagCall(
                   "/quendal/rest/v1/store-tag/add",
                   [](RuntimeContext& rt) {
                     return std::pair{Json{{"tagName", rt.Str("name")}}, std::string("✓ 标签已创建")};
                   },
                   Payload::Printed)},
      Shortcut{.Service = kService,
               .Command = "tag-rename",
               .Description = "重命名标签",
               .Risk = "write",
               .Flags = {common::StringFlag("id", "标签 ID", common::Need::Required),
                         common::StringFlag("name", "新标签名称", common::Need::Required)},
               .Execute = tagCall("/quendal/rest/v1/store-tag/rename",
                                  [](RuntimeContext& rt) {
                                    return std::pair{Json{{"tid", rt.Str("id")}, {"name", rt.Str("name")}},
                                                     std::string("✓ 标签已重命名")};
                                  })},
      Shortcut{
          .Service = kService,
          .Command = "tag-delete",
          .Description = "删除标签",
          .Risk = "high-risk-write",
          .Flags = {common::StringFlag("id", "标签 ID", common::Need::Required)},
          .Execute = tagCall(
              "/quendal/rest/v1/store-tag/delete",
              [](RuntimeContext& rt) {
                return std::pair{Json{{"tagIds", oneElement(rt.Str("id"))}}, std::string("✓ 标签已删除")};
              })},
      Shortcut{.Service = kService,
               .Command = "tag-bind",
               .Description = "将标签绑定到店铺",
               .Risk = "write",
               .Flags = tagStoreFlags(),
               .Execute = tagCall(
                   "/quendal/rest/v1/store-tag/bind",
                   [](RuntimeContext& rt) {
                     auto [body, stores] = tagAndStores(rt);
                     return std::pair{body, base::Format("✓ 已绑定 storeId=%s", common::JoinComma(stores))};
                   })},
      Shortcut{.Service = kService,
               .Command = "tag-unbind",
               .Description = "解绑店铺的指定标签",
               .Risk = "write",
               .Flags = tagStoreFlags(),
               .Execute = tagCall(
                   "/quendal/rest/v1/store-tag/unbind",
                   [](RuntimeContext& rt) {
                     auto [body, stores] = tagAndStores(rt);
                     return std::pair{body, base::Format("✓ 已解绑 storeId=%s", common::JoinComma(stores))};
                   })},
      Shortcut{.Service = kService,
               .Command = "tag-replace",
               .Description = "全量替换店铺的标签",
               .Risk = "write",
               .Flags = {common::StringFlag("store-id", "店铺 ID", common::Need::Required),
                         common::StringFlag("tag-ids", "新标签 ID 列表（逗号分隔，传空字符串则清空）",
                                            common::Need::Required)},
               .Execute = tagCall("/quendal/rest/v1/store-tag/replace",
                                  [](RuntimeContext& rt) {
                                    return std::pair{Json{{"storeIds", oneElement(rt.Str("store-id"))},
                                                          {"tagIds", common::CommaArray(rt.Str("tag-ids"))}},
                                                     std::string("✓ 标签已替换")};
                                  })},
      Shortcut{.Service = kService,
               .Command = "tag-clear",
               .Description = "清空店铺所有标签",
               .Risk = "high-risk-write",
               .Flags = {common::StringFlag("store-id", "店铺 ID", common::Need::Required)},
               .Execute = tagCall("/quendal/rest/v1/store-tag/clear",
                                  [](RuntimeContext& rt) {
                                    return std::pair{Json{{"storeIds", oneElement(rt.Str("store-id"))}},
                                                     std::string("✓ 店铺标签已清空")};
                                  })},
      Shortcut{.Service = kService,
               .Command = "tag-remove",
               .Description = "从所有店铺中移除某标签",
               .Risk = "high-risk-write",
               .Flags = tagStoreFlags(),
               .Execute =
                   tagCall("/quendal/rest/v1/store-tag/remove",
                           [](RuntimeContext& rt) {
                             return std::pair{tagAndStores(rt).first, std::string("✓ 标签已从所有店铺移除")};
                           })},
      Shortcut{.Service = kService,
               .Command = "tag-of-store",
               .Description = "查询某店铺绑定的标签列表",
               .Risk = "read",
               .Flags = {common::StringFlag("store-id", "店铺 ID", common::Need::Required),
                         common::Flag{.Name = "with-system", .Type = "bool", .Desc = "是否包含系统标签"}},
               .HasFormat = true,
               .Execute = tagOfStore},
  };
}

}  // namespace shortcuts::account

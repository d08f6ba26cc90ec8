// Store tags: the company's tags and their binding to stores. Every tag
// request except the listing carries the caller's user id.
#include <functional>

#include "internal/base/format.h"
#include "shortcuts/account/account.h"

namespace shortcuts::account {
namespace {

using base::Json;
using common::RuntimeContext;
using common::Shortcut;

// Builds the body of a tag request (the user id is added afterwards) and the
// success line to write.
using TagBody = std::function<std::pair<Json, std::string>(RuntimeContext&)>;

// The user id first (its failure is returned before anything is sent), then
// the request, then the line; `printData` also prints the answer's payload.
common::ExecuteFunc tagCall(std::string path, TagBody build, bool printData = false) {
  return [path = std::move(path), build = std::move(build), printData](const base::Context& ctx,
                                                                        RuntimeContext& rt) -> base::Error {
    auto userId = rt.ResolveUserId();
    if (!userId) return userId.error();
    auto [body, line] = build(rt);
    body["userId"] = *userId;
    auto res = rt.CallAPI(ctx, "POST", path, body);
    if (!res) return res.error();
    statusLine(rt, line);
    if (printData) return rt.PrintJSON(client::ExtractBusinessData(*res).first);
    return {};
  };
}

base::Error tagList(const base::Context& ctx, RuntimeContext& rt) {
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/erp/tag/list", Json::object());
  if (!res) return res.error();
  return rt.PrintJSON(res->first, countMeta(res->second));
}

base::Error tagOfStore(const base::Context& ctx, RuntimeContext& rt) {
  auto userId = rt.ResolveUserId();
  if (!userId) return userId.error();
  Json body = {{"userId", *userId}, {"storeId", rt.Str("store-id")}};
  if (rt.Bool("with-system")) body["withSystem"] = "1";
  auto res = rt.CallAPIExtract(ctx, "POST", "/quendal/rest/v1/store-tag/list", body);
  if (!res) return res.error();
  return rt.PrintJSON(res->first, countMeta(res->second));
}

// tag-bind, tag-unbind and tag-remove: one tag, a comma list of stores.
std::pair<Json, std::vector<std::string>> tagAndStores(RuntimeContext& rt) {
  std::vector<std::string> stores = parseCommaList(rt.Str("store-id"));
  return {Json{{"tagIds", oneElement(rt.Str("tag-id"))}, {"storeIds", commaArray(rt.Str("store-id"))}}, stores};
}

std::vector<common::Flag> tagStoreFlags() {
  return {strFlag("tag-id", "标签 ID", true), strFlag("store-id", "店铺 ID（逗号分隔可批量）", true)};
}

Shortcut tag(std::string command, std::string desc, std::string risk, std::vector<common::Flag> flags,
             common::ExecuteFunc exec, bool format = false) {
  return common::MakeShortcut("account", std::move(command), std::move(desc), std::move(risk), std::move(flags),
                              std::move(exec), format);
}

}  // namespace

std::vector<Shortcut> tagShortcuts() {
  return {
      tag("tag-list", "查询企业下所有标签列表", "read", {}, tagList, true),
      tag("tag-create", "创建标签", "write", {strFlag("name", "标签名称", true)},
          tagCall("/quendal/rest/v1/store-tag/add",
                  [](RuntimeContext& rt) {
                    return std::pair{Json{{"tagName", rt.Str("name")}}, std::string("✓ 标签已创建")};
                  },
                  true)),
      tag("tag-rename", "重命名标签", "write", {strFlag("id", "标签 ID", true), strFlag("name", "新标签名称", true)},
          tagCall("/quendal/rest/v1/store-tag/rename",
                  [](RuntimeContext& rt) {
                    return std::pair{Json{{"tid", rt.Str("id")}, {"name", rt.Str("name")}},
                                     std::string("✓ 标签已重命名")};
                  })),
      tag("tag-delete", "删除标签", "high-risk-write", {strFlag("id", "标签 ID", true)},
          tagCall("/quendal/rest/v1/store-tag/delete",
                  [](RuntimeContext& rt) {
                    return std::pair{Json{{"tagIds", oneElement(rt.Str("id"))}}, std::string("✓ 标签已删除")};
                  })),
      tag("tag-bind", "将标签绑定到店铺", "write", tagStoreFlags(),
          tagCall("/quendal/rest/v1/store-tag/bind",
                  [](RuntimeContext& rt) {
                    auto [body, stores] = tagAndStores(rt);
                    return std::pair{body, base::Format("✓ 已绑定 storeId=%s", joinComma(stores))};
                  })),
      tag("tag-unbind", "解绑店铺的指定标签", "write", tagStoreFlags(),
          tagCall("/quendal/rest/v1/store-tag/unbind",
                  [](RuntimeContext& rt) {
                    auto [body, stores] = tagAndStores(rt);
                    return std::pair{body, base::Format("✓ 已解绑 storeId=%s", joinComma(stores))};
                  })),
      tag("tag-replace", "全量替换店铺的标签", "write",
          {strFlag("store-id", "店铺 ID", true), strFlag("tag-ids", "新标签 ID 列表（逗号分隔，传空字符串则清空）", true)},
          tagCall("/quendal/rest/v1/store-tag/replace",
                  [](RuntimeContext& rt) {
                    return std::pair{Json{{"storeIds", oneElement(rt.Str("store-id"))},
                                          {"tagIds", commaArray(rt.Str("tag-ids"))}},
                                     std::string("✓ 标签已替换")};
                  })),
      tag("tag-clear", "清空店铺所有标签", "high-risk-write", {strFlag("store-id", "店铺 ID", true)},
          tagCall("/quendal/rest/v1/store-tag/clear",
                  [](RuntimeContext& rt) {
                    return std::pair{Json{{"storeIds", oneElement(rt.Str("store-id"))}},
                                     std::string("✓ 店铺标签已清空")};
                  })),
      tag("tag-remove", "从所有店铺中移除某标签", "high-risk-write", tagStoreFlags(),
          tagCall("/quendal/rest/v1/store-tag/remove",
                  [](RuntimeContext& rt) {
                    return std::pair{tagAndStores(rt).first, std::string("✓ 标签已从所有店铺移除")};
                  })),
      tag("tag-of-store", "查询某店铺绑定的标签列表", "read",
          {strFlag("store-id", "店铺 ID", true),
           common::Flag{.Name = "with-system", .Type = "bool", .Desc = "是否包含系统标签"}},
          tagOfStore, true),
  };
}

}  // namespace shortcuts::account

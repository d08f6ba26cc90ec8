#include "shortcuts/store/store.h"

#include <utility>

#include "shortcuts/common/kevra_args.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::store {
namespace {

using common::Flag;
using common::KevraArgs;
using common::RuntimeContext;
using common::Shortcut;

Shortcut record(std::string command, std::string desc, std::string risk, std::vector<Flag> flags,
                common::ExecuteFunc exec, bool hasFormat) {
  return common::MakeShortcut("store", std::move(command), std::move(desc), std::move(risk), std::move(flags),
                              std::move(exec), hasFormat);
}

Flag str(std::string name, std::string desc, bool required = false) {
  return Flag{.Name = std::move(name), .Type = "string", .Desc = std::move(desc), .Required = required};
}

// name, id and expected-name: the flags that pick a store by name or id.
std::vector<Flag> pickFlags() {
  return {str("name", "店铺名称"), str("id", "店铺 ID"), str("expected-name", "期望匹配的名称")};
}

KevraArgs pickArgs(const RuntimeContext& rc) {
  KevraArgs a(rc);
  a.Str("storeName", "name").Str("storeId", "id").Str("expectedName", "expected-name");
  return a;
}

}  // namespace

std::vector<Shortcut> Shortcuts() {
  std::vector<Shortcut> list;

  list.push_back(record("list", "列出所有店铺", "read",
                        {Flag{.Name = "page", .Type = "int", .Desc = "页码"},
                         Flag{.Name = "limit", .Type = "int", .Desc = "每页数量"},
                         Flag{.Name = "all", .Type = "bool", .Desc = "获取全部"}, str("keyword", "筛选关键词"),
                         str("type", "店铺列表类型")},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a(rc);
                          a.Int("page", "page")
                              .Int("limit", "limit")
                              .Bool("all", "all")
                              .Str("filterKeyword", "keyword")
                              .Str("storeListType", "type");
                          // Without any filter the bridge gets no arguments at all.
                          return common::InvokeAndFormat(ctx, rc, "list_stores", a.ObjectOrNone());
                        },
                        /*hasFormat=*/true));

  list.push_back(record("resolve", "按名称或 ID 解析店铺", "read", pickFlags(),
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          // Sent even when empty: the bridge decides what no name and no id mean.
                          return common::InvokeAndFormat(ctx, rc, "resolve_store", pickArgs(rc).Object());
                        },
                        /*hasFormat=*/true));

  std::vector<Flag> openFlags = pickFlags();
  openFlags.push_back(str("url", "打开后直接导航到的 URL"));
  openFlags.push_back(Flag{.Name = "headless", .Type = "bool", .Desc = "无头模式"});
  openFlags.push_back(Flag{.Name = "privacy", .Type = "bool", .Desc = "隐私模式"});
  openFlags.push_back(str("window-ratio", "窗口比例"));
  list.push_back(record("open", "打开店铺浏览器", "write", std::move(openFlags),
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = pickArgs(rc);
                          a.Str("launchUrl", "url")
                              .Bool("isHeadless", "headless")
                              .Bool("privacyMode", "privacy")
                              .Str("windowRatio", "window-ratio");
                          return common::InvokeWithLine(ctx, rc, "open_store", a.Object(), "✓ 店铺已打开",
                                                        common::AfterLine::PrintJSON);
                        },
                        /*hasFormat=*/false));

  list.push_back(record("close", "关闭店铺", "write", {str("id", "店铺 ID", /*required=*/true)},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a(rc);
                          a.Always("storeId", "id");
                          return common::InvokeWithLine(ctx, rc, "close_store", a.Object(), "✓ 店铺已关闭");
                        },
                        /*hasFormat=*/false));

  list.push_back(record("prepare-agent", "准备 Agent 资源", "write", {},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          return common::InvokeWithLine(ctx, rc, "prepare_agent", std::nullopt, "✓ Agent 资源已准备");
                        },
                        /*hasFormat=*/false));
  return list;
}

}  // namespace shortcuts::store

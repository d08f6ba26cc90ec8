#include "shortcuts/store/store.h"

#include <utility>

#include "shortcuts/common/kevra_args.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::store {
namespace {

using common::Flag;
using common::KevraArgs;
using common::RuntimeContext;
using common::Shortcut;

constexpr const char* kService = "store";

std::vector<Flag> pickFlags() {
  return {common::StringFlag("name", "店铺名称"), common::StringFlag("id", "店铺 ID"),
          common::StringFlag("expected-name", "期望匹配的名称")};
}

KevraArgs pickArgs(const RuntimeContext& rc) {
  KevraArgs a(rc);
  a.Str("storeName", "name").Str("storeId", "id").Str("expectedName", "expected-name");
  return a;
}

}  // namespace

std::vector<Shortcut> Shortcuts() {
  std::vector<Shortcut> list;

  list.push_back(
      Shortcut{.Service = kService,
               .Command = "list",
               .Description = "列出所有店铺",
               .Risk = "read",
               .Flags = {common::IntFlag("page", "页码"), common::IntFlag("limit", "每页数量"),
                         common::BoolFlag("all", "获取全部"), common::StringFlag("keyword", "筛选关键词"),
                         common::StringFlag("type", "店铺列表类型")},
               .HasFormat = true,
               .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                 KevraArgs a(rc);
                 a.Int("page", "page")
                     .Int("limit", "limit")
                     .Bool("all", "all")
                     .Str("filterKeyword", "keyword")
                     .Str("storeListType", "type");
                 // Without any filter the bridge gets no arguments at all.
                 return common::InvokeAndFormat(ctx, rc, "list_stores", a.ObjectOrNone());
               }});

  list.push_back(Shortcut{.Service = kService,
                          .Command = "resolve",
                          .Description = "按名称或 ID 解析店铺",
                          .Risk = "read",
                          .Flags = pickFlags(),
                          .HasFormat = true,
                          .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                            // Sent even when empty: the bridge decides what no name and no id mean.
                            return common::InvokeAndFormat(ctx, rc, "resolve_store", pickArgs(rc).Object());
                          }});

  std::vector<Flag> openFlags = pickFlags();
  openFlags.push_back(common::StringFlag("url", "打开后直接导航到的 URL"));
  openFlags.push_back(common::BoolFlag("headless", "无头模式"));
  openFlags.push_back(common::BoolFlag("privacy", "隐私模式"));
  openFlags.push_back(common::StringFlag("window-ratio", "窗口比例"));
  list.push_back(Shortcut{.Service = kService,
                          .Command = "open",
                          .Description = "打开店铺浏览器",
                          .Risk = "write",
                          .Flags = std::move(openFlags),
                          .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                            KevraArgs a = pickArgs(rc);
                            a.Str("launchUrl", "url")
                                .Bool("isHeadless", "headless")
                                .Bool("privacyMode", "privacy")
                                .Str("windowRatio", "window-ratio");
                            return common::InvokeWithLine(ctx, rc, "open_store", a.Object(), "✓ 店铺已打开",
                                                          common::AfterLine::PrintJSON);
                          }});

  list.push_back(Shortcut{.Service = kService,
                          .Command = "close",
                          .Description = "关闭店铺",
                          .Risk = "write",
                          .Flags = {common::StringFlag("id", "店铺 ID", common::Need::Required)},
                          .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                            KevraArgs a(rc);
                            a.Always("storeId", "id");
                            return common::InvokeWithLine(ctx, rc, "close_store", a.Object(), "✓ 店铺已关闭");
                          }});

  list.push_back(Shortcut{.Service = kService,
                          .Command = "prepare-agent",
                          .Description = "准备 Agent 资源",
                          .Risk = "write",
                          .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                            return common::InvokeWithLine(ctx, rc, "prepare_agent", std::nullopt,
                                                          "✓ Agent 资源已准备");
                          }});
  return list;
}

}  // namespace shortcuts::store

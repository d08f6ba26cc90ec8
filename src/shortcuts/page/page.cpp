// The page shortcut records and their argument objects.
#include "shortcuts/page/page.h"

#include <utility>

#include "internal/base/json.h"
#include "internal/output/errors.h"
#include "shortcuts/common/kevra_args.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::page {
namespace {

using common::Flag;
using common::KevraArgs;
using common::RuntimeContext;
using common::Shortcut;

Flag storeID() { return Flag{.Name = "store-id", .Type = "string", .Desc = "店铺 ID", .Required = true}; }
Flag timeout() { return Flag{.Name = "timeout", .Type = "int", .Desc = "超时毫秒数"}; }
Flag targetID() { return Flag{.Name = "target-id", .Type = "string", .Desc = "目标页面 ID"}; }
Flag str(std::string name, std::string desc, bool required = false, std::vector<std::string> enums = {}) {
  return Flag{.Name = std::move(name), .Type = "string", .Desc = std::move(desc), .Required = required,
              .Enum = std::move(enums)};
}
Flag integer(std::string name, std::string desc) {
  return Flag{.Name = std::move(name), .Type = "int", .Desc = std::move(desc)};
}
Flag boolean(std::string name, std::string desc) {
  return Flag{.Name = std::move(name), .Type = "bool", .Desc = std::move(desc)};
}

Shortcut record(std::string command, std::string desc, std::string risk, std::vector<Flag> flags,
                common::ExecuteFunc exec, bool hasFormat = false) {
  return common::MakeShortcut("page", std::move(command), std::move(desc), std::move(risk), std::move(flags),
                              std::move(exec), hasFormat);
}

// Argument object starting with storeId and ending with timeoutMs/targetId.
KevraArgs withStore(const RuntimeContext& rc) {
  KevraArgs a(rc);
  a.Always("storeId", "store-id");
  return a;
}

base::Error clickExecute(const base::Context& ctx, RuntimeContext& rc) {
  std::string selector = rc.Str("selector");
  std::string ref = rc.Str("ref");
  if (selector.empty() == ref.empty()) return output::ErrValidation("exactly one of --selector or --ref is required");
  bool waitNav = rc.Bool("wait-nav");

  KevraArgs a = withStore(rc);
  if (!selector.empty()) {
    a.Set("selector", selector);
  } else {
    a.Set("ref", ref);
  }
  a.Bool("waitForNavigation", "wait-nav").TimeoutAndTarget();

  auto res = rc.InvokeKevra(ctx, "click_element", a.Object());
  ClickReport report = ParseClickReport(res.data, waitNav);
  FillClickReport(report, static_cast<bool>(res.err));
  (void)rc.ErrOut().Write(ClickReportText(report));
  return res.err;
}

base::Error extractExecute(const base::Context& ctx, RuntimeContext& rc) {
  KevraArgs a(rc);
  a.Str("storeId", "store-id").Str("mode", "mode");
  if (std::string payload = rc.Str("payload"); !payload.empty()) {
    auto v = base::ParseJson(payload);
    if (!v) return output::ErrValidation("invalid --payload JSON: %v", v.error());
    a.Set("payload", std::move(*v));
  }
  return common::InvokeAndFormat(ctx, rc, "extract_data", a.Object());
}

base::Error uploadExecute(const base::Context& ctx, RuntimeContext& rc) {
  base::Json sources = base::Json::array();
  for (const std::string& path : rc.Strs("file")) sources.push_back({{"type", "path"}, {"path", path}});
  KevraArgs a = withStore(rc);
  a.Always("purpose", "purpose")
      .Set("sources", std::move(sources))
      .Str("selector", "selector")
      .Str("triggerRef", "trigger-ref")
      .Str("triggerSelector", "trigger-selector")
      .Str("hint", "hint")
      .Str("confirmationToken", "confirmation-token")
      .TimeoutAndTarget();
  return common::InvokeAndPrintJSON(ctx, rc, "upload_files", a.Object());
}

}  // namespace

std::vector<Shortcut> Shortcuts() {
  std::vector<Shortcut> list;

  list.push_back(record("list", "列出店铺标签页及当前 CLI 默认页面", "read", {storeID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          return common::InvokeAndPrintJSON(ctx, rc, "list_pages", withStore(rc).Object());
                        }));

  list.push_back(record("select", "选择后续 CLI 命令默认操作的标签页（不导航或切换前台窗口）", "write",
                        {storeID(), str("target-id", "page list 返回的目标页面 ID", true)},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Always("targetId", "target-id");
                          return common::InvokeAndPrintJSON(ctx, rc, "select_page", a.Object());
                        }));

  list.push_back(record("snapshot", "获取页面语义快照和临时 ref", "read",
                        {storeID(), integer("max-items", "最大返回元素数"), timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Int("maxItems", "max-items").TimeoutAndTarget();
                          return common::InvokeAndPrintJSON(ctx, rc, "page_snapshot", a.Object());
                        }));

  list.push_back(record("visit", "导航到 URL", "write",
                        {storeID(), str("url", "目标 URL", true),
                         str("wait-until", "等待条件: domcontentloaded|load|networkidle", false,
                             {"domcontentloaded", "load", "networkidle"}),
                         timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Always("url", "url").Str("waitUntil", "wait-until").TimeoutAndTarget();
                          return common::InvokeWithLine(ctx, rc, "visit_page", a.Object(), "✓ 页面已导航");
                        }));

  list.push_back(record("content", "获取页面内容", "read",
                        {storeID(),
                         str("content-format", "内容格式: text|html|structured", false, {"text", "html", "structured"}),
                         timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Str("format", "content-format").TimeoutAndTarget();
                          return common::InvokeAndPrintJSON(ctx, rc, "get_page_content", a.Object());
                        }));

  list.push_back(record(
      "query", "查询 DOM 元素", "read", {storeID(), str("selector", "CSS 选择器", true), timeout(), targetID()},
      [](const base::Context& ctx, RuntimeContext& rc) {
        KevraArgs a = withStore(rc);
        a.Always("selector", "selector").TimeoutAndTarget();
        return common::InvokeAndFormat(ctx, rc, "query_elements", a.Object());
      },
      /*hasFormat=*/true));

  list.push_back(record("click", "点击元素", "write",
                        {storeID(), str("selector", "CSS 选择器（与 --ref 二选一）"),
                         str("ref", "page snapshot 返回的临时元素 ref（与 --selector 二选一）"),
                         boolean("wait-nav", "等待导航完成"), timeout(), targetID()},
                        clickExecute));

  list.push_back(record("input", "输入文本", "write",
                        {storeID(), str("selector", "CSS 选择器", true), str("text", "要输入的文本", true),
                         boolean("clear", "输入前清空"), boolean("submit", "输入后提交"), timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Always("selector", "selector")
                              .Always("text", "text")
                              .Bool("clear", "clear")
                              .Bool("submit", "submit")
                              .TimeoutAndTarget();
                          return common::InvokeWithLine(ctx, rc, "input_text", a.Object(), "✓ 已输入");
                        }));

  list.push_back(record("scroll", "滚动页面", "write",
                        {storeID(), integer("x", "水平滚动像素"), integer("y", "垂直滚动像素"),
                         str("selector", "滚动目标元素选择器"),
                         str("behavior", "滚动行为: auto|smooth", false, {"auto", "smooth"}), timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Int("x", "x").Int("y", "y").Str("selector", "selector").Str("behavior", "behavior");
                          a.TimeoutAndTarget();
                          return common::InvokeWithLine(ctx, rc, "scroll_page", a.Object(), "✓ 已滚动");
                        }));

  list.push_back(record("screenshot", "截图", "read",
                        {storeID(), boolean("full-page", "全页截图"), str("path", "保存路径"), timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Bool("fullPage", "full-page").Str("path", "path").TimeoutAndTarget();
                          return common::InvokeAndPrintJSON(ctx, rc, "take_screenshot", a.Object());
                        }));

  list.push_back(record("exec", "执行页面内 JavaScript", "write",
                        {storeID(), str("script", "JavaScript 代码", true), timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Always("script", "script").TimeoutAndTarget();
                          return common::InvokeAndPrintJSON(ctx, rc, "execute_script", a.Object());
                        }));

  Flag extractStore = storeID();
  extractStore.Required = false;
  Flag mode = str("mode", "提取模式: store|running|plugin|page", false, {"store", "running", "plugin", "page"});
  mode.Default = "running";
  list.push_back(record("extract", "提取页面数据", "read", {extractStore, mode, str("payload", "附加参数 JSON")},
                        extractExecute, /*hasFormat=*/true));

  list.push_back(record("wait-element", "等待元素出现", "read",
                        {storeID(), str("selector", "CSS 选择器", true), timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.Always("selector", "selector").TimeoutAndTarget();
                          return common::InvokeAndPrintJSON(ctx, rc, "wait_for_element", a.Object());
                        }));

  list.push_back(record("wait-nav", "等待导航完成", "read", {storeID(), timeout(), targetID()},
                        [](const base::Context& ctx, RuntimeContext& rc) {
                          KevraArgs a = withStore(rc);
                          a.TimeoutAndTarget();
                          return common::InvokeAndPrintJSON(ctx, rc, "wait_for_navigation", a.Object());
                        }));

  Flag file{.Name = "file", .Type = "string_array", .Desc = "本地文件路径（可重复传入）", .Required = true};
  Flag purpose = str("purpose", "上传用途: file|image|attachment", false, {"file", "image", "attachment"});
  purpose.Default = "image";
  list.push_back(record("upload", "上传文件或图片", "write",
                        {storeID(), file, purpose, str("selector", "文件输入框 CSS 选择器"),
                         str("trigger-ref", "page snapshot 中的上传控件 ref"),
                         str("trigger-selector", "自定义上传控件 CSS 选择器"), str("hint", "上传控件提示"),
                         str("confirmation-token", "外部路径确认令牌"), timeout(), targetID()},
                        uploadExecute));
  return list;
}

}  // namespace shortcuts::page

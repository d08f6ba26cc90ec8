// The page shortcut records and their argument objects.
#include "shortcuts/page/page.h"

#include <filesystem>
#include <utility>

#include "internal/json/json.h"
#include "internal/output/errors.h"
#include "shortcuts/common/kevra_args.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::page {
namespace {

using common::Flag;
using common::KevraArgs;
using common::RuntimeContext;
using common::Shortcut;

constexpr const char* kService = "page";

// Each call builds a fresh Flag, so a record may change its own copy: extract clears Required on
// one without touching the other records.
Flag storeID() { return common::StringFlag("store-id", "店铺 ID", common::Need::Required); }
// Records that list this flag also list targetID(), because TimeoutAndTarget handles the two
// together. Add or drop them as a pair.
Flag timeout() { return common::IntFlag("timeout", "超时毫秒数"); }
// Optional here; select declares its own required --target-id instead, since choosing a page is
// its whole purpose.
Flag targetID() { return common::StringFlag("target-id", "目标页面 ID"); }

// Argument object starting with storeId and ending with timeoutMs/targetId.
KevraArgs withStore(const RuntimeContext& rc) {
  KevraArgs a(rc);
  // storeId goes in first; the caller then adds its own arguments and, where its record declares
  // those flags, finishes with TimeoutAndTarget. This fits records whose --store-id is required,
  // so extract builds its object by itself.
  a.Always("storeId", "store-id");
  return a;
}

// Checks the choice of target, sends one click_element call, then writes a three-line report to
// ErrOut whether or not the call succeeded. The call's error is held back until the report is out.
base::Error clickExecute(const base::Context& ctx, RuntimeContext& rc) {
  std::string selector = rc.Str("selector");
  std::string ref = rc.Str("ref");
  // The two emptiness tests are equal when both flags are empty or both are filled, so one
  // comparison rejects both cases before the bridge is called. With --selector "#buy" and no --ref
  // it compares false with true and goes on. An explicitly empty flag counts as not given.
  if (selector.empty() == ref.empty())
    return output::ErrValidation("exactly one of --selector or --ref is required");
  // Read separately from the argument below because the report needs it too: an answer without a
  // navigation state means "not_requested" only when no wait was asked for.
  bool waitNav = rc.Bool("wait-nav");

  KevraArgs a = withStore(rc);
  // The check above leaves exactly one of the two filled, so the else branch can rely on ref being
  // non-empty.
  if (!selector.empty()) {
    a.Set("selector", selector);
  } else {
    a.Set("ref", ref);
  }
  a.Bool("waitForNavigation", "wait-nav").TimeoutAndTarget();

  // The error is not returned at once, as the report must be written for a failed call as well.
  auto res = rc.InvokeKevra(ctx, "click_element", a.Object());
  // The data is optional, so a call that brought none back still gets a report. Parsing has to
  // come first: FillClickReport only completes the fields that the answer left empty.
  ClickReport report = ParseClickReport(res.data, waitNav);
  // Only whether there was an error is passed on, not the error itself, which goes to the caller
  // below.
  FillClickReport(report, static_cast<bool>(res.err));
  (void)rc.ErrOut().Write(ClickReportText(report));
  return res.err;
}

// Unlike the other commands, this one works without a store, so storeId is added with Str rather
// than through withStore. It adds no timeout or target page, because the extract record declares
// neither flag.
base::Error extractExecute(const base::Context& ctx, RuntimeContext& rc) {
  KevraArgs a(rc);
  a.Str("storeId", "store-id").Str("mode", "mode");
  if (std::string payload = rc.Str("payload"); !payload.empty()) {
    // The text is parsed here so that the bridge receives a JSON value, not a quoted string:
    // --payload {"page":2} arrives as an object with the number 2. Malformed text ends the command
    // before a call is made. The kind of value is not checked, so an array or a number is passed
    // on as well.
    auto v = base::ParseJson(payload);
    if (!v) return output::ErrValidation("invalid --payload JSON: %v", v.error());
    // The parsed value is moved out, so v must not be read after this line.
    a.Set("payload", std::move(*v));
  }
  return common::InvokeAndFormat(ctx, rc, "extract_data", a.Object());
}

// The bridge writes the file, in a process with a working directory of its
// own: a relative --path is made absolute against this command's.
base::Error screenshotExecute(const base::Context& ctx, RuntimeContext& rc) {
  KevraArgs a = withStore(rc);
  a.Bool("fullPage", "full-page");
  // Without --path, or with an empty one, no path argument is set. The non-empty test also makes
  // the front() call below valid.
  if (std::string path = rc.Str("path"); !path.empty()) {
    const std::string& cwd = rc.Factory.Env->WorkDir;
    // With WorkDir "/home/u/shop", "../out/a.png" becomes "/home/u/out/a.png". The normalising
    // works on the text alone: it neither touches the disk nor resolves symbolic links. A path
    // starting with "/" is passed on exactly as typed, and so is a relative one when WorkDir is
    // empty.
    if (path.front() != '/' && !cwd.empty()) path = (std::filesystem::path(cwd) / path).lexically_normal().string();
    a.Set("path", path);
  }
  a.TimeoutAndTarget();
  return common::InvokeAndPrintJSON(ctx, rc, "take_screenshot", a.Object());
}

// Builds the list of sources from the repeated --file flag, then sends it with the optional hints
// for finding the upload control.
base::Error uploadExecute(const base::Context& ctx, RuntimeContext& rc) {
  // Starting from an explicit array keeps the value a JSON array whatever the number of files.
  base::Json sources = base::Json::array();
  // Each file becomes an object of its own, in command-line order: --file a.png --file b.png gives
  // two entries of type "path", a.png first.
  for (const std::string& path : rc.Strs("file")) sources.push_back({{"type", "path"}, {"path", path}});
  KevraArgs a = withStore(rc);
  // purpose can be sent with Always although its flag is optional, because the record gives it the
  // default "image". The sources array is moved into the arguments here and must not be used
  // afterwards.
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

// Builds the records in listing order. A record's Flags and its Execute function are tied together
// by plain strings: a flag renamed in one place must be renamed in the other, and the compiler
// will not notice a mismatch.
std::vector<Shortcut> Shortcuts() {
  std::vector<Shortcut> list;

  // Designated initializers must follow the order in which Shortcut declares its members, so a
  // field added to a record has to go in at its declared position.
  list.push_back(Shortcut{.Service = kService,
                          .Command = "list",
                          .Description = "列出店铺标签页及当前 CLI 默认页面",
                          .Risk = "read",
                          .Flags = {storeID()},
                          .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                            // The store is the whole argument object here; the record has no
                            // timeout or target flags, so TimeoutAndTarget is not called.
                            return common::InvokeAndPrintJSON(ctx, rc, "list_pages", withStore(rc).Object());
                          }});

  list.push_back(Shortcut{.Service = kService,
                          .Command = "select",
                          .Description = "选择后续 CLI 命令默认操作的标签页（不导航或切换前台窗口）",
                          .Risk = "write",
                          .Flags = {storeID(), common::StringFlag("target-id", "page list 返回的目标页面 ID",
                                                                  common::Need::Required)},
                          .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                            // targetId is added directly rather than with TimeoutAndTarget, since
                            // this record has a required --target-id and no --timeout.
                            KevraArgs a = withStore(rc);
                            a.Always("targetId", "target-id");
                            return common::InvokeAndPrintJSON(ctx, rc, "select_page", a.Object());
                          }});

  list.push_back(
      Shortcut{.Service = kService,
               .Command = "snapshot",
               .Description = "获取页面语义快照和临时 ref",
               .Risk = "read",
               .Flags = {storeID(), common::IntFlag("max-items", "最大返回元素数"), timeout(), targetID()},
               .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                 KevraArgs a = withStore(rc);
                 // maxItems goes between storeId and the closing pair, keeping the argument order
                 // used by the other commands.
                 a.Int("maxItems", "max-items").TimeoutAndTarget();
                 return common::InvokeAndPrintJSON(ctx, rc, "page_snapshot", a.Object());
               }});

  list.push_back(Shortcut{
      .Service = kService,
      .Command = "visit",
      .Description = "导航到 URL",
      .Risk = "write",
      .Flags = {storeID(), common::StringFlag("url", "目标 URL", common::Need::Required),
                common::StringFlag("wait-until", "等待条件: domcontentloaded|load|networkidle",
                                   common::Need::Optional, {"domcontentloaded", "load", "networkidle"}),
                timeout(), targetID()},
      .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
        KevraArgs a = withStore(rc);
        // The accepted --wait-until values are written twice in the flag above, in the help text
        // and in the value list. Change both together.
        a.Always("url", "url").Str("waitUntil", "wait-until").TimeoutAndTarget();
        return common::InvokeWithLine(ctx, rc, "visit_page", a.Object(), "✓ 页面已导航");
      }});

  list.push_back(
      Shortcut{.Service = kService,
               .Command = "content",
               .Description = "获取页面内容",
               .Risk = "read",
               .Flags = {storeID(),
                         common::StringFlag("content-format", "内容格式: text|html|structured",
                                            common::Need::Optional, {"text", "html", "structured"}),
                         timeout(), targetID()},
               .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                 KevraArgs a = withStore(rc);
                 // The flag and the argument have different names: --content-format is sent to the
                 // bridge as "format".
                 a.Str("format", "content-format").TimeoutAndTarget();
                 return common::InvokeAndPrintJSON(ctx, rc, "get_page_content", a.Object());
               }});

  list.push_back(
      Shortcut{.Service = kService,
               .Command = "query",
               .Description = "查询 DOM 元素",
               .Risk = "read",
               .Flags = {storeID(), common::StringFlag("selector", "CSS 选择器", common::Need::Required),
                         timeout(), targetID()},
               .HasFormat = true,
               .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                 KevraArgs a = withStore(rc);
                 // HasFormat and InvokeAndFormat go together: in this list query and extract have
                 // both, while the other records have neither.
                 a.Always("selector", "selector").TimeoutAndTarget();
                 return common::InvokeAndFormat(ctx, rc, "query_elements", a.Object());
               }});

  // Both --selector and --ref are declared optional because a record cannot say "one of the two";
  // clickExecute enforces that rule when the command runs.
  list.push_back(Shortcut{
      .Service = kService,
      .Command = "click",
      .Description = "点击元素",
      .Risk = "write",
      .Flags = {storeID(), common::StringFlag("selector", "CSS 选择器（与 --ref 二选一）"),
                common::StringFlag("ref", "page snapshot 返回的临时元素 ref（与 --selector 二选一）"),
                common::BoolFlag("wait-nav", "等待导航完成"), timeout(), targetID()},
      .Execute = clickExecute});

  list.push_back(
      Shortcut{.Service = kService,
               .Command = "input",
               .Description = "输入文本",
               .Risk = "write",
               .Flags = {storeID(), common::StringFlag("selector", "CSS 选择器", common::Need::Required),
                         common::StringFlag("text", "要输入的文本", common::Need::Required),
                         common::BoolFlag("clear", "输入前清空"), common::BoolFlag("submit", "输入后提交"),
                         timeout(), targetID()},
               .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                 KevraArgs a = withStore(rc);
                 // The selector and the text belong to required flags and use Always, while the
                 // two switches go through Bool.
                 a.Always("selector", "selector")
                     .Always("text", "text")
                     .Bool("clear", "clear")
                     .Bool("submit", "submit")
                     .TimeoutAndTarget();
                 return common::InvokeWithLine(ctx, rc, "input_text", a.Object(), "✓ 已输入");
               }});

  list.push_back(Shortcut{
      .Service = kService,
      .Command = "scroll",
      .Description = "滚动页面",
      .Risk = "write",
      .Flags = {storeID(), common::IntFlag("x", "水平滚动像素"), common::IntFlag("y", "垂直滚动像素"),
                common::StringFlag("selector", "滚动目标元素选择器"),
                common::StringFlag("behavior", "滚动行为: auto|smooth", common::Need::Optional,
                                   {"auto", "smooth"}),
                timeout(), targetID()},
      .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
        KevraArgs a = withStore(rc);
        // None of the four is required by the record. Here the selector names the element to
        // scroll, not one to act on.
        a.Int("x", "x").Int("y", "y").Str("selector", "selector").Str("behavior", "behavior");
        a.TimeoutAndTarget();
        return common::InvokeWithLine(ctx, rc, "scroll_page", a.Object(), "✓ 已滚动");
      }});

  list.push_back(Shortcut{.Service = kService,
                          .Command = "screenshot",
                          .Description = "截图",
                          .Risk = "read",
                          .Flags = {storeID(), common::BoolFlag("full-page", "全页截图"),
                                    common::StringFlag("path", "保存路径"), timeout(), targetID()},
                          .Execute = screenshotExecute});

  list.push_back(
      Shortcut{.Service = kService,
               .Command = "exec",
               .Description = "执行页面内 JavaScript",
               .Risk = "write",
               .Flags = {storeID(), common::StringFlag("script", "JavaScript 代码", common::Need::Required),
                         timeout(), targetID()},
               .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                 // The script text is handed over as given; nothing here parses or checks it.
                 KevraArgs a = withStore(rc);
                 a.Always("script", "script").TimeoutAndTarget();
                 return common::InvokeAndPrintJSON(ctx, rc, "execute_script", a.Object());
               }});

  // A copy of the usual store flag with Required switched off, which has to be done before the
  // record copies it into Flags.
  Flag extractStore = storeID();
  extractStore.Required = false;
  Flag mode = common::StringFlag("mode", "提取模式: store|running|plugin|page", common::Need::Optional,
                                 {"store", "running", "plugin", "page"});
  // A plain "page extract" therefore runs in "running" mode. The default has to be one of the
  // values listed just above.
  mode.Default = "running";
  list.push_back(Shortcut{.Service = kService,
                          .Command = "extract",
                          .Description = "提取页面数据",
                          .Risk = "read",
                          .Flags = {extractStore, mode, common::StringFlag("payload", "附加参数 JSON")},
                          .HasFormat = true,
                          .Execute = extractExecute});

  list.push_back(
      Shortcut{.Service = kService,
               .Command = "wait-element",
               .Description = "等待元素出现",
               .Risk = "read",
               .Flags = {storeID(), common::StringFlag("selector", "CSS 选择器", common::Need::Required),
                         timeout(), targetID()},
               .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                 KevraArgs a = withStore(rc);
                 // How long to wait comes from the shared --timeout flag; no waiting or polling is
                 // done on this side.
                 a.Always("selector", "selector").TimeoutAndTarget();
                 return common::InvokeAndPrintJSON(ctx, rc, "wait_for_element", a.Object());
               }});

  list.push_back(Shortcut{.Service = kService,
                          .Command = "wait-nav",
                          .Description = "等待导航完成",
                          .Risk = "read",
                          .Flags = {storeID(), timeout(), targetID()},
                          .Execute = [](const base::Context& ctx, RuntimeContext& rc) {
                            KevraArgs a = withStore(rc);
                            // The navigation has no selector or URL to match: the store, the
                            // timeout and the target page are the only inputs.
                            a.TimeoutAndTarget();
                            return common::InvokeAndPrintJSON(ctx, rc, "wait_for_navigation", a.Object());
                          }});

  // Written out in full because it needs the type "string_array", which is what lets --file be
  // repeated; uploadExecute reads it with Strs, not Str.
  Flag file{.Name = "file", .Type = "string_array", .Desc = "本地文件路径（可重复传入）", .Required = true};
  Flag purpose = common::StringFlag("purpose", "上传用途: file|image|attachment", common::Need::Optional,
                                    {"file", "image", "attachment"});
  // uploadExecute relies on this default when it sends purpose unconditionally.
  purpose.Default = "image";
  list.push_back(
      Shortcut{.Service = kService,
               .Command = "upload",
               .Description = "上传文件或图片",
               .Risk = "write",
               .Flags = {storeID(), file, purpose, common::StringFlag("selector", "文件输入框 CSS 选择器"),
                         common::StringFlag("trigger-ref", "page snapshot 中的上传控件 ref"),
                         common::StringFlag("trigger-selector", "自定义上传控件 CSS 选择器"),
                         common::StringFlag("hint", "上传控件提示"),
                         common::StringFlag("confirmation-token", "外部路径确认令牌"), timeout(), targetID()},
               .Execute = uploadExecute});
  return list;
}

}  // namespace shortcuts::page

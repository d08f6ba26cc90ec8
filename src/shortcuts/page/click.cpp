// The click shortcut's report: parsed from the bridge's answer, completed
// from the call's outcome and written as three lines.
#include "internal/text/format.h"
#include "shortcuts/page/page.h"

namespace shortcuts::page {
namespace {

const base::Json* objectMember(const base::Json* obj, const char* key) {
  if (obj == nullptr || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  if (it == obj->end() || !it->is_object()) return nullptr;
  return &*it;
}

std::string stringMember(const base::Json* obj, const char* key) {
  if (obj == nullptr) return "";
  auto it = obj->find(key);
  if (it == obj->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool boolMember(const base::Json* obj, const char* key) {
  if (obj == nullptr) return false;
  auto it = obj->find(key);
  return it != obj->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

ClickReport ParseClickReport(const std::optional<base::Json>& data, bool waitNav) {
  ClickReport r;
  const base::Json* root = nullptr;
  if (data && data->is_object()) {
    root = &*data;
    if (const base::Json* inner = objectMember(root, "data")) root = inner;
  }
  const base::Json* click = objectMember(root, "click");
  const base::Json* event = objectMember(click, "event");
  const base::Json* navigation = objectMember(root, "navigation");

  r.Dispatch = stringMember(click, "dispatch");
  r.Event = stringMember(event, "status");
  r.Navigation = stringMember(navigation, "status");
  r.IsTrusted = boolMember(event, "isTrusted");
  r.TargetMatched = boolMember(event, "targetMatched");

  if (r.Dispatch.empty() && boolMember(root, "clickDispatched")) r.Dispatch = "succeeded";
  if (r.Navigation.empty() && !waitNav) r.Navigation = "not_requested";
  return r;
}

void FillClickReport(ClickReport& r, bool callFailed) {
  if (r.Dispatch.empty()) r.Dispatch = callFailed ? "failed" : "succeeded";
  if (r.Event.empty()) r.Event = callFailed ? "not_run" : "unknown";
  if (r.Navigation.empty()) r.Navigation = callFailed ? "not_run" : "observed";
}

std::string ClickReportText(const ClickReport& r) {
  std::string out;
  if (r.Dispatch == "failed") {
    out += "✗ 鼠标指令：发送失败\n";
  } else if (r.Dispatch == "succeeded") {
    out += "✓ 鼠标指令：已发送\n";
  } else {
    out += "! 鼠标指令：状态未知\n";
  }

  if (r.Event == "confirmed") {
    out += base::Format("✓ DOM 点击事件：已确认（isTrusted=%t, targetMatched=%t）\n", r.IsTrusted,
                        r.TargetMatched);
  } else if (r.Event == "rejected") {
    out += "✗ DOM 点击事件：目标或可信状态不匹配\n";
  } else if (r.Event == "not_observed") {
    out += "✗ DOM 点击事件：未观察到\n";
  } else if (r.Event == "not_run") {
    out += "- DOM 点击事件：未执行\n";
  } else {
    out += "! DOM 点击事件：Bridge 未返回回执\n";
  }

  if (r.Navigation == "observed") {
    out += "✓ 导航观察：已发生\n";
  } else if (r.Navigation == "failed") {
    out += "✗ 导航观察：失败\n";
  } else if (r.Navigation == "timeout") {
    out += "✗ 导航观察：超时\n";
  } else if (r.Navigation == "not_requested") {
    out += "- 导航观察：未请求\n";
  } else {
    out += "- 导航观察：未执行\n";
  }
  return out;
}

}  // namespace shortcuts::page

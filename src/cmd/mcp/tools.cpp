// The tools: their list and schemas from the browser shortcut records, and a
// call as a captured shortcut run whose answer never carries the API key.
#include <memory>

#include "cmd/mcp/mcp.h"
#include "internal/text/utf8.h"
#include "internal/output/errors.h"
#include "shortcuts/automation/automation.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/page/page.h"
#include "shortcuts/store/store.h"
#include "shortcuts/utility/utility.h"

namespace cmd::mcp {
namespace {

using shortcuts::common::Flag;
using shortcuts::common::Shortcut;

constexpr const char* kLoginDescription = "开始或继续千问的Plovex授权，并返回浏览器链接。已有有效 API Key 时不会新建应用。";
constexpr const char* kExecSentence = "。会在店铺页面里执行脚本";
constexpr const char* kBrowserSentence = "。需要本机Plovex浏览器已启动";
// This text is part of kBrowserSentence, so a description that already contains it does not get
// the requirement a second time.
constexpr const char* kBrowserMention = "Plovex浏览器已启动";

// The tool list and the lookup both build names here, so every listed shortcut name can be found
// again: service page with command exec gives page_exec.
std::string toolName(const Shortcut& s) { return s.Service + "_" + s.Command; }

std::string schemaType(const std::string& flagType) {
  if (flagType == "int") return "integer";
  if (flagType == "bool") return "boolean";
  if (flagType == "string_array") return "array";
  return "string";
}

}  // namespace

// The group order sets the order in which tools are listed, and which shortcut findShortcut
// returns if two share a name: the earlier one.
std::vector<Shortcut> browserShortcuts() {
  std::vector<Shortcut> all;
  for (auto list : {&shortcuts::store::Shortcuts, &shortcuts::page::Shortcuts, &shortcuts::automation::Shortcuts,
                    &shortcuts::utility::Shortcuts}) {
    for (Shortcut& s : list()) all.push_back(std::move(s));
  }
  return all;
}

// The list is built anew for each lookup, so the match can be moved out of it and the result owns
// its data.
std::optional<Shortcut> findShortcut(const std::string& name) {
  for (Shortcut& s : browserShortcuts()) {
    if (toolName(s) == name) return std::move(s);
  }
  return std::nullopt;
}

std::string toolDescription(const Shortcut& s) {
  std::string desc = s.Description;
  if (s.Service == "page" && s.Command == "exec") desc += kExecSentence;
  if (desc.find(kBrowserMention) == std::string::npos) desc += kBrowserSentence;
  return desc;
}

base::Json inputSchema(const Shortcut& s) {
  base::Json properties = base::Json::object();
  base::Json required = base::Json::array();
  for (const Flag& flag : s.Flags) {
    // Skipped before the required check below, so a hidden flag is never demanded from the client
    // even when it is marked required.
    if (flag.Hidden) continue;
    base::Json prop = {{"type", schemaType(flag.Type)}, {"description", flag.Desc}};
    if (flag.Type == "string_array") prop["items"] = {{"type", "string"}};
    if (!flag.Enum.empty()) prop["enum"] = flag.Enum;
    properties[flag.Name] = std::move(prop);
    if (flag.Required) required.push_back(flag.Name);
  }
  base::Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

std::vector<toolDef> toolDefinitions() {
  std::vector<toolDef> tools;
  tools.push_back({"login", kLoginDescription, {{"type", "object"}, {"properties", base::Json::object()}}});
  for (const Shortcut& s : browserShortcuts()) tools.push_back({toolName(s), toolDescription(s), inputSchema(s)});
  return tools;
}

// Failures come back as text with the flag set to true, not as a base::Error, so a failed tool
// still gets an ordinary result and the serving loop goes on.
std::pair<std::string, bool> callTool(cmdutil::Factory& f, const std::string& name,
                                      const std::optional<base::Json>& arguments) {
  if (name == "login") {
    std::string checked;
    auto text = beginLogin(f, &checked);
    if (!text) return {publicError(text.error(), checked), true};
    return {*text, false};
  }
  // Looked up before the login check, so an unknown or empty name is answered without calling
  // ensureLogin.
  std::optional<Shortcut> s = findShortcut(name);
  if (!s) return {"未知工具 " + name, true};

  LoginCheck login = ensureLogin(f);
  if (login.err) return {publicError(login.err, login.apiKey), true};
  // A message without an error also stops the call: the shortcut does not run and the client gets
  // the message as an error.
  if (!login.message.empty()) return {redact(login.message, login.apiKey), true};

  auto captured = std::make_shared<base::StringWriter>();
  if (base::Error err = shortcuts::common::ExecuteCaptured(f, *s, arguments, captured)) {
    return {publicError(err, login.apiKey), true};
  }
  return {redact(capturedText(captured->str()), login.apiKey), false};
}

// Unwraps a successful envelope: {"ok": true, "data": {"n": 1.50}} gives {"n":1.50}. Text that is
// not an object, or whose ok is not true, is returned whole apart from trimming.
std::string capturedText(std::string_view captured) {
  std::string trimmed = base::TrimSpace(captured);
  if (trimmed.empty()) return "";
  auto parsed = base::ParseJson(trimmed);
  if (!parsed || !parsed->is_object()) return trimmed;
  auto ok = parsed->find("ok");
  if (ok == parsed->end() || !ok->is_boolean() || !ok->get<bool>()) return trimmed;
  std::string data;
  for (const auto& [key, raw] : rawMembers(trimmed)) {
    if (key == "data") data = std::string(raw);
  }
  // This compares raw JSON, so a data string "null", which still has its quotes here, is not taken
  // for empty.
  if (data.empty() || data == "null") return "";
  // The data on its own, not a cut of the envelope that still carries the
  // envelope's indentation: written once, compactly, every literal kept.
  return compactJson(data);
}

// When an ExitError has detail, its message replaces the error's own, and a hint that is not blank
// follows on a new line.
std::string publicError(const base::Error& err, const std::string& secret) {
  std::string text = err.message();
  if (const output::ExitError* exit = output::AsExitError(err); exit != nullptr && exit->Detail) {
    text = exit->Detail->Message;
    if (!base::TrimSpace(exit->Detail->Hint).empty()) text += "\n" + exit->Detail->Hint;
  }
  return redact(std::move(text), secret);
}

std::string redact(std::string text, const std::string& secret) {
  // The trimmed form also hides a key stored with white space around it.
  std::string key = base::TrimSpace(secret);
  // An empty key would match at every position, and the loop below would insert marks without end.
  if (key.empty()) return text;
  static constexpr std::string_view kMark = "[redacted]";
  // The search resumes after the inserted mark, so a key that occurs inside the mark cannot match
  // it again. With key abc, xabcabc becomes x[redacted] and then abc is found at 11.
  for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + kMark.size())) {
    text.replace(pos, key.size(), kMark);
  }
  return text;
}

}  // namespace cmd::mcp

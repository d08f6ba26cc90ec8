/*
 * Keeps stores and their browser tabs in memory and answers bridge tool calls from them, so that a
 * later call sees what an earlier one changed. Install() connects the model to a BridgeServer;
 * tool calls then reach invoke(), which checks the key, takes the lock and either answers directly
 * or hands over to storeTool() or pageTool(). Page tools need open_store first, because target()
 * refuses a closed store. The installed responders point at the model, so it must outlive the
 * server's use of them.
 */
#include "fakes/bridge_model.h"

#include <algorithm>
#include <mutex>
#include <variant>
#include <vector>

#include "internal/text/format.h"

namespace fakes {
namespace {

struct Element {
  std::string ref;
  std::string role;
  std::string name;
  std::string selector;
  std::string navigatesTo;  // a link's target path, "" for none
};

struct Tab {
  std::string targetId;
  std::string url;
  std::string title;
};

// open, tabs and defaultTarget change together: a closed store has no tabs and an empty default,
// while an open one has a tab that defaultTarget names.
struct Store {
  std::string id;
  std::string name;
  std::string platform;
  bool open = false;
  std::vector<Tab> tabs;
  std::string defaultTarget;
  // Not reset on closing: a store opened again gets t-2, so a stale "t-1" is not found. Each store
  // counts for itself, so two stores can both have a t-1.
  int nextTab = 1;
};

// The same elements serve each tab whatever its address, so refs outlive a navigation: e3 is still
// the orders link after a click on it has moved the tab to /orders.
const std::vector<Element>& pageElements() {
  static const std::vector<Element> elements = {
      {"e1", "textbox", "搜索关键词", "#kw", ""},
      {"e2", "button", "搜索", "#search-btn", ""},
      {"e3", "link", "订单管理", "a.orders", "/orders"},
      {"e4", "link", "商品管理", "a.products", "/products"},
  };
  return elements;
}

// Feeds only the tools listing. Dispatch compares names on its own, so a new tool needs an entry
// here and a branch in invoke() or one of its helpers.
const std::vector<std::pair<std::string, std::string>>& toolList() {
  static const std::vector<std::pair<std::string, std::string>> tools = {
      {"list_stores", "List the stores of the company"},
      {"resolve_store", "Resolve a store by name or id"},
      {"open_store", "Open a store browser"},
      {"close_store", "Close a store browser"},
      {"prepare_agent", "Prepare agent resources"},
      {"list_pages", "List the tabs of a store browser"},
      {"select_page", "Select the default tab"},
      {"page_snapshot", "Semantic snapshot with element refs"},
      {"visit_page", "Navigate to a URL"},
      {"get_page_content", "Read the page content"},
      {"query_elements", "Query DOM elements"},
      {"click_element", "Click an element"},
      {"input_text", "Type text into an element"},
      {"scroll_page", "Scroll the page"},
      {"take_screenshot", "Capture the page"},
      {"execute_script", "Run JavaScript in the page"},
      {"extract_data", "Extract page data"},
      {"wait_for_element", "Wait for an element"},
      {"wait_for_navigation", "Wait for a navigation"},
      {"upload_files", "Upload files"},
      {"run_automation", "Run a multi-step automation"},
      {"download_file", "Write content into the download directory"},
      {"debug_compare_lists", "Compare account and store lists"},
      {"get_logs", "Read the bridge logs"},
  };
  return tools;
}

// A missing key and a value of another type both read as "", so callers cannot tell them apart;
// integer() and flag() do the same with 0 and false.
std::string text(const base::Json& args, const char* key) {
  if (!args.is_object()) return "";
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : "";
}

std::int64_t integer(const base::Json& args, const char* key) {
  if (!args.is_object()) return 0;
  auto it = args.find(key);
  return it != args.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

bool flag(const base::Json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The HTTP status stays 200; ret and the code carry the failure.
Reply fail(std::int64_t ret, const std::string& code, const std::string& message) {
  return BridgeFailure(ret, code, message);
}

}  // namespace

struct BridgeModel::Impl {
  Options opts;
  std::mutex mu;
  std::vector<Store> stores = {
      {"s-1001", "Acme 旗舰店", "amazon"},
      {"s-1002", "Bolt 专营店", "shopee"},
      {"s-1003", "Cedar 海外店", "tiktok"},
  };
  std::vector<std::string> logs;

  // The pointer leads into the vector and stays valid because no store is added or removed after
  // construction.
  Store* find(const std::string& id) {
    for (auto& s : stores) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  base::Json storeJson(const Store& s) const {
    return {{"storeId", s.id}, {"storeName", s.name}, {"platform", s.platform}, {"status", s.open ? "open" : "closed"}};
  }

  // The store and tab a page tool acts on, or the failure to answer.
  struct Target {
    Store* store = nullptr;
    Tab* tab = nullptr;
  };
  // Checks run from store to open state to tab, and the first failure is the answer. With s-1001
  // closed, any targetId gives ret 2; once it is open, "t-9" gives ret 4 and an empty targetId
  // means the default tab. The pointers returned are for use under the lock that invoke() holds.
  std::variant<Target, Reply> target(const base::Json& args) {
    std::string id = text(args, "storeId");
    Store* s = find(id);
    if (s == nullptr) return fail(3, "STORE_NOT_FOUND", "store not found: " + id);
    if (!s->open) return fail(2, "STORE_NOT_OPEN", "store " + id + " is not open");
    std::string tid = text(args, "targetId");
    if (tid.empty()) tid = s->defaultTarget;
    for (auto& t : s->tabs) {
      if (t.targetId == tid) return Target{s, &t};
    }
    return fail(4, "TARGET_NOT_FOUND", "target not found: " + tid);
  }

  const Element* element(const base::Json& args) {
    std::string sel = text(args, "selector");
    std::string ref = text(args, "ref");
    for (const auto& e : pageElements()) {
      // Either key is enough, and page order decides if they disagree: selector "#search-btn" with
      // ref "e1" returns e1. Empty values are skipped, so a call with neither finds nothing.
      if ((!sel.empty() && e.selector == sel) || (!ref.empty() && e.ref == ref)) return &e;
    }
    return nullptr;
  }

  // open_store has no test of its own: it is what remains after the other three names, so the
  // caller must pass only these four.
  Reply storeTool(const std::string& tool, const base::Json& args) {
    if (tool == "list_stores") {
      std::string kw = text(args, "filterKeyword");
      base::Json list = base::Json::array();
      for (const auto& s : stores) {
        // A case-sensitive substring match on name or id: "1002" finds one store, "s-100" all
        // three.
        if (kw.empty() || s.name.find(kw) != std::string::npos || s.id.find(kw) != std::string::npos) {
          list.push_back(storeJson(s));
        }
      }
      std::int64_t limit = integer(args, "limit");
      std::int64_t page = std::max<std::int64_t>(1, integer(args, "page"));
      if (limit > 0 && !flag(args, "all")) {
        base::Json slice = base::Json::array();
        // With three stores, limit 2 and page 2, i starts at 2 and stops at 3, which leaves one
        // store. A page past the end gives an empty list.
        for (std::int64_t i = (page - 1) * limit; i < page * limit && i < static_cast<std::int64_t>(list.size()); ++i) {
          slice.push_back(list[static_cast<size_t>(i)]);
        }
        list = std::move(slice);
      }
      return BridgeOK(list);
    }
    std::string id = text(args, "storeId");
    std::string name = text(args, "storeName");
    Store* s = nullptr;
    for (auto& st : stores) {
      // A given id decides alone, even when it matches nothing; the name counts only without an
      // id, and must match in full.
      if ((!id.empty() && st.id == id) || (id.empty() && !name.empty() && st.name == name)) s = &st;
    }
    if (s == nullptr) return fail(3, "STORE_NOT_FOUND", "store not found");
    if (tool == "resolve_store") return BridgeOK(storeJson(*s));
    if (tool == "close_store") {
      s->open = false;
      s->tabs.clear();
      s->defaultTarget.clear();
      return BridgeOK(base::Json{{"storeId", s->id}, {"closed", true}});
    }
    // open_store
    if (!s->open) {
      s->open = true;
      std::string url = text(args, "launchUrl");
      Tab t{base::Format("t-%d", s->nextTab++), url.empty() ? "https://seller.example/home" : url, s->name};
      s->defaultTarget = t.targetId;
      s->tabs.push_back(t);
    }
    base::Json out = storeJson(*s);
    out["targetId"] = s->defaultTarget;
    // Echoes the argument; the model does not store it.
    out["headless"] = flag(args, "isHeadless");
    return BridgeOK(out);
  }

  Reply pageTool(const std::string& tool, const base::Json& args) {
    // The target is checked before the tool name, so an unknown tool on a closed store answers
    // STORE_NOT_OPEN, and even list_pages fails on a bad targetId.
    auto t = target(args);
    if (auto* r = std::get_if<Reply>(&t)) return *r;
    Store& s = *std::get<Target>(t).store;
    Tab& tab = *std::get<Target>(t).tab;
    if (tool == "list_pages") {
      base::Json pages = base::Json::array();
      for (const auto& p : s.tabs) {
        pages.push_back({{"targetId", p.targetId}, {"url", p.url}, {"title", p.title},
                         {"isDefault", p.targetId == s.defaultTarget}});
      }
      return BridgeOK(base::Json{{"storeId", s.id}, {"defaultTargetId", s.defaultTarget}, {"pages", pages}});
    }
    if (tool == "select_page") {
      // Without a targetId, tab is already the default and nothing changes.
      s.defaultTarget = tab.targetId;
      return BridgeOK(base::Json{{"storeId", s.id}, {"targetId", tab.targetId}});
    }
    if (tool == "page_snapshot") {
      std::int64_t max = integer(args, "maxItems");
      base::Json items = base::Json::array();
      for (const auto& e : pageElements()) {
        // maxItems 2 returns e1 and e2; zero, negative or absent returns all four.
        if (max > 0 && static_cast<std::int64_t>(items.size()) >= max) break;
        items.push_back({{"ref", e.ref}, {"role", e.role}, {"name", e.name}});
      }
      return BridgeOK(
          base::Json{{"targetId", tab.targetId}, {"url", tab.url}, {"title", tab.title}, {"elements", items}});
    }
    if (tool == "visit_page") {
      tab.url = text(args, "url");
      return BridgeOK(base::Json{{"targetId", tab.targetId}, {"url", tab.url}});
    }
    if (tool == "get_page_content") {
      std::string format = text(args, "format");
      return BridgeOK(base::Json{{"format", format.empty() ? "text" : format},
                                 {"content", tab.title + " — " + tab.url}});
    }
    if (tool == "click_element") return click(tab, args);
    if (tool == "query_elements" || tool == "wait_for_element") {
      base::Json found = base::Json::array();
      if (const Element* e = element(args)) found.push_back({{"selector", e->selector}, {"text", e->name}});
      // The two tools differ only here: with no match query_elements answers an empty list, while
      // this one reports a timeout at once, without waiting.
      if (tool == "wait_for_element" && found.empty()) return fail(5, "TIMEOUT", "element did not appear");
      return BridgeOK(found);
    }
    if (tool == "input_text" || tool == "scroll_page" || tool == "wait_for_navigation") {
      return BridgeOK(base::Json{{"targetId", tab.targetId}, {"ok", true}});
    }
    if (tool == "take_screenshot") {
      std::string path = text(args, "path");
      // Only a path is reported; no image is written.
      return BridgeOK(base::Json{{"path", path.empty() ? "/tmp/" + tab.targetId + ".png" : path},
                                 {"fullPage", flag(args, "fullPage")}});
    }
    if (tool == "execute_script") return BridgeOK(base::Json{{"result", nullptr}});
    if (tool == "upload_files") {
      size_t n = args.contains("sources") && args["sources"].is_array() ? args["sources"].size() : 0;
      return BridgeOK(base::Json{{"uploaded", n}, {"purpose", text(args, "purpose")}});
    }
    return fail(404, "TOOL_NOT_FOUND", "unknown tool: " + tool);
  }

  Reply click(Tab& tab, const base::Json& args) {
    const Element* e = element(args);
    if (e == nullptr) {
      // The failure also carries data, so a caller can read the dispatch state in the same place
      // as after a successful click.
      return BridgeFailure(6, "ELEMENT_NOT_FOUND", "element not found", std::nullopt,
                           base::Json{{"click", {{"dispatch", "failed"}}}});
    }
    base::Json report = {{"click",
                          {{"dispatch", "succeeded"},
                           {"event", {{"status", "confirmed"}, {"isTrusted", true}, {"targetMatched", true}}}}}};
    if (!e->navigatesTo.empty()) {
      std::string url = tab.url;
      if (size_t p = url.find("://"); p != std::string::npos) {
        size_t slash = url.find('/', p + 3);
        url = url.substr(0, slash) + e->navigatesTo;
      }
      tab.url = url;
    }
    if (flag(args, "waitForNavigation")) {
      // No time passes: an element without a link target, such as the search button, reports
      // "timeout" immediately.
      report["navigation"] = {{"status", e->navigatesTo.empty() ? "timeout" : "observed"}};
    }
    return BridgeOK(report);
  }

  // When acceptKey is set it replaces the comparison, and apiKey is no longer looked at.
  bool accepts(const std::string& key) const { return opts.acceptKey ? opts.acceptKey(key) : key == opts.apiKey; }

  Reply invoke(const BridgeRequest& req) {
    std::string auth = req.Header("Authorization");
    // "Bearer " is seven characters, hence substr(7). The check comes before the lock and the log,
    // so refused calls leave no log line.
    if (!auth.starts_with("Bearer ") || !accepts(auth.substr(7))) {
      return BridgeFailure(401, "UNAUTHORIZED", "invalid api key", std::nullopt, std::nullopt, 401);
    }
    std::string tool = req.Tool();
    base::Json args = req.Args();
    // Held until the reply is built. The helpers take no lock themselves and must not, as
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lk(mu);
    // Logged before dispatch, so failed calls appear as well and get_logs lists its own call.
    logs.push_back("invoke " + tool);
    if (tool == "list_stores" || tool == "resolve_store" || tool == "open_store" || tool == "close_store") {
      return storeTool(tool, args);
    }
    // From here to get_logs the tools are answered without a store lookup, so they work with all
    // stores closed.
    if (tool == "prepare_agent") return BridgeOK(base::Json{{"prepared", true}});
    if (tool == "extract_data") {
      // "limit" rows of a product list page (none without it): large
      // answers on demand, e.g. for load runs.
      base::Json items = base::Json::array();
      // The cap bounds the size of one answer; a negative limit simply skips the loop.
      std::int64_t limit = std::min<std::int64_t>(integer(args, "limit"), 200000);
      for (std::int64_t i = 1; i <= limit; ++i) {
        // The price repeats every 990 rows: row 1 costs 11.90, row 989 costs 999.90 and row 990 is
        // back at 10.90.
        items.push_back({{"index", i},
                         {"title", "商品 " + std::to_string(i) + " — Acme 旗舰店热销款，包邮，支持七天无理由退货"},
                         {"url", "https://shop.example/item/" + std::to_string(100000 + i)},
                         {"price", std::to_string(10 + i % 990) + ".90"}});
      }
      return BridgeOK(base::Json{{"mode", text(args, "mode")}, {"items", items}});
    }
    // If args is an object without "steps", the lookup adds a null, so the reply has "steps":null.
    if (tool == "run_automation") return BridgeOK(base::Json{{"completed", true}, {"steps", args["steps"]}});
    if (tool == "download_file") {
      // The size is in UTF-8 bytes, not characters: "张三" counts as 6. No file is written.
      return BridgeOK(base::Json{{"path", "Downloads/" + text(args, "filename")},
                                 {"bytes", text(args, "content").size()}});
    }
    if (tool == "debug_compare_lists") return BridgeOK(base::Json::array());
    if (tool == "get_logs") return BridgeOK(base::Json{{"lines", logs}});
    return pageTool(tool, args);
  }
};

BridgeModel::BridgeModel() : BridgeModel(Options{}) {}
BridgeModel::BridgeModel(Options opts) : impl_(std::make_unique<Impl>()) { impl_->opts = std::move(opts); }
BridgeModel::~BridgeModel() = default;

Reply BridgeModel::Invoke(const BridgeRequest& req) { return impl_->invoke(req); }

void BridgeModel::Install(BridgeServer& server) {
  server.OnTools([](const BridgeRequest&) {
    base::Json list = base::Json::array();
    for (const auto& [name, desc] : toolList()) {
      list.push_back({{"name", name}, {"description", desc}, {"inputSchema", {{"type", "object"}}}});
    }
    return BridgeOK(list);
  });
  // Sign-in takes the key from the body, while tool calls take it from a header. A wrong key here
  // gives ret 1 with HTTP 200, but a tool call gets HTTP 401.
  server.OnLogin([this](const BridgeRequest& req) {
    if (!impl_->accepts(text(req.json, "apiKey"))) return BridgeFailure(1, "LOGIN_FAILED", "invalid api key");
    return BridgeOK(base::Json{{"loggedIn", true}});
  });
  // Registered as the fallback, so a test can still override a single tool with OnTool().
  server.OnAnyTool([this](const BridgeRequest& req) { return impl_->invoke(req); });
}

}  // namespace fakes

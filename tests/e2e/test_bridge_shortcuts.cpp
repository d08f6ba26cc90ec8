// The store, page, automation and utility commands run as a user would,
// against a fake bridge on a free loopback port that the environment record
// names in place of the desktop client's fixed address.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>

#include "e2e/harness.h"
#include "e2e/service_fixture.h"
#include "fakes/bridge_fake.h"
#include "fakes/bridge_model.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;

// The one key of these tests: SetUp stores it in the profile, the Authorization check expects it
// after "Bearer ", and the in-memory bridge is created with it.
constexpr const char* kKey = "test-key";
// Expected as the hint of each "kevra" envelope here, the type that goes with exit status 5.
constexpr const char* kToolHint = "运行 plovex-cli kevra tools 查看可用工具";

// The error envelope the program writes for an ExitError.
std::string errorEnvelope(const std::string& type, const std::string& message, const std::string& hint = "") {
  // The result is compared with stderr as exact text, so the keys must stand in the order the
  // program writes them: type, message, then hint. An empty hint adds no key at all, as for the
  // "auth" envelopes.
  base::OrderedJson err = {{"type", type}, {"message", message}};
  if (!hint.empty()) err["hint"] = hint;
  // The newline belongs to the expected text; without it the exact comparisons would fail.
  return base::MarshalJson(base::OrderedJson{{"ok", false}, {"error", err}}) + "\n";
}

// Gives each test its own running fake bridge, a stored profile and an environment record that
// leads the program to that bridge. Tests set replies through bridge(), start the program with
// run(), then read back what the bridge recorded.
class BridgeE2E : public ServiceE2E {
 protected:
  // The server must be up before its URL is read, and the URL must be in runEnv before a test
  // calls run().
  void SetUp() override {
    ServiceE2E::SetUp();
    writeProfile("30001", kKey);
    bridge_ = std::make_unique<fakes::BridgeServer>();
    // A failure here leaves SetUp at once, and gtest then skips the test body, so no test works
    // with a bridge that did not start.
    ASSERT_FALSE(bridge_->StartError()) << bridge_->StartError().message();
    // Kept as a copy because unreachable() still needs the address after stopBridge() has
    // destroyed the server.
    url_ = bridge_->BaseURL();
    runEnv["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(Json{{"bridgeURL", url_}});
  }

  // Not to be called after stopBridge(): the pointer is empty then. Whatever a test wants from the
  // recorded calls it must read before that.
  fakes::BridgeServer& bridge() { return *bridge_; }
  // Nothing listens on the bridge's address afterwards.
  void stopBridge() { bridge_.reset(); }
  // The refusal a run gets while nothing listens there.
  std::string unreachable() const { return "无法连接Plovex浏览器 Bridge (" + url_ + ")"; }

 private:
  // Owns the server; resetting it is how stopBridge() takes the bridge down in the middle of a
  // test.
  std::unique_ptr<fakes::BridgeServer> bridge_;
  std::string url_;
};

// Each kind of failure has its own exit status: 3 for a refused key, 5 for a tool that reports an
// error, 1 for an answer that cannot be read or parsed, 4 for no connection.
TEST_F(BridgeE2E, BridgeFailuresReachTheUserWithTheirExitStatus) {
  struct Case {
    std::string name;
    fakes::Reply reply;
    int exit;
    std::string stderrText;  // exact, or a prefix when exit is 1
  };
  // The bracketed part of a tool failure is the error name if there is one, else the number:
  // {"ret":7} gives "[7]", while ret 7 with "E_STORE" gives "[E_STORE]". The message is trimmed,
  // so " store closed " loses its outer spaces. A 401 with its own message shows that message; the
  // plain text 403 gets a fixed one.
  const std::vector<Case> cases = {
      {"401 with text", fakes::BridgeFailure(401, "E", "key revoked", std::nullopt, std::nullopt, 401), 3,
       errorEnvelope("auth", "key revoked")},
      {"403 plain text", fakes::HttpError(403, "Forbidden"), 3, errorEnvelope("auth", "API Key 认证失败，请重新配置")},
      {"ret without error", fakes::Raw(200, R"({"ret":7})"), 5,
       errorEnvelope("kevra", "Kevra 工具调用失败 [7]", kToolHint)},
      {"ret with error", fakes::BridgeFailure(7, "E_STORE", " store closed "), 5,
       errorEnvelope("kevra", "Kevra 工具调用失败 [E_STORE]: store closed", kToolHint)},
      {"not JSON", fakes::Raw(200, "<html>bad gateway</html>", "text/html"), 1, "Error: parse invoke response: "},
      {"body broken off after the headers", fakes::CutBody(fakes::BridgeOK(Json::array()), 4), 1,
       "Error: read response: unexpected EOF"},
  };
  // The bridge is not cleared between rounds, so its record grows by one call per case; the count
  // after the loop relies on this.
  for (const auto& c : cases) {
    bridge().RespondTool("list_pages", c.reply);
    RunResult r = run({"page", "list", "--store-id", "s1"});
    EXPECT_EQ(r.ExitCode, c.exit) << c.name << "\n" << r.Stderr;
    EXPECT_EQ(r.Stdout, "") << c.name;
    // With exit 1 only the start is compared, since a parse error goes on with details the table
    // leaves out. rfind(text, 0) can match at position 0 only, which makes it a prefix test.
    if (c.exit == 1) {
      EXPECT_EQ(r.Stderr.rfind(c.stderrText, 0), 0u) << c.name << "\n" << r.Stderr;
    } else {
      EXPECT_EQ(r.Stderr, c.stderrText) << c.name;
    }
  }
  auto calls = bridge().Invocations();
  // As many calls as cases means that no failure was retried, not even the broken body. The
  // assertion also guards the access to calls[0] below.
  ASSERT_EQ(calls.size(), cases.size());
  EXPECT_EQ(calls[0].Header("Authorization"), std::string("Bearer ") + kKey);

  // Has to follow the checks on the recorded calls, because bridge() is unusable from here on.
  stopBridge();
  RunResult down = run({"store", "list"});
  EXPECT_EQ(down.ExitCode, 4);
  EXPECT_EQ(down.Stdout, "");
  EXPECT_EQ(down.Stderr, errorEnvelope("network", unreachable(),
                                       "请确认Plovex浏览器已启动"));
}

// Shares exit status 4 and type "network" with a bridge that is down, but message and hint differ:
// the action may still finish in the browser, so the user is told to look there before trying
// again.
TEST_F(BridgeE2E, ABridgeThatDoesNotAnswerInTimeIsNotReportedAsDown) {
  // The 30 s limit on a clock running 1000 times faster.
  runEnv["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(Json{{"bridgeURL", bridge().BaseURL()}, {"timeScale", 1000}});
  // With timeScale 1000 the 30 s limit passes in about 30 ms of real time, yet the message below
  // must still say 30s.
  bridge().RespondTool("open_store", fakes::Silent());
  RunResult r = run({"store", "open", "--id", "s1"});
  EXPECT_EQ(r.ExitCode, 4);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, errorEnvelope("network",
                                    "Plovex浏览器 Bridge (" + bridge().BaseURL() +
                                        ") 未在 30s 内应答，操作可能仍会在浏览器中完成",
                                    "请先在Plovex浏览器中确认结果，再决定是否重试"));
  EXPECT_EQ(bridge().Invocations().size(), 1u);  // the call reached the bridge
}

// The click report is three lines on stderr, for the mouse command, the DOM event and the
// navigation, while stdout stays empty. A poor report alone does not fail the run: "odd statuses"
// still exits with 0.
TEST_F(BridgeE2E, ClickReportFromTheAnswer) {
  struct Case {
    std::string name;
    fakes::Reply reply;
    // Adds --wait-nav. It also decides the third line when the answer has no report: "未请求" without
    // the flag, "已发生" with it.
    bool waitNav;
    int exit;
    std::string lines;
  };
  // Statuses must match exactly: "Confirmed" with a capital counts as no receipt, and the dispatch
  // "queued" shows as unknown. Without a dispatch status, a call that succeeded counts as sent.
  // The report is found directly in the data or one "data" level deeper, and also in the data of a
  // failed call.
  const std::vector<Case> cases = {
      {"no report data", fakes::BridgeOK(), false, 0,
       "✓ 鼠标指令：已发送\n! DOM 点击事件：Bridge 未返回回执\n- 导航观察：未请求\n"},
      {"no report data, waiting", fakes::BridgeOK(), true, 0,
       "✓ 鼠标指令：已发送\n! DOM 点击事件：Bridge 未返回回执\n✓ 导航观察：已发生\n"},
      {"report under an extra data level",
       fakes::BridgeOK(Json{{"data",
                             {{"click",
                               {{"dispatch", "succeeded"},
                                {"event", {{"status", "confirmed"}, {"isTrusted", true}, {"targetMatched", false}}}}},
                              {"navigation", {{"status", "timeout"}}}}}}),
       true, 0, "✓ 鼠标指令：已发送\n✓ DOM 点击事件：已确认（isTrusted=true, targetMatched=false）\n✗ 导航观察：超时\n"},
      {"clickDispatched and a status in the wrong case",
       fakes::BridgeOK(Json{{"clickDispatched", true}, {"click", {{"event", {{"status", "Confirmed"}}}}}}), false, 0,
       "✓ 鼠标指令：已发送\n! DOM 点击事件：Bridge 未返回回执\n- 导航观察：未请求\n"},
      {"odd statuses", fakes::BridgeOK(Json{{"click", {{"dispatch", "queued"}, {"event", {{"status", "not_observed"}}}}},
                                            {"navigation", {{"status", "failed"}}}}),
       true, 0, "! 鼠标指令：状态未知\n✗ DOM 点击事件：未观察到\n✗ 导航观察：失败\n"},
      {"failed call with a rejected report",
       fakes::BridgeFailure(9, "CLICK_REJECTED", "target mismatch", std::nullopt,
                            Json{{"click", {{"dispatch", "succeeded"}, {"event", {{"status", "rejected"}}}}}}),
       false, 5, "✓ 鼠标指令：已发送\n✗ DOM 点击事件：目标或可信状态不匹配\n- 导航观察：未请求\n"},
  };
  for (const auto& c : cases) {
    // Leaves only this round's call in the record, so that exactly one can be expected below.
    bridge().Clear();
    bridge().RespondTool("click_element", c.reply);
    std::vector<std::string> args = {"page", "click", "--store-id", "s1", "--ref", "e3"};
    if (c.waitNav) args.push_back("--wait-nav");
    RunResult r = run(args);
    EXPECT_EQ(r.ExitCode, c.exit) << c.name << "\n" << r.Stderr;
    EXPECT_EQ(r.Stdout, "") << c.name;
    std::string expected = c.lines;
    // A failed call prints its report first and the envelope after it, both on stderr.
    if (c.exit == 5) expected += errorEnvelope("kevra", "Kevra 工具调用失败 [CLICK_REJECTED]: target mismatch", kToolHint);
    EXPECT_EQ(r.Stderr, expected) << c.name;
    auto calls = bridge().Invocations();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    Json want = {{"storeId", "s1"}, {"ref", "e3"}};
    // Without the flag the key is absent rather than false, and comparing the whole object would
    // show an extra key.
    if (c.waitNav) want["waitForNavigation"] = true;
    EXPECT_EQ(calls[0].Args(), want) << c.name;
  }
}

// With no bridge the report is still printed ahead of the envelope. The navigation line tells a
// wait that never ran ("未执行") from one nobody asked for ("未请求").
TEST_F(BridgeE2E, ClickWhileTheBridgeIsDown) {
  stopBridge();
  const std::string envelope =
      errorEnvelope("network", unreachable(), "请确认Plovex浏览器已启动");
  RunResult waiting = run({"page", "click", "--store-id", "s1", "--selector", "#go", "--wait-nav"});
  EXPECT_EQ(waiting.ExitCode, 4);
  EXPECT_EQ(waiting.Stderr, "✗ 鼠标指令：发送失败\n- DOM 点击事件：未执行\n- 导航观察：未执行\n" + envelope);
  RunResult plain = run({"page", "click", "--store-id", "s1", "--selector", "#go"});
  EXPECT_EQ(plain.ExitCode, 4);
  EXPECT_EQ(plain.Stderr, "✗ 鼠标指令：发送失败\n- DOM 点击事件：未执行\n- 导航观察：未请求\n" + envelope);
  EXPECT_EQ(plain.Stdout, "");
}

// Compares the whole argument object for each command line, so a key too many fails as well as one
// missing.
TEST_F(BridgeE2E, ArgumentObjectsFollowTheFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string tool;
    std::optional<Json> sent;  // nullopt: the request has no "args"
  };
  // Zero numbers are left out: "--page 0" and "--x 0" send nothing. An empty --text is sent, since
  // it is a value in its own right. "extract" sends mode "running" by default, and an explicit
  // empty --mode drops the key. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the
  // payload's integers must not pass through one. "a,b.png" stays one path: a comma does not split
  // --file. Steps that are valid JSON but no array are passed on.
  const std::vector<Case> cases = {
      {{"store", "list"}, "list_stores", std::nullopt},
      {{"store", "list", "--keyword", "abc"}, "list_stores", Json{{"filterKeyword", "abc"}}},
      {{"store", "list", "--page", "0", "--limit", "5", "--all", "--type", "t"},
       "list_stores",
       Json{{"limit", 5}, {"all", true}, {"storeListType", "t"}}},
      {{"store", "resolve"}, "resolve_store", Json::object()},
      {{"store", "resolve", "--name", "Acme", "--expected-name", "Acme"},
       "resolve_store",
       Json{{"storeName", "Acme"}, {"expectedName", "Acme"}}},
      {{"store", "open", "--id", "s1", "--headless", "--url", "https://x.example", "--window-ratio", "16:9"},
       "open_store",
       Json{{"storeId", "s1"}, {"isHeadless", true}, {"launchUrl", "https://x.example"}, {"windowRatio", "16:9"}}},
      {{"store", "close", "--id", "s1"}, "close_store", Json{{"storeId", "s1"}}},
      {{"store", "prepare-agent"}, "prepare_agent", std::nullopt},
      {{"page", "select", "--store-id", "s1", "--target-id", "t2"}, "select_page",
       Json{{"storeId", "s1"}, {"targetId", "t2"}}},
      {{"page", "snapshot", "--store-id", "s1", "--max-items", "5", "--timeout", "100", "--target-id", "t"},
       "page_snapshot",
       Json{{"storeId", "s1"}, {"maxItems", 5}, {"timeoutMs", 100}, {"targetId", "t"}}},
      {{"page", "scroll", "--store-id", "s1", "--x", "0", "--y", "300"}, "scroll_page",
       Json{{"storeId", "s1"}, {"y", 300}}},
      {{"page", "input", "--store-id", "s1", "--selector", "#q", "--text", "", "--submit"},
       "input_text",
       Json{{"storeId", "s1"}, {"selector", "#q"}, {"text", ""}, {"submit", true}}},
      {{"page", "content", "--store-id", "s1", "--content-format", "html"}, "get_page_content",
       Json{{"storeId", "s1"}, {"format", "html"}}},
      {{"page", "extract"}, "extract_data", Json{{"mode", "running"}}},
      {{"page", "extract", "--mode", ""}, "extract_data", Json::object()},
      {{"page", "extract", "--store-id", "s1", "--mode", "page", "--payload", R"({"n":[1,9007199254740993]})"},
       "extract_data",
       Json{{"storeId", "s1"}, {"mode", "page"}, {"payload", {{"n", {1, 9007199254740993LL}}}}}},
      {{"page", "upload", "--store-id", "s1", "--file", "a,b.png", "--file", "rel/c.jpg"},
       "upload_files",
       Json{{"storeId", "s1"},
            {"purpose", "image"},
            {"sources", {{{"type", "path"}, {"path", "a,b.png"}}, {{"type", "path"}, {"path", "rel/c.jpg"}}}}}},
      {{"automation", "run", "--steps", R"({"not":"an array"})"}, "run_automation",
       Json{{"steps", {{"not", "an array"}}}}},
      {{"utility", "download", "--content", "hi", "--filename", "a.txt"}, "download_file",
       Json{{"content", "hi"}, {"filename", "a.txt"}}},
      {{"utility", "debug-compare"}, "debug_compare_lists", std::nullopt},
      {{"utility", "debug-compare", "--limit", "3"}, "debug_compare_lists", Json{{"limit", 3}}},
  };
  for (const auto& c : cases) {
    // No reply is set in this loop; the fake's own answer is enough for exit status 0.
    bridge().Clear();
    RunResult r = run(c.args);
    std::string name = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.ExitCode, 0) << name << "\n" << r.Stderr;
    auto calls = bridge().Invocations();
    ASSERT_EQ(calls.size(), 1u) << name;
    EXPECT_EQ(calls[0].Tool(), c.tool) << name;
    // Checked apart from the content, because "no args" and an empty object differ: "store list"
    // sends no key, "store resolve" sends {}.
    EXPECT_EQ(calls[0].HasArgs(), c.sent.has_value()) << name << ": " << calls[0].body;
    if (c.sent) {
      EXPECT_EQ(calls[0].Args(), *c.sent) << name << ": " << calls[0].body;
    }
  }
  // Without arguments the body is the tool alone.
  bridge().Clear();
  run({"store", "list"});
  ASSERT_EQ(bridge().Invocations().size(), 1u);
  // The raw body is compared here, so even an "args" key holding null would fail.
  EXPECT_EQ(bridge().Invocations()[0].body, R"({"tool":"list_stores"})");
}

// The "✓" line goes to stderr and the data to stdout, which keeps stdout fit for other programs.
TEST_F(BridgeE2E, SuccessLinesOnlyAfterSuccess) {
  bridge().RespondTool("open_store", fakes::BridgeOK(Json{{"storeId", "s1"}}));
  RunResult open = run({"store", "open", "--id", "s1"});
  EXPECT_EQ(open.ExitCode, 0);
  EXPECT_EQ(open.Stderr, "✓ 店铺已打开\n");
  EXPECT_EQ(open.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"storeId\": \"s1\"\n  }\n}\n");

  bridge().RespondTool("visit_page", fakes::BridgeOK(Json{{"url", "x"}}));
  RunResult visit = run({"page", "visit", "--store-id", "s1", "--url", "https://x.example", "--jq", "."});
  EXPECT_EQ(visit.ExitCode, 0);
  // The visit prints nothing on stdout, although the answer has data and --jq is given.
  EXPECT_EQ(visit.Stdout, "");
  EXPECT_EQ(visit.Stderr, "✓ 页面已导航\n");

  bridge().RespondTool("close_store", fakes::BridgeFailure(3, "NOT_OPEN"));
  RunResult close = run({"store", "close", "--id", "s1"});
  EXPECT_EQ(close.ExitCode, 5);
  // The exact match proves that no success line came before the envelope. A failure without a
  // message ends after the bracket, with no colon.
  EXPECT_EQ(close.Stderr, errorEnvelope("kevra", "Kevra 工具调用失败 [NOT_OPEN]", kToolHint));

  bridge().RespondTool("list_stores", fakes::BridgeOK(Json::array({{{"storeId", "s1"}}, {{"storeId", "s2"}}})));
  // The filter works on the data, not on the envelope around it: .[1] is the second store. A
  // string result is printed as JSON, with its quotes.
  RunResult jq = run({"store", "list", "--jq", ".[1].storeId"});
  EXPECT_EQ(jq.ExitCode, 0) << jq.Stderr;
  EXPECT_EQ(jq.Stdout, "\"s2\"\n");
}

// Missing data and null data must look the same to the user: the envelope has no "data" key in
// either case, and --jq "." prints null.
TEST_F(BridgeE2E, AnswerWithoutDataPrintsTheEnvelopeWithoutData) {
  const std::string okOnly = "{\n  \"ok\": true\n}\n";
  struct Case {
    std::vector<std::string> args;
    std::string tool;
    std::string stdoutText, stderrText;
  };
  const std::vector<Case> cases = {
      {{"page", "select", "--store-id", "s1", "--target-id", "t1"}, "select_page", okOnly, ""},
      {{"store", "open", "--id", "s1"}, "open_store", okOnly, "✓ 店铺已打开\n"},
      {{"store", "list"}, "list_stores", okOnly, ""},
      {{"store", "list", "--format", "json"}, "list_stores", okOnly, ""},
      {{"store", "list", "--jq", "."}, "list_stores", "null\n", ""},
      {{"automation", "run", "--steps", "[]"}, "run_automation", okOnly, ""},
  };
  // Two bodies times six commands make twelve runs, each with its reply set just before it.
  for (const char* body : {R"({"ret":0})", R"({"ret":0,"data":null})"}) {
    for (const auto& c : cases) {
      bridge().RespondTool(c.tool, fakes::Raw(200, body));
      RunResult r = run(c.args);
      std::string name = c.args[0] + " " + c.args[1] + " / " + body;
      EXPECT_EQ(r.ExitCode, 0) << name << "\n" << r.Stderr;
      EXPECT_EQ(r.Stdout, c.stdoutText) << name;
      EXPECT_EQ(r.Stderr, c.stderrText) << name;
    }
  }
}

// Bad values are refused with exit status 2 and a "validation" envelope. An empty --steps counts
// as broken JSON, and --wait-until is case-sensitive, so "Load" is refused.
TEST_F(BridgeE2E, BadInputIsRefusedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;  // the envelope's message, or its prefix when it ends with ": "
  };
  const std::vector<Case> cases = {
      {{"page", "content", "--store-id", "s1", "--content-format", "markdown"}, 2,
       "--content-format must be one of: text, html, structured"},
      {{"page", "visit", "--store-id", "s1", "--url", "u", "--wait-until", "Load"}, 2,
       "--wait-until must be one of: domcontentloaded, load, networkidle"},
      {{"page", "upload", "--store-id", "s1", "--file", "a", "--purpose", "video"}, 2,
       "--purpose must be one of: file, image, attachment"},
      {{"page", "click", "--store-id", "s1", "--selector", "#a", "--ref", "e1"}, 2,
       "exactly one of --selector or --ref is required"},
      {{"page", "click", "--store-id", "s1"}, 2, "exactly one of --selector or --ref is required"},
      {{"page", "extract", "--payload", "{bad"}, 2, "invalid --payload JSON: "},
      {{"automation", "run", "--steps", "not json"}, 2, "invalid --steps JSON: "},
      {{"automation", "run", "--steps", ""}, 2, "invalid --steps JSON: "},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    std::string name = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.ExitCode, c.exit) << name << "\n" << r.Stderr;
    EXPECT_EQ(r.Stdout, "") << name;
    // All of stderr has to parse as one JSON value, so any other line beside the envelope would
    // fail here.
    auto env = base::ParseJson(r.Stderr);
    ASSERT_TRUE(env) << name << ": " << r.Stderr;
    EXPECT_EQ((*env)["error"]["type"], "validation") << name;
    std::string msg = (*env)["error"]["message"].get<std::string>();
    if (c.message.ends_with(": ")) {
      EXPECT_EQ(msg.rfind(c.message, 0), 0u) << name << ": " << msg;
      // Something must follow the prefix, namely the parser's own account of what is wrong.
      EXPECT_GT(msg.size(), c.message.size()) << name;
    } else {
      EXPECT_EQ(msg, c.message) << name;
    }
  }
  // A missing required flag is refused by the command line itself.
  RunResult close = run({"store", "close"});
  // Only a nonzero status is required, since this refusal does not come with the envelope checked
  // above.
  EXPECT_NE(close.ExitCode, 0);
  // Nothing was cleared during the test, so this single check covers all nine runs.
  EXPECT_TRUE(bridge().Requests().empty());
}

// The steps build on each other through the model's state: the store must be open before a
// snapshot works, and the click uses a ref that the snapshot listed.
TEST_F(BridgeE2E, InMemoryBridgeFromOpenToClick) {
  fakes::BridgeModel model(fakes::BridgeModel::Options{.apiKey = kKey});
  model.Install(bridge());

  RunResult list = run({"store", "list", "--jq", "[.[].storeId]"});
  EXPECT_EQ(list.ExitCode, 0) << list.Stderr;
  EXPECT_EQ(list.Stdout, "[\n  \"s-1001\",\n  \"s-1002\",\n  \"s-1003\"\n]\n");

  // Must come before the open below, as it expects the refusal for a store that is not open.
  RunResult closed = run({"page", "snapshot", "--store-id", "s-1001"});
  EXPECT_EQ(closed.ExitCode, 5);
  EXPECT_EQ(closed.Stderr, errorEnvelope("kevra", "Kevra 工具调用失败 [STORE_NOT_OPEN]: store s-1001 is not open",
                                         kToolHint));

  RunResult open = run({"store", "open", "--id", "s-1001"});
  EXPECT_EQ(open.ExitCode, 0) << open.Stderr;
  EXPECT_EQ(open.Stderr, "✓ 店铺已打开\n");

  // --max-items 3 cuts the list after e3, the element clicked next.
  RunResult snap = run({"page", "snapshot", "--store-id", "s-1001", "--max-items", "3", "--jq", "[.elements[].ref]"});
  EXPECT_EQ(snap.ExitCode, 0) << snap.Stderr;
  EXPECT_EQ(snap.Stdout, "[\n  \"e1\",\n  \"e2\",\n  \"e3\"\n]\n");

  RunResult click = run({"page", "click", "--store-id", "s-1001", "--ref", "e3", "--wait-nav"});
  EXPECT_EQ(click.ExitCode, 0) << click.Stderr;
  EXPECT_EQ(click.Stderr, "✓ 鼠标指令：已发送\n✓ DOM 点击事件：已确认（isTrusted=true, targetMatched=true）\n✓ 导航观察：已发生\n");

  // Reads the address back from the bridge in a separate run, so the click's effect is seen in the
  // model and not just in the click's own report.
  RunResult pages = run({"page", "list", "--store-id", "s-1001", "--jq", ".pages[0].url"});
  EXPECT_EQ(pages.Stdout, "\"https://seller.example/orders\"\n");
}

}  // namespace
}  // namespace e2e

// The kevra commands run as a user would against the bridge fake (and the
// telemetry collector for invoke's usage event).
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/harness.h"
#include "fakes/bridge_fake.h"
#include "fakes/platform_fake.h"
#include "internal/text/format.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;

// Each test gets its own config directory, bridge and collector, so request and event counts start
// from zero. Every `run` starts the CLI against that same state, so a test can look at what
// several commands left behind in order.
class KevraE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp makes gtest skip the test body, so no test runs against a fake
    // that did not start.
    ASSERT_FALSE(bridge_.StartError());
    ASSERT_FALSE(collector_.StartError());
    writeProfile("test-key");
    bridge_.OnTools([](const fakes::BridgeRequest&) {
      return fakes::BridgeOK(Json::array({
          {{"name", "list_stores"}, {"description", "列出店铺"}, {"inputSchema", {{"type", "object"}}}},
          {{"name", "a_tool_with_a_very_long_name_x"}, {"description", "long"}},
      }));
    });
  }
  // Writes the config with a single current profile. An empty key leaves `apiKey` out altogether
  // instead of storing an empty string. Opening the stream truncates the file, so a second call
  // replaces the first profile, and the temporary stream closes at the end of the statement,
  // before a later `run` can read the file.
  void writeProfile(const std::string& key) {
    base::OrderedJson profile = {{"companyId", "10001"}, {"userId", "30001"}, {"serverUrl", "http://127.0.0.1:1"}};
    if (!key.empty()) profile["apiKey"] = key;
    base::OrderedJson cfg = {{"currentProfile", "default"}, {"profiles", {{"default", profile}}}};
    std::ofstream(dir_.Join("config.json")) << base::MarshalJson(cfg);
  }
  RunResult run(const std::vector<std::string>& args) {
    RunOptions o;
    o.ConfigDir = dir_.Path();
    // The fakes' URLs are known only once they are running, so they are passed as JSON in the
    // environment of each run.
    o.Env["PLOVEX_CLI_TEST_ENV"] =
        base::MarshalJson(Json{{"bridgeURL", bridge_.BaseURL()}, {"telemetryURL", collector_.URL()}});
    return RunCli(args, o);
  }

  TempDir dir_;
  fakes::BridgeServer bridge_;
  fakes::TelemetryCollector collector_;
};

TEST_F(KevraE2E, ToolsAsEnvelopeOrTable) {
  auto r = run({"kevra", "tools"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // Keys come out in alphabetical order, not in the order the fake listed them, and `inputSchema`
  // is left out of the listing.
  EXPECT_EQ(r.Stdout,
            "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"description\": \"列出店铺\",\n      \"name\": \"list_stores\"\n"
            "    },\n    {\n      \"description\": \"long\",\n      \"name\": \"a_tool_with_a_very_long_name_x\"\n    }\n"
            "  ],\n  \"meta\": {\n    \"count\": 2\n  }\n}\n");
  EXPECT_EQ(run({"kevra", "tools", "--format", "TABLE"}).Stdout, r.Stdout);  // only "table" selects the listing

  r = run({"kevra", "tools", "--format", "table"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // The name column is 30 wide, followed by one space. The 11 characters of `list_stores` get 19
  // of padding, while the second name fills all 30 and tests the boundary.
  EXPECT_EQ(r.Stdout, "list_stores                    列出店铺\na_tool_with_a_very_long_name_x long\n");
  // The listing needs no key, but the command does.
  for (const auto& req : bridge_.Requests()) EXPECT_EQ(req.Header("Authorization"), "");
  EXPECT_TRUE(collector_.Events().empty());
}

// The bridge's names and descriptions are shown, not obeyed: one tool per
// line, the name escaped before it is padded.
TEST_F(KevraE2E, ToolsTableShowsControlCharactersEscaped) {
  bridge_.OnTools([](const fakes::BridgeRequest&) {
    // The literal is split before `0m` because a hex escape takes in every hex digit that follows,
    // so `\x9b0` would be read as one escape.
    return fakes::BridgeOK(Json::array({{{"name", "a\x1b[2Jb"}, {"description", "line\nforged_tool \xc2\x9b" "0m"}}}));
  });
  auto r = run({"kevra", "tools", "--format", "table"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // The escaped name is 9 characters long, so 21 spaces fill the column. Padding by the raw 6
  // bytes would add 24 and push the description out of line.
  EXPECT_EQ(r.Stdout, "a\\x1b[2Jb" + std::string(30 - 9, ' ') + " line\\nforged_tool \\u009b0m\n");
}

TEST_F(KevraE2E, InvokeSendsArgsAndReportsUsage) {
  bridge_.RespondTool("extract_data", fakes::BridgeOK(Json{{"rows", 2}}));
  auto r = run({"kevra", "invoke", "extract_data", "--args", "[1,\"<a>\"]"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"rows\": 2\n  }\n}\n");
  auto calls = bridge_.Invocations();
  ASSERT_EQ(calls.size(), 1u);
  // Comparing parsed values ignores spacing. The argument is an array, so this also shows that
  // `--args` is not limited to objects.
  EXPECT_EQ(calls[0].Args(), Json::parse(R"([1,"<a>"])"));
  EXPECT_EQ(calls[0].Header("Authorization"), "Bearer test-key");

  r = run({"kevra", "invoke", "list_stores"});  // no --args: no "args" key
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  calls = bridge_.Invocations();
  // The invocations accumulate over both runs, so index 1 is the call made without `--args`.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].HasArgs());

  auto events = collector_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["command"], "kevra invoke extract_data");
  EXPECT_EQ(events[0]["commandType"], "kevra");
  // The usage event carries the arguments as a string holding the text given on the command line,
  // with `<` and `>` unescaped.
  EXPECT_EQ(events[0]["args"], "[1,\"<a>\"]");
  EXPECT_EQ(events[0]["success"], true);
  EXPECT_EQ(events[0]["userId"], "30001");
  EXPECT_EQ(events[0]["companyId"], "10001");
}

// Three kinds of failure have their own exit codes: 1 for a wrong argument count, 2 for malformed
// `--args` and 5 for an error returned by the bridge.
TEST_F(KevraE2E, InvokeFailures) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"kevra", "invoke"}, std::vector<std::string>{"kevra", "invoke", "a", "b"}}) {
    auto r = run(args);
    EXPECT_EQ(r.ExitCode, 1);
    // Subtracting the two command words leaves the positional count: 0 for the first case and 2
    // for the second.
    EXPECT_EQ(r.Stderr, base::Format("Error: accepts 1 arg(s), received %d\n", static_cast<int>(args.size() - 2)));
  }
  auto r = run({"kevra", "invoke", "x", "--args", "{bad"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Stderr.find("invalid --args JSON: "), std::string::npos) << r.Stderr;
  // Failures found before the call reach neither the bridge nor the collector, so the single event
  // checked below must come from `broken`.
  EXPECT_TRUE(bridge_.Invocations().empty());
  EXPECT_TRUE(collector_.Events().empty());

  // A failed call is reported with the bridge error's type.
  bridge_.RespondTool("broken", fakes::BridgeFailure(1, "E_TOOL", "tool failed"));
  r = run({"kevra", "invoke", "broken"});
  EXPECT_EQ(r.ExitCode, 5) << r.Stderr;
  auto events = collector_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["success"], false);
  EXPECT_EQ(events[0]["errorType"], "kevra");
}

TEST_F(KevraE2E, LogsAndLogin) {
  // `logs` is answered by the bridge tool `get_logs`, whereas `login` has a handler of its own.
  bridge_.RespondTool("get_logs", fakes::BridgeOK(Json{{"lines", Json::array({"a", "b"})}}));
  bridge_.OnLogin([](const fakes::BridgeRequest&) { return fakes::BridgeOK(Json{{"loggedIn", true}}); });
  auto r = run({"kevra", "logs"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"lines\": [\n      \"a\",\n      \"b\"\n    ]\n  }\n}\n");
  r = run({"kevra", "login"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"loggedIn\": true\n  }\n}\n");
  auto reqs = bridge_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Requests are kept in order, so index 1 is the login, which sends the key in its JSON body.
  EXPECT_EQ(reqs[1].json, Json({{"apiKey", "test-key"}}));
  EXPECT_TRUE(collector_.Events().empty());  // only invoke reports
}

TEST_F(KevraE2E, EverySubcommandNeedsAKey) {
  // Replaces the profile from SetUp with one that has no key.
  writeProfile("");
  for (const char* sub : {"tools", "logs", "login"}) {
    auto r = run({"kevra", sub});
    EXPECT_NE(r.ExitCode, 0) << sub;
    EXPECT_FALSE(r.Stderr.empty()) << sub;
  }
  // The missing key is detected before anything is sent, even for `tools`, whose request would not
  // carry the key.
  EXPECT_TRUE(bridge_.Requests().empty());
}

}  // namespace
}  // namespace e2e

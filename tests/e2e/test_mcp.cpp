// `plovex-cli mcp` run as an agent host runs it: JSON-RPC lines on standard
// input, answers on standard output, against the portal and bridge fakes on
// free loopback ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.h"
#include "support/profile.h"
#include "fakes/bridge_fake.h"
#include "fakes/platform_fake.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;

// Tests the MCP server end to end: a test prepares all the input, runs the command until it exits,
// then checks its exit status and what it printed. The fixture starts the portal and bridge fakes
// first and hands their addresses to the child in one JSON environment variable. Page tools need a
// profile in the shared directory, written before the run; without one they are refused. This key
// is the one the portal fake accepts, the profile stores and the output must not show.
constexpr const char* kMcpKey = "mcp-key-5f1e";

class McpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a fake that
    // failed to start.
    ASSERT_FALSE(portal_.StartError()) << portal_.StartError().message();
    ASSERT_FALSE(bridge_.StartError()) << bridge_.StartError().message();
    portal_.On(fakes::PortalPath("/app/cli/user"), [](const fakes::PlatformRequest& req) {
      if (req.Header("Authorization") != std::string("Bearer ") + kMcpKey) {
        return fakes::Reply{.status = 401, .body = R"({"status":"key_invalid"})"};
      }
      return fakes::Reply{.body = R"({"status":"ok","userId":"30001","companyId":"10001","username":"boss"})"};
    });
    portal_.Respond(fakes::PortalPath("/app/cli/init"), fakes::Reply{.body = "{}"});
  }

  // The input is complete before the run, so the server meets end of input right after the last
  // line and must exit by itself.
  RunResult serve(const std::string& input) {
    RunOptions o;
    o.ConfigDir = dir_.Path();
    o.Stdin = input;
    o.Env["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(
        Json{{"serverURL", portal_.BaseURL()}, {"openPlatformURL", "https://open.test"}, {"bridgeURL", bridge_.BaseURL()}});
    // The words after mcp go along on every run, so these tests also show that they do not keep
    // the server from starting.
    return RunCli({"mcp", "ignored", "args"}, o);
  }

  // The server reads one message per line, hence the indent of 0 and the single newline at the
  // end. Without args the request carries an empty arguments object, not null.
  static std::string callLine(int id, const std::string& name, const Json& args = Json::object()) {
    return base::MarshalJson(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                                  {"params", {{"name", name}, {"arguments", args}}}},
                             {.indent = 0}) +
           "\n";
  }

  fakes::PlatformServer portal_;
  fakes::BridgeServer bridge_;
  TempDir dir_;
};

TEST_F(McpE2E, EdgeLinesGetExactAnswersAndTheServerEndsWithItsInput) {
  // Seven lines give five answers: the first two are notifications, the second one despite its id
  // member, which is null. In the fourth, 0xC3 opens a two-byte sequence but 0x28 is a plain "(",
  // so only the first byte is replaced.
  RunResult r = serve(
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"notifications/initialized\"}\n"
      "not json\n"
      "{\"id\":\"\xc3\x28\",\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"resources/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":[1]}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":null}\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  // Array params are a protocol error (-32602), but null params count as absent: the call goes on
  // with an empty tool name and fails inside a result marked isError.
  EXPECT_EQ(r.Stdout,
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error\"}}\n"
            // An ill-formed byte in the id reads as U+FFFD; the id is echoed as valid text.
            "{\"jsonrpc\":\"2.0\",\"id\":\"\xEF\xBF\xBD(\",\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"method not found\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32602,\"message\":\"invalid params\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"content\":[{\"text\":\"未知工具 \",\"type\":\"text\"}],"
            "\"isError\":true}}\n");
  EXPECT_EQ(r.Stderr, "");
}

TEST_F(McpE2E, AByteOrderMarkOrAnIdNoDoubleHoldsIsStillAnsweredWithItsId) {
  // 1e400 is beyond the largest double, about 1.8e308, so the id can only come back unchanged if
  // its source text is kept.
  RunResult r = serve(
      "\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1e400,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"params\":{\"n\":-1e999}}\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":1e400,\"result\":{}}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
  EXPECT_EQ(r.Stderr, "");
}

TEST_F(McpE2E, ALineOverEightMebibytesEndsTheServerWithStatusOne) {
  std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
  // The padding alone is 8388608 bytes; the 33 bytes around it take the line over the limit.
  std::string tooLong = "{\"id\":2,\"method\":\"ping\",\"pad\":\"" + std::string(8 * 1024 * 1024, 'x') + "\"}\n";
  // The last ping must stay unanswered: a server that skipped the long line and read on would
  // print two results.
  RunResult r = serve(ping + tooLong + ping);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(r.Stderr, "Error: read input: line longer than 8388608 bytes\n");
}

TEST_F(McpE2E, AClosedOutputEndsTheServerWithTheWriteError) {
  std::string input;
  // Early answers may still fit in the pipe before head exits, so many requests are queued to make
  // a later write meet the closed end.
  for (int i = 0; i < 200; ++i) input += "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n";
  std::ofstream(dir_.Join("input")) << input;
  RunOptions o;
  o.Env["PLOVEX_CLI_CONFIG_DIR"] = dir_.Path();
  o.Env["PLOVEX_CLI_NO_UPDATE_CHECK"] = "1";
  // The words after the script become $0 and $1, so the paths need no quoting inside it.
  // PIPESTATUS[0] is the server's status; plain $? would give that of head.
  RunResult r = RunProgram({"bash", "-c", "\"$0\" mcp <\"$1\" | head -c 0; echo \"status ${PIPESTATUS[0]}\"",
                            BinaryPath(), dir_.Join("input")},
                           o);
  EXPECT_EQ(r.Stdout, "status 1\n");
  // Death by SIGPIPE would show as status 141 (128 + 13); status 1 with this text means the failed
  // write was reported.
  EXPECT_EQ(r.Stderr, "Error: write: Broken pipe\n");
}

TEST_F(McpE2E, SignInGateThenLoginLeavesThePendingFile) {
  RunResult r = serve(callLine(1, "page_list") + callLine(2, "login"));
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  auto lines = Json::array();
  for (size_t start = 0, nl; (nl = r.Stdout.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto parsed = base::ParseJson(r.Stdout.substr(start, nl - start));
    ASSERT_TRUE(parsed) << r.Stdout;
    lines.push_back(*parsed);
  }
  ASSERT_EQ(lines.size(), 2u) << r.Stdout;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(lines[0]["result"], (Json{{"content", {{{"text", "未登录。请先调用 login 获取授权链接。"}, {"type", "text"}}}},
                                      {"isError", true}}));
  std::string link = lines[1]["result"]["content"][0]["text"];
  EXPECT_FALSE(lines[1]["result"].contains("isError"));
  // Only the fixed start is compared, because the request id that follows is not known beforehand.
  EXPECT_TRUE(link.starts_with("请在浏览器中打开以下链接完成授权：\nhttps://open.test/memberAuth?cliRequestId=")) << link;
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("pending-mcp-auth.json")));
  EXPECT_TRUE(bridge_.Invocations().empty());
}

TEST_F(McpE2E, APageToolRunsWithTheKeyKeptOutOfEveryAnswer) {
  testsupport::WriteProfile(dir_.Path(), testsupport::Profile{.ServerUrl = portal_.BaseURL(), .APIKey = kMcpKey});
  bridge_.RespondTool("list_pages", fakes::BridgeOK(Json::array({{{"tabId", "t1"}, {"title", "<首页>"}}})));
  // The failure text contains the key itself, so the search below fails unless the server replaces
  // it before answering.
  bridge_.RespondTool("visit_page", fakes::BridgeFailure(1, "E_DENIED", std::string("key ") + kMcpKey + " may not navigate"));
  RunResult r = serve(callLine(1, "page_list", {{"store-id", "s1"}}) +
                      callLine(2, "page_visit", {{"store-id", "s1"}, {"url", "https://shop.test"}}) +
                      callLine(3, "page_list", {{"store-id", 5}}));
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout.find(kMcpKey), std::string::npos) << r.Stdout;
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = r.Stdout.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(r.Stdout.substr(start, nl - start));
  }
  ASSERT_EQ(lines.size(), 3u) << r.Stdout;
  EXPECT_EQ(lines[0],
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"text\":"
            "\"[{\\\"tabId\\\":\\\"t1\\\",\\\"title\\\":\\\"<首页>\\\"}]\",\"type\":\"text\"}]}}");
  EXPECT_NE(lines[1].find("[redacted] may not navigate"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"isError\":true"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"content\":[{\"text\":\"store-id 需要字符串\","
                      "\"type\":\"text\"}],\"isError\":true}}");
  auto calls = bridge_.Invocations();
  // Three calls but two invocations: the numeric store-id is refused before the bridge is asked.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Header("Authorization"), std::string("Bearer ") + kMcpKey);
}

}  // namespace
}  // namespace e2e

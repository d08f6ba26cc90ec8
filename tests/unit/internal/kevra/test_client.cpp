/*
 * Drives the bridge client against a fake HTTP server that records requests and answers with
 * prepared replies. The tests check what is sent for tool calls, login, logs and the tool list,
 * and how each kind of reply or connection failure turns into an error. Errors are flattened into
 * exit code, type, message and hint: 3 goes with auth, 4 with network, 5 with a failure reported
 * by the bridge, and -1 with a plain error. A reply must be set before the call that needs it, and
 * requests pile up until they are cleared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/bridge_fake.h"
#include "internal/base/clock.h"
#include "internal/net/http.h"
#include "internal/kevra/client.h"
#include "internal/output/errors.h"

namespace kevra {
namespace {

using base::Json;

// Goes with a bridge that cannot be reached. A timeout must carry a different hint, because there
// the bridge did take the call.
constexpr const char* kUnreachableHint = "请确认Plovex浏览器已启动";
constexpr const char* kToolHint = "运行 plovex-cli kevra tools 查看可用工具";

// The exit code, type, message and hint an error carries (code -1 when it is a plain error).
struct Seen {
  int code = -1;
  std::string type, message, hint;
};
// The plain message is the starting point and is replaced when the exit error has a detail. An
// exit error without one keeps that message and leaves type and hint empty.
Seen seen(const base::Error& err) {
  Seen s;
  s.message = err.message();
  if (const output::ExitError* e = output::AsExitError(err)) {
    s.code = e->Code;
    if (e->Detail) {
      s.type = e->Detail->Type;
      s.message = e->Detail->Message;
      s.hint = e->Detail->Hint;
    }
  }
  return s;
}

class KevraClientTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a started
  // server and its address.
  void SetUp() override { ASSERT_FALSE(bridge.StartError()) << bridge.StartError().message(); }
  // Builds a new client on each call, so a test can use several keys against one server.
  KevraClient client(const std::string& key = "k-1") { return NewClient(bridge.BaseURL(), key); }

  fakes::BridgeServer bridge;
  base::Context bg = base::Context::Background();
};

TEST_F(KevraClientTest, InvokeSendsBearerKeyAndArgsOnlyWhenGiven) {
  bridge.RespondTool("t", fakes::BridgeOK(Json{{"x", 1}}));
  auto c = client();
  struct Case {
    std::optional<Json> args;
    std::string body;
  };
  // Absent args leave the member out, while an empty object is sent as {}. In the third case the
  // keys are sorted, <, & and > are escaped, and 9007199254740993, which is 2^53+1 and beyond a
  // double, keeps its last digit. Args need not be an object: the array is passed on as it is.
  const std::vector<Case> cases = {
      {std::nullopt, R"({"tool":"t"})"},
      {Json::object(), R"({"tool":"t","args":{}})"},
      {Json{{"storeId", "<s&1>"}, {"n", 9007199254740993}}, R"({"tool":"t","args":{"n":9007199254740993,"storeId":"\u003cs\u00261\u003e"}})"},
      {Json::array({1, "a"}), R"({"tool":"t","args":[1,"a"]})"},
  };
  for (const auto& tc : cases) {
    // Drops the requests of the previous case, so the count of one below holds. The prepared reply
    // stays in force for all cases.
    bridge.Clear();
    InvokeResult r = c.Invoke(bg, "t", tc.args);
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_TRUE(r.response && r.response->Data);
    EXPECT_EQ(*r.response->Data, (Json{{"x", 1}}));
    auto reqs = bridge.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/kevra/tools/invoke");
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer k-1");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].body, tc.body);
  }
}

TEST_F(KevraClientTest, KeyThatWouldAddAHeaderIsRefusedBeforeSending) {
  // The line break would end the Authorization header and start a second one. The error is a plain
  // one and names the header without printing the key.
  auto c = client("k-1\r\nX-Injected: 1");
  InvokeResult r = c.Invoke(bg, "t", std::nullopt);
  Seen s = seen(r.err);
  EXPECT_EQ(s.code, -1);
  EXPECT_EQ(s.message, "create request: invalid header field value for \"Authorization\"");
  EXPECT_TRUE(bridge.Requests().empty());
}

TEST_F(KevraClientTest, MissingKeyFailsBeforeAnyRequestButToolsStillWork) {
  auto c = client("");
  // Invoke carries its error in the result, while Login and Logs return a value or an error, hence
  // the two ways of collecting them.
  std::vector<base::Error> errs = {c.Invoke(bg, "t", std::nullopt).err};
  errs.push_back(c.Login(bg).error());
  errs.push_back(c.Logs(bg).error());
  for (const auto& e : errs) {
    Seen s = seen(e);
    EXPECT_EQ(s.code, 3);
    EXPECT_EQ(s.type, "auth");
    EXPECT_EQ(s.message, "API Key 未配置，运行 plovex-cli config init");
    EXPECT_EQ(s.hint, "");
  }
  // The key is checked before anything is sent, so the server saw none of the three calls.
  EXPECT_TRUE(bridge.Requests().empty());

  bridge.OnTools([](const fakes::BridgeRequest&) {
    return fakes::Raw(200, R"({"ret":0,"data":[{"name":"a","description":"A","inputSchema":{"n":12345678901234567890}}]})");
  });
  auto tools = c.Tools(bg);
  ASSERT_TRUE(tools) << tools.error().message();
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ((*tools)[0].Name, "a");
  EXPECT_EQ((*tools)[0].Description, "A");
  ASSERT_TRUE((*tools)[0].InputSchema);
  // 12345678901234567890 is above the signed 64-bit maximum but fits the unsigned one, so the
  // schema must come back with every digit. A double would lose some of them.
  EXPECT_EQ(base::MarshalJson(*(*tools)[0].InputSchema, {.indent = 0}), R"({"n":12345678901234567890})");
  auto reqs = bridge.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  // The tool list is asked for without a key, which is why it works for a client that has none.
  EXPECT_EQ(reqs[0].Header("Authorization"), "");
}

TEST(KevraClientNetwork, UnreachableOrSilentBridgeIsANetworkError) {
  // Picks a port for the client to dial with no server started on it; 0 would mean that none was
  // found.
  int port = fakes::FreePort();
  ASSERT_NE(port, 0);
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto c = NewClient(url, "k");
  auto check = [&](const base::Error& e, const std::string& what) {
    Seen s = seen(e);
    EXPECT_EQ(s.code, 4) << what;
    EXPECT_EQ(s.type, "network") << what;
    EXPECT_EQ(s.message, "无法连接Plovex浏览器 Bridge (" + url + ")") << what;
    EXPECT_EQ(s.hint, kUnreachableHint) << what;
  };
  base::Context bg;
  check(c.Invoke(bg, "t", std::nullopt).err, "invoke");
  // With no reply there is nothing to hand over, so the response stays empty beside the error.
  EXPECT_FALSE(c.Invoke(bg, "t", std::nullopt).response);
  check(c.Login(bg).error(), "login");
  check(c.Logs(bg).error(), "logs");
  check(c.Tools(bg).error(), "tools");

}

// A bridge that took the call and did not answer in time may still carry it
// out: the user is told so, not to start the client.
TEST(KevraClientNetwork, ATimeoutSaysTheCallMayStillCompleteNotStartTheClient) {
  fakes::BridgeServer silent;
  ASSERT_FALSE(silent.StartError());
  silent.OnAnyTool([](const fakes::BridgeRequest&) { return fakes::Silent(); });
  // Both halves expect this same text, although the first runs with a limit of 300 ms.
  const std::string want = "Plovex浏览器 Bridge (" + silent.BaseURL() + ") 未在 30s 内应答，操作可能仍会在浏览器中完成";
  auto check = [&](const base::Error& e, const std::string& what) {
    Seen s = seen(e);
    EXPECT_EQ(s.code, 4) << what;
    EXPECT_EQ(s.type, "network") << what;
    EXPECT_EQ(s.message, want) << what;
    EXPECT_EQ(s.hint, "请先在Plovex浏览器中确认结果，再决定是否重试") << what;
  };

  // The client's own limit, on the real clock.
  auto slow = NewClient(silent.BaseURL(), "k");
  // Swaps in an HTTP client with a short limit, so that this half, which waits in real time, ends
  // quickly.
  slow.HTTP = std::make_shared<base::http::Client>(base::http::ClientOptions{.timeout = std::chrono::milliseconds(300)});
  check(slow.Invoke(base::Context::Background(), "t", std::nullopt).err, "client limit");

  // A deadline on the caller's clock.
  auto clock = std::make_shared<base::FakeClock>();
  // Time on this clock moves only when Advance is called, so the 30 seconds cost no waiting.
  auto [ctx, cancel] = clock->WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  base::Error err;
  // Invoke blocks until the deadline, so it runs on its own thread while this one moves the clock.
  // The context is copied into the lambda; err is shared and must not be read before join.
  std::thread call([&, ctx = ctx] { err = NewClient(silent.BaseURL(), "k").Invoke(ctx, "t2", std::nullopt).err; });
  // The first request came from the slow client above, so a count of two means this call has
  // arrived. Advancing the clock earlier could end the call before it was sent. The loop gives up
  // after 500 waits of 10 ms, about five seconds.
  for (int i = 0; i < 500 && silent.Requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(silent.Requests().size(), 2u);  // the call reached the bridge
  clock->Advance(std::chrono::seconds(30));
  call.join();
  cancel();
  check(err, "deadline");
}

TEST_F(KevraClientTest, InvokeFailuresByAnswer) {
  struct Case {
    std::string name;
    fakes::Reply reply;
    int code;  // -1: plain error
    // For a plain error, a message ending in ": " is only a prefix, and some cause must follow it.
    // Any other message has to match exactly.
    std::string type, message, hint;
    // True where the reply was decoded and its ret is not 0: the caller then gets the response
    // together with the error.
    bool withResponse;
  };
  // Status 401 and 403 are judged first and need no JSON body; their text is the error message,
  // then msg, then a default. Otherwise the brackets hold the trimmed error code, or ret when the
  // code is blank, so "   " with ret 7 gives [7]. The text after the colon is the error message,
  // or msg when there is none. The ret must fit a signed 64-bit integer: 9223372036854775807 is
  // still a bridge failure, one more is a parse error.
  const std::vector<Case> cases = {
      {"401 with error text", fakes::BridgeFailure(401, "E", "  key revoked ", std::nullopt, std::nullopt, 401), 3,
       "auth", "key revoked", "", false},
      {"403 with msg only", fakes::Raw(403, R"({"ret":1,"msg":"forbidden here"})"), 3, "auth", "forbidden here", "",
       false},
      {"401 without text", fakes::Raw(401, R"({"ret":401,"error":{"message":"   "}})"), 3, "auth",
       "API Key 认证失败，请重新配置", "", false},
      {"403 plain text", fakes::HttpError(403, "Forbidden"), 3, "auth", "API Key 认证失败，请重新配置", "", false},
      {"ret without error or msg", fakes::Raw(200, R"({"ret":7})"), 5, "kevra", "Kevra 工具调用失败 [7]", kToolHint,
       true},
      {"blank error code", fakes::BridgeFailure(7, "   "), 5, "kevra", "Kevra 工具调用失败 [7]", kToolHint, true},
      {"code and message", fakes::BridgeFailure(7, " E_X ", " boom ", "ignored"), 5, "kevra",
       "Kevra 工具调用失败 [E_X]: boom", kToolHint, true},
      {"ideographic and no-break spaces trimmed", fakes::BridgeFailure(7, "\u3000E_W\u00a0", "\u3000店铺未打开\u3000 "),
       5, "kevra", "Kevra 工具调用失败 [E_W]: 店铺未打开", kToolHint, true},
      {"msg when error has no message", fakes::BridgeFailure(-2, std::nullopt, std::nullopt, " bad store "), 5,
       "kevra", "Kevra 工具调用失败 [-2]: bad store", kToolHint, true},
      {"not JSON", fakes::Raw(200, "<html>oops</html>", "text/html"), -1, "", "parse invoke response: ", "", false},
      {"wrong type of ret", fakes::Raw(200, R"({"ret":"0"})"), -1, "", "parse invoke response: ", "", false},
      {"ret of 2^63 does not wrap", fakes::Raw(200, R"({"ret":9223372036854775808})"), -1, "",
       "parse invoke response: cannot decode number ret as integer", "", false},
      {"ret of 2^64-1", fakes::Raw(200, R"({"ret":18446744073709551615})"), -1, "",
       "parse invoke response: cannot decode number ret as integer", "", false},
      {"ret below -2^63", fakes::Raw(200, R"({"ret":-9223372036854775809})"), -1, "",
       "parse invoke response: cannot decode number ret as integer", "", false},
      {"largest ret is a bridge failure", fakes::Raw(200, R"({"ret":9223372036854775807})"), 5, "kevra",
       "Kevra 工具调用失败 [9223372036854775807]", kToolHint, true},
      {"body broken off after the headers", fakes::CutBody(fakes::BridgeOK(Json{{"x", 1}}), 5), -1, "",
       "read response: unexpected EOF", "", false},
  };
  auto c = client();
  for (const auto& tc : cases) {
    bridge.RespondTool("t", tc.reply);
    InvokeResult r = c.Invoke(bg, "t", std::nullopt);
    ASSERT_TRUE(r.err) << tc.name;
    Seen s = seen(r.err);
    EXPECT_EQ(s.code, tc.code) << tc.name;
    EXPECT_EQ(s.type, tc.type) << tc.name;
    if (tc.code == -1 && tc.message.ends_with(": ")) {
      EXPECT_EQ(s.message.rfind(tc.message, 0), 0u) << tc.name << ": " << s.message;
      // Longer than the prefix, so the cause was really added.
      EXPECT_GT(s.message.size(), tc.message.size()) << tc.name;
    } else {
      EXPECT_EQ(s.message, tc.message) << tc.name;
    }
    EXPECT_EQ(s.hint, tc.hint) << tc.name;
    EXPECT_EQ(r.response.has_value(), tc.withResponse) << tc.name;
  }
}

TEST_F(KevraClientTest, FailedToolKeepsItsDataAndStatusIsNotLookedAt) {
  auto c = client();
  bridge.RespondTool("t", fakes::BridgeFailure(3, "REJ", "no", std::nullopt, Json{{"click", {{"dispatch", "x"}}}}));
  InvokeResult r = c.Invoke(bg, "t", std::nullopt);
  ASSERT_TRUE(r.err);
  // A failed tool can still return data, here nested under "click", and callers must be able to
  // read it although err is set.
  ASSERT_TRUE(r.response && r.response->Data);
  EXPECT_EQ((*r.response->Data)["click"]["dispatch"], "x");
  EXPECT_EQ(r.response->Ret, 3);

  // A 500 whose body says ret 0 is a success.
  bridge.RespondTool("t", fakes::Raw(500, R"({"ret":0,"data":[1]})"));
  // Only ret decides here: 500 with ret 0 succeeds. The statuses 401 and 403 are the exceptions,
  // as the table above shows.
  r = c.Invoke(bg, "t", std::nullopt);
  EXPECT_FALSE(r.err) << r.err.message();
  ASSERT_TRUE(r.response && r.response->Data);
  EXPECT_EQ(*r.response->Data, Json::array({1}));
}

TEST_F(KevraClientTest, LoginSendsTheKeyInTheBodyOnly) {
  bridge.OnLogin([](const fakes::BridgeRequest&) { return fakes::BridgeOK(Json{{"loggedIn", true}}); });
  auto data = client("k-<9>").Login(bg);
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(*data, (Json{{"loggedIn", true}}));
  auto reqs = bridge.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/kevra/auth/login");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The key must not appear in the header as well. The body is compared as parsed JSON, so the
  // escaping of < and > does not matter.
  EXPECT_EQ(reqs[0].Header("Authorization"), "");
  EXPECT_EQ(reqs[0].json, (Json{{"apiKey", "k-<9>"}}));

  bridge.OnLogin([](const fakes::BridgeRequest&) { return fakes::Raw(200, R"({"ret":0})"); });
  data = client().Login(bg);
  ASSERT_TRUE(data);
  // A successful login without data gives a JSON null, not an error.
  EXPECT_TRUE(data->is_null());
}

TEST_F(KevraClientTest, LoginFailuresByAnswer) {
  struct Case {
    std::string name;
    fakes::Reply reply;
    int code;
    std::string type, message, hint;
  };
  // The plain text 403 gives a parse error here, while Invoke turns the same reply into an auth
  // error. A ret other than 0 shows the trimmed msg, and with no text at all the message is empty,
  // with only the hint to guide the user.
  const std::vector<Case> cases = {
      // Login decodes before it looks at the status.
      {"403 plain text", fakes::HttpError(403, "Forbidden"), -1, "", "parse login response: ", ""},
      {"401 with text", fakes::BridgeFailure(1, std::nullopt, "expired", std::nullopt, std::nullopt, 401), 3, "auth",
       "expired", ""},
      {"403 without text", fakes::Raw(403, R"({"ret":1})"), 3, "auth", "API Key 认证失败，请重新配置", ""},
      {"ret with msg", fakes::BridgeFailure(2, "C", std::nullopt, " bad key "), 5, "kevra", "bad key",
       "请检查 API Key"},
      {"ret without text", fakes::Raw(200, R"({"ret":2})"), 5, "kevra", "", "请检查 API Key"},
  };
  auto c = client();
  for (const auto& tc : cases) {
    // The reply is copied into the handler, so the handler does not depend on the loop's case.
    bridge.OnLogin([r = tc.reply](const fakes::BridgeRequest&) { return r; });
    auto res = c.Login(bg);
    ASSERT_FALSE(res) << tc.name;
    Seen s = seen(res.error());
    EXPECT_EQ(s.code, tc.code) << tc.name;
    EXPECT_EQ(s.type, tc.type) << tc.name;
    if (tc.code == -1 && tc.message.ends_with(": ")) {
      EXPECT_EQ(s.message.rfind(tc.message, 0), 0u) << tc.name << ": " << s.message;
      EXPECT_GT(s.message.size(), tc.message.size()) << tc.name;
    } else {
      EXPECT_EQ(s.message, tc.message) << tc.name;
    }
    EXPECT_EQ(s.hint, tc.hint) << tc.name;
  }
}

TEST_F(KevraClientTest, ToolsIgnoresRetAndStatus) {
  auto c = client();
  // Neither the 503 nor ret 9 counts as a failure: a reply without data is an empty list. Only a
  // body that is not JSON fails, and then with a plain error.
  bridge.OnTools([](const fakes::BridgeRequest&) { return fakes::Raw(503, R"({"ret":9})"); });
  auto tools = c.Tools(bg);
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_TRUE(tools->empty());

  bridge.OnTools([](const fakes::BridgeRequest&) { return fakes::Raw(200, "not json"); });
  tools = c.Tools(bg);
  ASSERT_FALSE(tools);
  EXPECT_EQ(output::AsExitError(tools.error()), nullptr);
  EXPECT_EQ(tools.error().message().rfind("parse tools response: ", 0), 0u) << tools.error().message();
}

TEST_F(KevraClientTest, LogsCallsGetLogsWithoutArgs) {
  bridge.RespondTool("get_logs", fakes::BridgeOK(Json{{"lines", {"a", "b"}}}));
  auto logs = client().Logs(bg);
  ASSERT_TRUE(logs) << logs.error().message();
  EXPECT_EQ(*logs, (Json{{"lines", {"a", "b"}}}));
  auto inv = bridge.Invocations();
  ASSERT_EQ(inv.size(), 1u);
  // Logs is an ordinary tool call with a fixed name, and the args member is left out rather than
  // sent empty.
  EXPECT_EQ(inv[0].body, R"({"tool":"get_logs"})");

  // The failure carries a code but no text, so the message stops after the bracket without a
  // colon. It takes the same form as a failed Invoke.
  bridge.RespondTool("get_logs", fakes::BridgeFailure(4, "NOPE"));
  Seen s = seen(client().Logs(bg).error());
  EXPECT_EQ(s.code, 5);
  EXPECT_EQ(s.message, "Kevra 工具调用失败 [NOPE]");
}

}  // namespace
}  // namespace kevra

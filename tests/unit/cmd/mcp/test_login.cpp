// Tool calls behind the sign-in gate, against the loopback portal and bridge
// fakes: a local key the portal accepts, the connector sign-in under
// "pending-mcp-auth.json", and answers that never carry the API key.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cmd/mcp/mcp.h"
#include "fakes/bridge_fake.h"
#include "fakes/platform_fake.h"
#include "internal/sys/io.h"
#include "internal/core/config.h"
#include "internal/keychain/keychain.h"
#include "support/temp_config.h"

namespace cmd::mcp {
namespace {

using base::Json;
using fakes::PortalPath;
using fakes::Reply;

// The answer when there is neither an accepted key nor a pending sign-in; a key the portal refuses
// leads here too.
constexpr const char* kNotSignedIn = "未登录。请先调用 login 获取授权链接。";
constexpr const char* kOpenPlatform = "https://open.test";

Reply portalJson(const Json& v) { return Reply{.status = 200, .body = v.dump()}; }

// Gives each test a factory wired to two loopback fakes and an in-memory keychain. A test picks
// its state by writing config.json or the pending file and by replacing a fake's reply, then goes
// through call() and looks at the answer and at the requests the fakes recorded.
class LoginGate : public TempConfigDir {
 protected:
  void SetUp() override {
    TempConfigDir::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a fake that
    // did not start.
    ASSERT_FALSE(portal.StartError()) << portal.StartError().message();
    ASSERT_FALSE(bridge.StartError()) << bridge.StartError().message();
    env_->Addr.ServerURL = portal.BaseURL();
    env_->Addr.OpenPlatformURL = kOpenPlatform;
    env_->Addr.BridgeURL = bridge.BaseURL();
    errOut = std::make_shared<base::StringWriter>();
    factory = cmdutil::NewWith(env_, cmdutil::IOStreams{.Out = std::make_shared<base::StringWriter>(), .ErrOut = errOut},
                               std::make_shared<keychain::MemoryKeychain>());
    // The portal knows one key; anything else is refused as invalid.
    portal.On(PortalPath("/app/cli/user"), [this](const fakes::PlatformRequest& req) {
      // acceptedKey is read at each request, not at registration, so a test may change it after
      // SetUp. A refusal is still HTTP 200; only the status field tells it from an acceptance.
      if (req.Header("Authorization") != "Bearer " + acceptedKey) return portalJson({{"status", "key_invalid"}});
      return portalJson({{"status", "ok"}, {"userId", "42"}, {"companyId", "7"}, {"username", "u"}, {"isBoss", true}});
    });
    portal.Respond(PortalPath("/app/cli/init"), Reply{.status = 200, .body = "{}"});
    bridge.RespondTool("list_stores", fakes::BridgeOK(Json::array({{{"storeId", "s1"}}})));
  }

  // The key is spliced into the JSON unescaped, so it must hold no quote or backslash.
  void writeProfileKey(const std::string& key) {
    writeFile("config.json", R"({"currentProfile":"p","profiles":{"p":{"apiKey":")" + key + R"(","companyId":"7"}}})");
  }
  void writePending(const std::string& id) {
    writeFile("pending-mcp-auth.json", R"({"cliRequestId":")" + id + R"(","userId":"","username":""})");
  }
  bool pendingExists() { return std::filesystem::exists(path("pending-mcp-auth.json")); }
  // The bool is the tool result's error flag: true when the text reports a failure.
  std::pair<std::string, bool> call(const std::string& name, std::optional<Json> args = std::nullopt) {
    return callTool(*factory, name, args);
  }

  fakes::PlatformServer portal;
  fakes::BridgeServer bridge;
  std::string acceptedKey = "K-LOCAL-1";
  std::shared_ptr<base::StringWriter> errOut;
  std::shared_ptr<cmdutil::Factory> factory;
};

// Follows one sign-in through its states: nothing on disk, a link handed out, then a request still
// waiting for approval.
TEST_F(LoginGate, NoKeyNoPendingThenLoginLeavesThePendingFileAndALink) {
  EXPECT_EQ(call("store_list"), std::make_pair(std::string(kNotSignedIn), true));
  // With no pending file there is no request id to poll for, and the gate stops the call before
  // the bridge.
  EXPECT_TRUE(portal.RequestsTo(PortalPath("/app/cli/poll")).empty());
  EXPECT_TRUE(bridge.Invocations().empty());

  auto [text, isError] = call("login");
  EXPECT_FALSE(isError);
  auto inits = portal.RequestsTo(PortalPath("/app/cli/init"));
  ASSERT_EQ(inits.size(), 1u);
  ASSERT_TRUE(inits[0].query.starts_with("cliRequestId=")) << inits[0].query;
  // The client makes up the id, so it is read back from the recorded query; the link, the pending
  // file and the later answers are all compared with it.
  std::string id = inits[0].query.substr(std::string("cliRequestId=").size());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(text, "请在浏览器中打开以下链接完成授权：\n" + std::string(kOpenPlatform) + "/memberAuth?cliRequestId=" + id +
                      "&from=cli");
  ASSERT_TRUE(pendingExists());
  EXPECT_EQ(modeOf(path("pending-mcp-auth.json")), 0600u);
  EXPECT_NE(readFile("pending-mcp-auth.json").find(id), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path("pending-auth.json"))) << "the workbuddy file is not touched";

  // Still under review: both the tool and login say so, with the same link.
  portal.Respond(PortalPath("/app/cli/poll"), portalJson(Json::object()));
  // The poll reply is an empty object: without an auditStatus the request counts as still waiting.
  std::string waiting = "申请仍在审核，请在浏览器中完成授权后重试。\n" + std::string(kOpenPlatform) +
                        "/memberAuth?cliRequestId=" + id + "&from=cli";
  EXPECT_EQ(call("page_list"), std::make_pair(waiting, true));
  // Same text as for page_list but not an error, since login did what was asked by reporting the
  // state, while page_list did not run.
  EXPECT_EQ(call("login"), std::make_pair(waiting, false));
  EXPECT_EQ(portal.RequestsTo(PortalPath("/app/cli/init")).size(), 1u) << "no second request while one is pending";
}

TEST_F(LoginGate, ApprovedPendingSignInIsStoredAndTheToolRuns) {
  writePending("req-1");
  // After the sign-in is stored, the portal is asked about the new key, so the fake has to accept
  // that one from here on.
  acceptedKey = "K-NEW-9";
  portal.Respond(PortalPath("/app/cli/poll"),
                 portalJson({{"auditStatus", 1}, {"apiKey", "K-NEW-9"}, {"userId", 42}, {"companyId", 7}}));

  // One call does it all: it polls, stores the key, removes the pending file and runs the tool
  // with the new key. The poll's numeric userId 42 is read back from the config as the text "42".
  auto [text, isError] = call("store_list", Json{{"keyword", "s"}});
  EXPECT_FALSE(isError) << text;
  EXPECT_EQ(text, R"([{"storeId":"s1"}])");
  EXPECT_FALSE(pendingExists());
  auto calls = bridge.Invocations();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("Authorization"), "Bearer K-NEW-9");
  auto cfg = core::LoadConfig(*env_);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->UserId.Plain, "42");
  // The config holds a reference to the key instead of the key, which is why the search of
  // config.json below must find nothing.
  ASSERT_TRUE(cfg->APIKey.Ref);
  EXPECT_EQ(cfg->APIKey.Ref->Source, "encrypted");
  EXPECT_EQ(readFile("config.json").find("K-NEW-9"), std::string::npos) << "the key is never stored in the clear";

  // The next call uses the stored key and asks the portal about it first.
  portal.Clear();
  EXPECT_FALSE(call("store_list").second);
  // Counted after Clear(), so the one user request belongs to the second store_list alone.
  EXPECT_EQ(portal.RequestsTo(PortalPath("/app/cli/user")).size(), 1u);
  EXPECT_TRUE(portal.RequestsTo(PortalPath("/app/cli/poll")).empty());
  EXPECT_EQ(call("login"), std::make_pair(std::string("已登录"), false));
}

// A rejected, disabled or expired request is finished: its message is given once and the pending
// file goes, so the next login can start anew. In the third case expiry wins although the same
// reply carries an approval and a key.
TEST_F(LoginGate, EndedSignInsAnswerTheirMessageAndRemoveTheFile) {
  struct Case {
    Json reply;
    std::string want;
  };
  const Case cases[] = {
      {{{"auditStatus", 2}}, "应用申请被驳回，请联系 Boss 后重试"},
      {{{"auditStatus", 3}}, "应用已被禁用，请联系 Boss 启用后重试"},
      {{{"expired", true}, {"auditStatus", 1}, {"apiKey", "x"}}, "请求已过期，请重新连接"},
  };
  for (const Case& c : cases) {
    for (const char* tool : {"store_list", "login"}) {
      // Written again for each tool, because the call before it removed the file.
      writePending("req-2");
      portal.Respond(PortalPath("/app/cli/poll"), portalJson(c.reply));
      // The flag is true for store_list and false for login, with the same text for both.
      EXPECT_EQ(call(tool), std::make_pair(c.want, std::string(tool) != "login")) << tool << " " << c.reply.dump();
      EXPECT_FALSE(pendingExists());
    }
  }
}

// "K-OLD" differs from acceptedKey, so the portal says key_invalid. The answer is the one for a
// missing key, not a failure text, and the bridge is never called.
TEST_F(LoginGate, ARefusedLocalKeyCountsAsNoKey) {
  writeProfileKey("K-OLD");
  EXPECT_EQ(call("store_list"), std::make_pair(std::string(kNotSignedIn), true));
  EXPECT_TRUE(bridge.Invocations().empty());
}

TEST_F(LoginGate, TheKeyNeverAppearsInAnAnswer) {
  // The replies below spell out K-LOCAL-1, the initial value of acceptedKey; the two must stay
  // equal or the redaction has nothing to match.
  writeProfileKey(acceptedKey);
  // The bridge echoes the key in its error text.
  bridge.RespondTool("list_stores", fakes::BridgeFailure(1, "E_AUTH", "bad key K-LOCAL-1 given", std::nullopt,
                                                         std::nullopt, 401));
  auto [text, isError] = call("store_list");
  EXPECT_TRUE(isError);
  EXPECT_EQ(text.find(acceptedKey), std::string::npos) << text;
  EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;

  // Captured data that carries the key is redacted too.
  bridge.RespondTool("list_stores", fakes::BridgeOK(Json{{"echo", acceptedKey}}));
  EXPECT_EQ(call("store_list"), std::make_pair(std::string(R"({"echo":"[redacted]"})"), false));

  // A portal that cannot be reached: the failure is reported without the key.
  env_->Addr.ServerURL = "http://127.0.0.1:1";
  // The profile carries a serverUrl too, so both places that can name the portal point at the
  // unreachable port and neither leads back to the fake.
  writeFile("config.json", R"({"currentProfile":"p","profiles":{"p":{"apiKey":"K-LOCAL-1","serverUrl":"http://127.0.0.1:1"}}})");
  auto [down, downIsError] = call("store_list");
  EXPECT_TRUE(downIsError);
  EXPECT_TRUE(down.starts_with("获取用户信息失败: ")) << down;
  EXPECT_EQ(down.find(acceptedKey), std::string::npos);
}

// The key is accepted here, so the calls pass the gate and what stops them is argument checking,
// before any bridge request.
TEST_F(LoginGate, ArgumentsOfTheWrongTypeGetTheShortcutsValidationText) {
  writeProfileKey(acceptedKey);
  struct Case {
    Json args;
    std::string want;
  };
  // 1.5 is a number but not an integer, so "page" refuses it rather than rounding. An argument the
  // tool does not know is an error, not ignored.
  const Case cases[] = {
      {{{"all", "yes"}}, "all 需要布尔值"},
      {{{"page", 1.5}}, "page 需要整数"},
      {{{"keyword", 3}}, "keyword 需要字符串"},
      {{{"format", "json"}}, "未知参数 format"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("store_list", c.args), std::make_pair(c.want, true)) << c.args.dump();
  // No arguments at all still reaches the check for required parameters.
  EXPECT_EQ(call("automation_run"), std::make_pair(std::string("缺少参数 steps"), true));
  EXPECT_TRUE(bridge.Invocations().empty());
}

// Pins the order of the steps: the data {"k":"K-LOCAL-1<&>"} is redacted first, then placed as a
// string in the answer, which escapes its quotes but leaves <&> as it is. A success has no isError
// member.
TEST_F(LoginGate, ServeAnswersAToolCallWithExactBytes) {
  writeProfileKey(acceptedKey);
  bridge.RespondTool("list_stores", fakes::BridgeOK(Json{{"k", "K-LOCAL-1<&>"}}));
  base::StringReader in(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"store_list","arguments":{}}})"
                        "\n");
  base::StringWriter out;
  ASSERT_FALSE(Serve(*factory, in, out, errOut));
  EXPECT_EQ(out.str(),
            R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"text":"{\"k\":\"[redacted]<&>\"}","type":"text"}]}})"
            "\n");
}

TEST_F(LoginGate, PortalQueriesGiveUpAfterEightSecondsOnTheClock) {
  writeProfileKey(acceptedKey);
  portal.Respond(PortalPath("/app/cli/user"), fakes::Slow(portalJson({{"status", "ok"}}), std::chrono::hours(1)));
  // The call blocks until the test clock moves, so it runs on its own thread. The main thread
  // looks only at the atomic flag while it runs and reads answer after join().
  std::atomic<bool> done = false;
  std::pair<std::string, bool> answer;
  std::thread caller([&] {
    answer = call("store_list");
    done = true;
  });
  // The user query's own 10 s limit and the client's 8 s one.
  ASSERT_TRUE(clock_->WaitForPending(2));
  // 7999 ms is one short of the limit. The next single millisecond makes 8000, which ends the
  // query while the 10 s limit is still 2 s away.
  clock_->Advance(std::chrono::milliseconds(7999));
  // A real pause, because the test clock cannot show that nothing happened: it gives a call that
  // ended too early time to set done.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  clock_->Advance(std::chrono::milliseconds(1));
  caller.join();
  EXPECT_TRUE(answer.second);
  EXPECT_TRUE(answer.first.starts_with("获取用户信息失败: ")) << answer.first;
  EXPECT_NE(answer.first.find("deadline exceeded"), std::string::npos) << answer.first;
}

}  // namespace
}  // namespace cmd::mcp

// The connector sign-in: the pending-auth file between invocations and the
// single poll that finishes, keeps or drops a pending request.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fakes/platform_fake.h"
#include "internal/auth/connector.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "support/temp_config.h"

namespace auth {
namespace {

using fakes::PortalPath;
using fakes::Raw;

// Pairs the temporary config directory with a loopback portal, so a test can check both ends of a
// sign-in step: the pending file on disk and the requests the server recorded. gtest builds a new
// fixture for each test, so recorded requests and printed text do not carry over.
class Connector : public TempConfigDir {
 protected:
  // gtest calls only the most derived SetUp, so the base one has to be called by hand, before
  // anything touches the config directory.
  void SetUp() override {
    TempConfigDir::SetUp();
    ASSERT_FALSE(server.StartError());
    // Registration succeeds unless a test calls Respond again for this path; the later reply then
    // takes over.
    server.Respond(PortalPath("/app/cli/init"), Raw(200, "{}"));
  }
  std::string portal() const { return server.BaseURL() + "/rest/sop-portal"; }
  // Makes a single poll that nothing cancels. The request id is not an argument: it is read from
  // the named file, so a test chooses what is polled by writing that file first.
  base::Result<PendingPoll> poll(const std::string& file = kPendingAuthFile) {
    return PollPendingAuthFile(*env_, base::Context::Background(), client, portal(), file);
  }
  bool exists(const std::string& name) const {
    struct stat st {};
    return ::stat(path(name).c_str(), &st) == 0;
  }

  fakes::PlatformServer server;
  base::http::Client client;
  base::StringWriter out;
};

TEST_F(Connector, LoginSavesThePendingRequestAndPrintsTheLink) {
  // A base::Error tests true when it holds a failure, so ASSERT_FALSE on a call means that it
  // succeeded.
  ASSERT_FALSE(RunConnectorLogin(*env_, base::Context::Background(), client, portal(), "https://open.example", out));
  auto pending = LoadPendingAuthFile(*env_, kPendingAuthFile);
  ASSERT_TRUE(pending.has_value()) << pending.error().message();
  // The id is new on each login, so it is read back from the file and used to build the other
  // expected texts.
  const std::string id = pending->CliRequestId;
  // The exact text is fixed: two-space indent, this key order, no newline at the end, and user
  // fields written as empty strings rather than left out.
  EXPECT_EQ(readFile("pending-auth.json"),
            "{\n  \"cliRequestId\": \"" + id + "\",\n  \"userId\": \"\",\n  \"username\": \"\"\n}");
  // Owner-only modes on the file and its directory: the id stored here is what a poll sends to get
  // the API key.
  EXPECT_EQ(modeOf(path("pending-auth.json")), 0600u);
  EXPECT_EQ(modeOf(dir_), 0700u);
  EXPECT_EQ(out.str(), "https://open.example/memberAuth?cliRequestId=" + id + "&from=cli\n");
  auto init = server.RequestsTo(PortalPath("/app/cli/init"));
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].query, "cliRequestId=" + id);  // no user id in the connector flow

  // The MCP server's file is a separate request.
  ASSERT_FALSE(RunConnectorLoginFile(*env_, base::Context::Background(), client, portal(), "https://o", out,
                                     kPendingMCPAuthFile));
  // The second login draws its own id and writes its own file. The next line shows that the first
  // request is untouched, so both sign-ins can be pending side by side.
  EXPECT_NE(LoadPendingAuthFile(*env_, kPendingMCPAuthFile)->CliRequestId, id);
  EXPECT_EQ(LoadPendingAuthFile(*env_, kPendingAuthFile)->CliRequestId, id);
}

TEST_F(Connector, RefusedRegistrationLeavesNoPendingFile) {
  // 201 is refused although it is a 2xx status, so acceptance does not cover the whole success
  // class.
  server.Respond(PortalPath("/app/cli/init"), Raw(201, "{}"));
  base::Error e = RunConnectorLogin(*env_, base::Context::Background(), client, portal(), "https://o", out);
  EXPECT_EQ(e.message(), "注册请求失败: init returned HTTP 201");
  // A file left here would have later polls ask about an id whose registration failed. The link is
  // held back as well, so the user is not sent to a dead request.
  EXPECT_FALSE(exists("pending-auth.json"));
  EXPECT_EQ(out.str(), "");
}

TEST_F(Connector, RegistrationEscapesTheRequestId) {
  // In the request id the space becomes + and the & becomes %26, so "a b&c" stays one value
  // instead of opening a second parameter. The blank user id " " adds no userId parameter at all.
  ASSERT_FALSE(registerRequest(base::Context::Background(), client, portal(), "a b&c", " "));
  EXPECT_EQ(server.RequestsTo(PortalPath("/app/cli/init")).back().query, "cliRequestId=a+b%26c");
  ASSERT_FALSE(registerRequest(base::Context::Background(), client, portal(), "x", "u 1"));
  EXPECT_EQ(server.RequestsTo(PortalPath("/app/cli/init")).back().query, "cliRequestId=x&userId=u+1");
}

TEST_F(Connector, NoPendingFileMeansNothingToPoll) {
  auto r = poll();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Status, PendingStatus::PendingNone);
  // With no file there is no id to ask about, so the poll returns before it contacts the portal.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Connector, BrokenPendingFilesAreErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The first four texts fail in the parser: empty, only whitespace, cut off inside a string, and
  // a number where a string is required. The last two are valid JSON, but the id is blank or
  // absent, which gets its own message.
  const std::vector<Case> cases = {
      {"", "parse pending auth: "},
      {"   \n", "parse pending auth: "},
      {"{\"cliRequestId\": \"abc", "parse pending auth: "},
      {"{\"cliRequestId\": 5}", "parse pending auth: "},
      {"{\"cliRequestId\": \"  \"}", "pending auth is missing cliRequestId"},
      {"{}", "pending auth is missing cliRequestId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    writeFile("pending-auth.json", c.text);
    auto r = poll();
    ASSERT_FALSE(r.has_value());
    // Only the start is compared, because what follows "parse pending auth: " is the parser's own
    // detail.
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_TRUE(exists("pending-auth.json"));  // kept for the user to see
  }
  // Requests add up over the loop, so this one check covers all the broken files.
  EXPECT_TRUE(server.Requests().empty());

  // Root ignores permission bits, so mode 0 would not stop the read and the case would not fail as
  // expected.
  if (::geteuid() != 0) {
    writeFile("pending-auth.json", R"({"cliRequestId":"r1"})");
    ::chmod(path("pending-auth.json").c_str(), 0);
    // A file that exists but cannot be opened is an error; it must not pass for PendingNone.
    auto r = poll();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "open " + path("pending-auth.json") + ": permission denied");
  }
}

TEST_F(Connector, PollOutcomesTable) {
  struct Case {
    std::string reply;
    PendingStatus status;
    std::string message;
    bool fileKept;
  };
  // Status 1 means approved only together with a non-blank key, so null and " \t" go on waiting,
  // as does the unknown status 7. The expired flag is stronger than an approval: the row with
  // status 1 and key "k" still fails. Failed outcomes delete the file, while waiting and approved
  // ones keep it.
  const std::vector<Case> cases = {
      {R"({})", PendingStatus::PendingWaiting, "", true},
      {R"({"auditStatus":7})", PendingStatus::PendingWaiting, "", true},
      {R"({"auditStatus":1,"apiKey":null})", PendingStatus::PendingWaiting, "", true},
      {R"({"auditStatus":1,"apiKey":" \t"})", PendingStatus::PendingWaiting, "", true},
      {R"({"auditStatus":1,"apiKey":"k","expired":true})", PendingStatus::PendingFailed, "请求已过期，请重新连接", false},
      {R"({"keyExpired":true})", PendingStatus::PendingFailed, "密钥已过期，请联系 Boss 续期后重试", false},
      {R"({"auditStatus":2})", PendingStatus::PendingFailed, "应用申请被驳回，请联系 Boss 后重试", false},
      {R"({"auditStatus":3})", PendingStatus::PendingFailed, "应用已被禁用，请联系 Boss 启用后重试", false},
      {R"({"auditStatus":1,"apiKey":"k-1"})", PendingStatus::PendingApproved, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Saved again for each row, since a failed outcome in the row before has removed the file.
    ASSERT_FALSE(SavePendingAuthFile(*env_, kPendingAuthFile, {"req-7", "u-file", "name-file"}));
    server.Respond(PortalPath("/app/cli/poll"), Raw(200, c.reply));
    auto r = poll();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Message, c.message);
    EXPECT_EQ(exists("pending-auth.json"), c.fileKept);
  }
  // Only the request id goes to the portal, although the file also holds a user id and a name.
  EXPECT_EQ(server.RequestsTo(PortalPath("/app/cli/poll")).back().body, R"({"cliRequestId":"req-7"})");
}

TEST_F(Connector, ApprovedResultTakesTheReplyThenTheFile) {
  // The stored user id and name are fallbacks: the first reply below carries neither, so both come
  // from the file.
  ASSERT_FALSE(SavePendingAuthFile(*env_, kPendingAuthFile, {"req-7", "u-file", "name-file"}));
  server.Respond(PortalPath("/app/cli/poll"),
                 Raw(200, R"({"auditStatus":1,"apiKey":" k-1 ","isBoss":true,"companyId":"678"})"));
  auto r = poll();
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->Result.has_value());
  EXPECT_EQ(r->Result->APIKey, " k-1 ");  // as sent
  EXPECT_EQ(r->Result->UserId, "u-file");
  EXPECT_EQ(r->Result->Username, "name-file");
  EXPECT_EQ(r->Result->CompanyId, "678");
  EXPECT_TRUE(r->Result->IsBoss);

  // Approval kept the file, so this poll needs no new save. Now the reply names the user and wins
  // over the file, and its numeric id 42 comes back as the text "42".
  server.Respond(PortalPath("/app/cli/poll"),
                 Raw(200, R"({"auditStatus":1,"apiKey":"k","userId":42,"username":"amy"})"));
  r = poll();
  EXPECT_EQ(r->Result->UserId, "42");
  EXPECT_EQ(r->Result->Username, "amy");
}

TEST_F(Connector, FailedPollKeepsTheFile) {
  ASSERT_FALSE(SavePendingAuthFile(*env_, kPendingAuthFile, {"req-7", "", ""}));
  struct Case {
    fakes::Reply reply;
    std::string message;
  };
  // One row fails on the HTTP status, the rest on a 200 body. Types are strict per field:
  // companyId may be a string of digits, as "678" in the test above, but not "12x", and
  // auditStatus may not be a string even when it reads "1".
  const std::vector<Case> cases = {
      {Raw(502, "bad gateway"), "poll returned HTTP 502"},
      {Raw(200, "<html>"), "parse poll response: "},
      {Raw(200, R"({"companyId":"12x"})"), "parse poll response: "},
      {Raw(200, R"({"auditStatus":"1"})"), "parse poll response: "},
  };
  for (const Case& c : cases) {
    server.Respond(PortalPath("/app/cli/poll"), c.reply);
    auto r = poll();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    EXPECT_TRUE(exists("pending-auth.json"));
  }
  // Nothing is expected to listen on port 1, so the connection itself fails. That has its own
  // prefix, and the file stays for a later try.
  auto r = PollPendingAuthFile(*env_, base::Context::Background(), client, "http://127.0.0.1:1/rest/sop-portal",
                               kPendingAuthFile);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("poll request: ")) << r.error().message();
  EXPECT_TRUE(exists("pending-auth.json"));
}

TEST_F(Connector, ClearIgnoresAMissingFile) {
  // No file has been written yet, so a false result here means that clearing nothing counts as
  // success.
  EXPECT_FALSE(ClearPendingAuth(*env_));
  ASSERT_FALSE(SavePendingAuthFile(*env_, kPendingMCPAuthFile, {"r", "", ""}));
  EXPECT_FALSE(ClearPendingAuthFile(*env_, kPendingMCPAuthFile));
  EXPECT_FALSE(exists("pending-mcp-auth.json"));
}

}  // namespace
}  // namespace auth

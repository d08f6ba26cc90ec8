#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/harness.h"
#include "internal/json/json.h"
#include "support/profile.h"
#include "fakes/platform_fake.h"

namespace e2e {
namespace {

using base::Json;

class ApiCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.StartError());
    testsupport::WriteProfile(dir.Path(), {.ServerUrl = server.BaseURL()});
  }
  RunResult run(std::vector<std::string> args) {
    RunOptions o;
    o.ConfigDir = dir.Path();
    return RunCli(args, o);
  }
  std::vector<Json> records(int n) {
    std::vector<Json> out;
    for (int i = 1; i <= n; ++i) out.push_back(Json{{"id", 9007199254740990 + i}, {"name", "员工" + std::to_string(i)}});
    return out;
  }
  fakes::PlatformServer server;
  TempDir dir;
};

TEST_F(ApiCommand, DryRunPrintsTheRequestAndSendsNothing) {
  testsupport::WriteProfile(dir.Path(), {.ServerUrl = "http://h.example", .IsBoss = false});
  auto r = run({"api", "/x", "--dry-run", "--data", R"({"a":1,"companyId":"x"})"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout,
            "{\n  \"ok\": true,\n  \"data\": {\n    \"body\": {\n      \"a\": 1,\n      \"companyId\": \"10001\"\n"
            "    },\n    \"method\": \"POST\",\n    \"url\": \"http://h.example/openapi-router/x\"\n  }\n}\n");
  EXPECT_EQ(r.Stderr, "");
}

TEST_F(ApiCommand, MethodUpperCasedAndCompanyIdInjected) {
  server.Respond(fakes::APIPath("/app/builtin/company"), fakes::Success(Json{{"companyId", 1234567}}, std::nullopt, "rq-1"));
  auto r = run({"api", "get", "/app/builtin/company", "--data", R"({"companyId":"evil"})"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"companyId\": 1234567\n  },\n  \"meta\": {\n"
                      "    \"requestId\": \"rq-1\"\n  }\n}\n");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].body, R"({"companyId":"10001"})");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer test-key");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "plovex-cli/1.2.0");
}

TEST_F(ApiCommand, FailuresMapToExitStatusAndEnvelope) {
  struct Case {
    const char* name;
    fakes::Reply reply;
    int exit;
    std::string stderrText;
  } cases[] = {
      {"gateway", fakes::GatewayRefusal("40001", "无效的签名", "isv.bad", "坏", "rid-7"), 5,
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"gateway\",\n    \"message\": \"gateway error [40001]: "
       "无效的签名 (sub: isv.bad - 坏)\",\n    \"requestId\": \"rid-7\"\n  }\n}\n"},
      {"business", fakes::BusinessRefusal(1001, "x", ""), 5,
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"business\",\n    \"code\": 1001,\n    \"message\": "
       "\"business error [1001]: x\"\n  }\n}\n"},
      {"http 502 text", fakes::HttpError(502, "Bad Gateway"), 1, "Error: HTTP 502: Bad Gateway\n"},
      {"not json", fakes::Raw(200, "not json"), 1, ""},
  };
  for (auto& c : cases) {
    server.Respond(fakes::APIPath("/x"), c.reply);
    auto r = run({"api", "/x"});
    EXPECT_EQ(r.ExitCode, c.exit) << c.name;
    EXPECT_EQ(r.Stdout, "") << c.name;
    if (!c.stderrText.empty()) {
      EXPECT_EQ(r.Stderr, c.stderrText) << c.name;
    } else {
      EXPECT_EQ(r.Stderr.rfind("Error: parse response JSON: ", 0), 0u) << c.name << r.Stderr;
    }
  }
}

TEST_F(ApiCommand, BossRefusalSendsNothing) {
  testsupport::WriteProfile(dir.Path(), {.ServerUrl = server.BaseURL(), .IsBoss = false});
  auto r = run({"api", "/x"});
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Stderr, "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"auth\",\n    \"message\": "
                      "\"此操作需要 Boss 权限，当前为成员账号\"\n  }\n}\n");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ApiCommand, InputErrorsAreValidationAndSendNothing) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string prefix;
  } cases[] = {
      {{"api", "/x", "--data", "[1]"}, 2, "invalid --data JSON: "},
      {{"api", "/x", "--data", "{nope"}, 2, "invalid --data JSON: "},
      {{"api", "/x", "--data", std::string(20000, '[')}, 2, "invalid --data JSON: "},
      {{"api", "/x", "--page-size", "500"}, 2, "--page-size 不能超过 200，需要全量数据请使用 --page-all"},
      {{"api"}, 1, "Error: accepts between 1 and 2 arg(s), received 0"},
      {{"api", "a", "b", "c"}, 1, "Error: accepts between 1 and 2 arg(s), received 3"},
  };
  for (auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.ExitCode, c.exit) << c.args.back();
    if (c.exit == 2) {
      auto env = Json::parse(r.Stderr);
      EXPECT_EQ(env["error"]["type"], "validation");
      EXPECT_EQ(env["error"]["message"].get<std::string>().rfind(c.prefix, 0), 0u) << r.Stderr;
    } else {
      EXPECT_EQ(r.Stderr, c.prefix + "\n");
    }
  }
  EXPECT_TRUE(server.Requests().empty());
  // A null body reads as an empty object.
  server.Respond(fakes::APIPath("/x"), fakes::Success(Json::object()));
  EXPECT_EQ(run({"api", "/x", "--data", "null"}).ExitCode, 0);
}

// A payload nested deeper than the jq engine's own parser allows goes through
// --jq whole, and an engine fault ends in one error line with no engine text.
TEST_F(ApiCommand, JqTakesDeepPayloadsAndKeepsEngineTextOffStderr) {
  Json deep = Json{{"leaf", "x"}};
  for (int i = 0; i < 300; ++i) deep = Json::array({deep});
  server.Respond(fakes::APIPath("/deep"), fakes::Success(deep));
  auto plain = run({"api", "/deep", "--jq", "."});
  ASSERT_EQ(plain.ExitCode, 0) << plain.Stderr;
  EXPECT_EQ(plain.Stdout, base::MarshalJson(deep) + "\n");
  EXPECT_EQ(plain.Stderr, "");

  auto fault = run({"api", "/deep", "--jq", "[1,2,3] | .[nan:]"});
  EXPECT_EQ(fault.ExitCode, 1);
  EXPECT_EQ(fault.Stdout, "");
  EXPECT_TRUE(fault.Stderr.starts_with("Error: jq error: the jq engine failed an internal check in ")) << fault.Stderr;
  EXPECT_EQ(std::count(fault.Stderr.begin(), fault.Stderr.end(), '\n'), 1) << fault.Stderr;

  auto null = run({"api", "/deep", "--jq", "error(null)"});
  EXPECT_EQ(null.ExitCode, 1);
  EXPECT_EQ(null.Stderr, "Error: jq error: null (null)\n");
}

TEST_F(ApiCommand, PageAllCollectsAndFormats) {
  server.ServeList(fakes::APIPath("/list"), records(45));
  auto r = run({"api", "/list", "--page-all", "--page-delay", "0", "--jq", ".[] | .id"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(std::count(r.Stdout.begin(), r.Stdout.end(), '\n'), 45);

  server.Clear();
  r = run({"api", "/list", "--page-all", "--page-delay", "0", "--page-limit", "1", "--format", "csv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(r.Stdout.substr(0, r.Stdout.find('\n', r.Stdout.find('\n') + 1) + 1),
            "id,name\n9007199254740991,员工1\n");

  r = run({"api", "/list", "--page-all", "--page-delay", "0", "--page-size", "50", "--format", "table"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout.substr(0, r.Stdout.find('\n') + 1), "ID                NAME  \n");

  r = run({"api", "/list", "--page-all", "--page-delay", "0", "--format", "yaml"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: unsupported format: yaml\n");

  // Without --page-all the format flag is not consulted.
  r = run({"api", "/list", "--format", "table"});
  ASSERT_EQ(r.ExitCode, 0);
  auto env = Json::parse(r.Stdout);
  EXPECT_EQ(env["meta"]["count"], 45);
  EXPECT_EQ(env["data"].size(), 45u);
  EXPECT_EQ(env["data"][0]["id"].get<std::uint64_t>(), 9007199254740991u);

  server.ServeList(fakes::APIPath("/empty"), {});
  r = run({"api", "/empty", "--page-all"});
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": null,\n  \"meta\": {\n    \"requestId\": \"req-fake-1\"\n  }\n}\n");
}

TEST_F(ApiCommand, IllFormedUtf8InAReplyReadsAsReplacementCharacter) {
  // A store name cut inside an emoji (lone surrogate escape), a stray byte
  // and a cut three-byte sequence: the call succeeds with U+FFFD in their place.
  server.Respond(fakes::APIPath("/x"),
                 fakes::Raw(200, "{\"code\":\"0\",\"request_id\":\"r\",\"data\":{\"ret\":0,\"data\":"
                                 "[\"shop\\ud83d\",\"a\xff\",\"\xe4\xb8\"]}}"));
  auto r = run({"api", "/x"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": [\n    \"shop\xEF\xBF\xBD\",\n    \"a\xEF\xBF\xBD\",\n"
                      "    \"\xEF\xBF\xBD\xEF\xBF\xBD\"\n  ],\n  \"meta\": {\n    \"requestId\": \"r\"\n  }\n}\n");

  // A body that is not JSON at all is still refused, without the raw byte.
  server.Respond(fakes::APIPath("/x"), fakes::Raw(200, "\xff not json"));
  r = run({"api", "/x"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr.rfind("Error: parse response JSON: ", 0), 0u) << r.Stderr;
  EXPECT_EQ(r.Stderr.find('\xff'), std::string::npos) << r.Stderr;
  server.Respond(fakes::APIPath("/x"), fakes::HttpError(502, "Bad \xff Gateway"));
  r = run({"api", "/x"});
  EXPECT_EQ(r.Stderr, "Error: HTTP 502: Bad \xEF\xBF\xBD Gateway\n");
}

TEST_F(ApiCommand, IntegersBeyond64BitsKeepTheirDigits) {
  server.Respond(fakes::APIPath("/big"),
                 fakes::Raw(200, R"({"code":"0","request_id":"r","data":{"ret":0,"count":1,)"
                                 R"("data":[{"n":1e21,"id":123456789012345678901234567890}]}})"));
  auto r = run({"api", "/big"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"id\": 123456789012345678901234567890,\n"
                      "      \"n\": 1e+21\n    }\n  ],\n  \"meta\": {\n    \"count\": 1,\n    \"requestId\": \"r\"\n  }\n}\n");
  r = run({"api", "/big", "--page-all", "--format", "csv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "id,n\n123456789012345678901234567890,1e+21\n");
}

TEST_F(ApiCommand, SilentServerEndsWithinTheClientLimit) {
  // The 30 s request limit runs on the program's clock: at 100 times the pace
  // it gives up after 0.3 s of real time, and not much sooner.
  server.Respond(fakes::APIPath("/slow"), fakes::Slow(fakes::Success(Json::object()), std::chrono::seconds(40)));
  RunOptions o;
  o.ConfigDir = dir.Path();
  o.Env["PLOVEX_CLI_TEST_ENV"] = R"({"timeScale": 100})";
  auto start = std::chrono::steady_clock::now();
  auto r = RunCli({"api", "/slow"}, o);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr.rfind("Error: http request failed: ", 0), 0u) << r.Stderr;
  EXPECT_GE(took, std::chrono::milliseconds(290));
}

TEST_F(ApiCommand, MissingConfigurationIsReported) {
  TempDir empty;
  RunOptions o;
  o.ConfigDir = empty.Path();
  auto r = RunCli({"api", "/x"}, o);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: 未找到配置文件，请先执行 plovex-cli config init\n");
}

}  // namespace
}  // namespace e2e

// Running shortcuts in-process through ExecuteCaptured: JSON arguments, the
// checks before Execute, the runtime context's helpers against the loopback
// platform fake, and the usage event each run reports.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/platform_fake.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/core/config.h"
#include "internal/keychain/keychain.h"
#include "internal/output/errors.h"
#include "internal/telemetry/report.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/shortcut.h"
#include "support/profile.h"
#include "support/temp_config.h"

namespace shortcuts::common {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Gives each test its own pair of fake servers, temporary profile directory, fake clock and
// factory. Platform calls go to server and usage events go to collector, so a test can check a run
// from four sides: the returned error, the text in out, the requests received and the event
// reported.
class CapturedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both servers have to be up before the profile and the environment are built, since those
    // take their addresses from them. A failed ASSERT here also keeps the test body from running.
    ASSERT_FALSE(server.StartError());
    ASSERT_FALSE(collector.StartError());
    dir = tmp.Path();
    writeProfile(true);
    auto env = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", dir}}, clock);
    env->Addr.TelemetryURL = collector.URL();
    factory.Env = env;

    // These streams are separate from out, the writer handed to ExecuteCaptured. Output checks on
    // out therefore see what the captured run wrote to its own writer, and errOut shows anything
    // that went to the error stream.
    factory.IOStreams.Out = std::make_shared<base::StringWriter>();
    factory.IOStreams.ErrOut = errOut;
    // A run that prompted despite being captured would read "n" here instead of blocking the test.
    factory.IOStreams.In = std::make_shared<base::StringReader>("n\n");
    factory.IOStreams.IsTerminal = true;  // captured runs must not prompt anyway
    factory.HttpClient = [] { return std::make_shared<base::http::Client>(); };
    factory.Keychain = std::make_shared<keychain::MemoryKeychain>();
  }

  // SetUp stores user id 30001. The ResolveUserId tests call this again with false to overwrite
  // the profile with one that has no id, which forces a lookup on the server.
  void writeProfile(bool withUserId) {
    testsupport::WriteProfile(
        dir, {.ServerUrl = server.BaseURL(), .APIKey = "key-1", .UserId = withUserId ? "30001" : ""});
  }
  // Reads the file back from disk, so tests see what was really saved. Text that does not parse
  // gives a default Json, and the comparisons made on it then fail.
  Json profileFile() const {
    std::ifstream in(dir + "/config.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = base::ParseJson(ss.str());
    return parsed ? *parsed : Json();
  }

  // Passes the current value of out, so a test that runs twice can assign a new writer in between
  // and check the second output alone.
  base::Error run(const Shortcut& s, std::optional<Json> args) { return ExecuteCaptured(factory, s, args, out); }

  fakes::PlatformServer server;
  fakes::TelemetryCollector collector;
  testsupport::TempDir tmp;
  std::string dir;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  cmdutil::Factory factory;
  std::shared_ptr<base::StringWriter> out = std::make_shared<base::StringWriter>();
  std::shared_ptr<base::StringWriter> errOut = std::make_shared<base::StringWriter>();
};

// The list in values becomes the flag's permitted set; left empty, as for most flags here, the
// tests set no restriction on the value.
Flag FlagOf(std::string name, std::string type, bool required = false, std::vector<std::string> values = {}) {
  return Flag{.Name = std::move(name), .Type = std::move(type), .Desc = "d", .Required = required,
              .Enum = std::move(values)};
}

// Gives an empty string for success and for errors without a detail, so a comparison with an
// expected type fails cleanly instead of dereferencing null.
std::string ExitType(const base::Error& err) {
  const output::ExitError* e = output::AsExitError(err);
  return e != nullptr && e->Detail ? e->Detail->Type : "";
}

// Each case breaks one input rule: a missing required flag, an undeclared name, a bad integer, a
// wrong JSON type and a value outside the permitted set. All must end as validation errors with
// exit code 2.
TEST_F(CapturedRun, InputErrorsStopBeforeExecuteAndSendNoEvent) {
  int calls = 0;
  Shortcut s{.Service = "demo",
             .Command = "go",
             .Description = "d",
             .Risk = "write",
             .Flags = {FlagOf("id", "string", true), FlagOf("mode", "string", false, {"fast", "slow"}), FlagOf("n", "int")},
             .Execute = [&](const base::Context&, RuntimeContext&) {
               ++calls;
               return base::Error();
             }};
  struct Case {
    // nullopt stands for a run with no argument object at all, which still has to report the
    // missing required flag.
    std::optional<Json> args;
    std::string message;
  };
  // The text "x" for the integer flag n gets past the JSON type check, as strings are passed on to
  // the flag's own parser. That is why its message has another form than the one for id, where a
  // number is refused outright.
  const std::vector<Case> cases = {
      {std::nullopt, "缺少参数 id"},
      {Json{{"id", "1"}, {"bogus", 1}}, "未知参数 bogus"},
      {Json{{"id", "1"}, {"n", "x"}}, "invalid value \"x\" for flag --n: not an integer"},
      {Json{{"id", 5}}, "id 需要字符串"},
      {Json{{"id", "1"}, {"mode", "medium"}}, "--mode must be one of: fast, slow"},
  };
  for (const auto& c : cases) {
    base::Error err = run(s, c.args);
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(output::AsExitError(err)->Code, 2) << c.message;
    EXPECT_EQ(ExitType(err), "validation") << c.message;
  }
  // Nothing is reset between cases, so a single case that reached Execute, called the platform,
  // reported an event or printed something would show up in these totals.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(collector.Events().empty());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(out->str(), "");
}

TEST_F(CapturedRun, FlagsFromArgumentsCountAsGivenAndEventIsReported) {
  std::vector<std::string> seen;
  Shortcut s{.Service = "demo",
             .Command = "go",
             .Description = "d",
             .Risk = "high-risk-write",  // no prompt: captured output is never a terminal
             .Flags = {FlagOf("password", "string"), FlagOf("name", "string"), FlagOf("mode", "string", false, {"fast"}),
                       FlagOf("tags", "string_array"), FlagOf("n", "int")},
             .HasFormat = true,
             .Execute = [&](const base::Context&, RuntimeContext& rt) {
               // The context exists only during Execute, so its answers are copied out and
               // compared after the run. The undeclared name "nosuch" must read as false rather
               // than fail.
               seen = {rt.Format, rt.Str("name"), rt.FlagChanged("name") ? "changed" : "unchanged",
                       rt.FlagChanged("mode") ? "changed" : "unchanged", std::to_string(rt.Int("n")),
                       std::to_string(rt.Strs("tags").size()), rt.Bool("nosuch") ? "t" : "f"};
               // The payload has an "ok" of its own to show that it stays under "data" and does
               // not collide with the "ok" of the surrounding envelope.
               return rt.PrintJSON(Json{{"ok", 1}});
             }};
  ASSERT_FALSE(run(s, Json{{"password", "hunter2"}, {"name", "bob"}, {"n", 3}, {"tags", {"a", "b"}}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"json", "bob", "changed", "unchanged", "3", "2", "f"}));
  EXPECT_EQ(out->str(), "{\n  \"ok\": true,\n  \"data\": {\n    \"ok\": 1\n  }\n}\n");
  EXPECT_EQ(errOut->str(), "");  // no confirmation prompt

  // The event may arrive after the run has returned. Without this wait, at(0) could meet an empty
  // list and throw.
  ASSERT_TRUE(collector.WaitForEvents(1, 3s));
  Json ev = collector.Events().at(0);
  EXPECT_EQ(ev["command"], "demo go");
  EXPECT_EQ(ev["commandType"], "shortcut");
  // Flags are listed in declaration order, not in the order of the JSON: tags precedes n although
  // n was passed first. The flag mode is left out because it was not given.
  EXPECT_EQ(ev["args"], "--password *** --name bob --tags [a,b] --n 3");
  EXPECT_EQ(ev["success"], true);
  EXPECT_EQ(ev["userId"], "30001");
  EXPECT_EQ(ev["companyId"], "10001");
  EXPECT_FALSE(ev.contains("errorType"));
  // Searches the raw bodies as well, because a check of the args field alone would miss the
  // password in some other field.
  for (const auto& body : collector.Bodies()) EXPECT_EQ(body.find("hunter2"), std::string::npos) << body;
}

// A refusal from the platform has to reach the caller as an error of type "business", while the
// usage event carries the same type and message.
TEST_F(CapturedRun, ExecuteFailureIsReturnedAndClassified) {
  server.Respond(fakes::APIPath("/quendal/rest/v1/x"), fakes::BusinessRefusal(40001, "员工不存在", "req-9"));
  Shortcut s{.Service = "demo",
             .Command = "fail",
             .Description = "d",
             .Risk = "write",
             .Flags = {FlagOf("password", "string")},
             .Execute = [&](const base::Context& ctx, RuntimeContext& rt) -> base::Error {
               auto r = rt.CallAPI(ctx, "POST", "/quendal/rest/v1/x", Json::object());
               // LastMeta must be filled even when the call fails, so that the request id remains
               // available. EXPECT does not stop the lambda, hence the second test of LastMeta
               // before it is read.
               EXPECT_TRUE(rt.LastMeta.has_value());
               EXPECT_EQ(rt.LastMeta ? rt.LastMeta->RequestID : "", "req-9");
               return r ? base::Error() : r.error();
             }};
  base::Error err = run(s, Json{{"password", "topsecret"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(ExitType(err), "business");
  ASSERT_TRUE(collector.WaitForEvents(1, 3s));
  Json ev = collector.Events().at(0);
  EXPECT_EQ(ev["success"], false);
  EXPECT_EQ(ev["errorType"], "business");
  EXPECT_EQ(ev["errorMessage"], err.message());
  EXPECT_EQ(ev["args"], "--password ***");
  EXPECT_EQ(collector.Bodies().at(0).find("topsecret"), std::string::npos);
  // The API client sent the profile's key and company.
  auto reqs = server.RequestsTo(fakes::APIPath("/quendal/rest/v1/x"));
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer key-1");
  // The request was made with an empty object, so the companyId found in the body was added by the
  // client from the profile.
  EXPECT_EQ(reqs[0].json["companyId"], "10001");
}

// Zero and negative sizes fall back to 20, values from 1 to 200 are kept, and 201 is refused
// rather than cut down to 200.
TEST_F(CapturedRun, PageSizeRules) {
  struct Case {
    Json size;
    std::optional<int> want;  // nullopt: refused
  };
  const std::vector<Case> cases = {{0, 20}, {-3, 20}, {1, 1}, {200, 200}, {201, std::nullopt}};
  for (const auto& c : cases) {
    // Starts at 0, which no case expects. If Execute did not run, the accepted cases would fail on
    // the value and the refused case on has_value().
    base::Result<int> got = 0;
    Shortcut s{.Service = "demo", .Command = "list", .Description = "d", .Risk = "read",
               .Flags = {FlagOf("page-size", "int")},
               .Execute = [&](const base::Context&, RuntimeContext& rt) {
                 // The result is stored and Execute still succeeds, so the refusal is examined as
                 // PageSize returned it and the run itself is expected to pass.
                 got = rt.PageSize();
                 return base::Error();
               }};
    ASSERT_FALSE(run(s, Json{{"page-size", c.size}}));
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.size;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "--page-size 不能超过 200，需要全量数据请使用 --page-all");
      EXPECT_EQ(ExitType(got.error()), "validation");
    }
  }
}

TEST_F(CapturedRun, PagingDefaultsToTenPagesWithDelayAndZeroMeansUnlimited) {
  std::vector<Json> records;
  // With pages of 3, these 60 records would fill 20 pages. The default limit of 10 must stop the
  // run halfway, at 30 records.
  for (int i = 0; i < 60; ++i) records.push_back(Json{{"id", i}});
  const std::string path = "/quendal/rest/v1/list";
  server.ServeList(fakes::APIPath(path), records);
  size_t collected = 0;
  // The inner lambda refers to path and collected by reference, so both have to outlive every
  // shortcut built here.
  auto make = [&](std::vector<Flag> flags) {
    return Shortcut{.Service = "demo", .Command = "list", .Description = "d", .Risk = "read",
                    .Flags = std::move(flags),
                    .Execute = [&](const base::Context& ctx, RuntimeContext& rt) {
                      auto r = rt.PaginateByPage(ctx, "POST", path, Json::object(), 3);
                      collected = r.count;
                      return r.err;
                    }};
  };

  // Waits pass at once on the clock, which still counts them (the usage
  // event's send limit may be counted too: it is the only other timer).
  clock->SetAutoAdvance(true);
  auto start = clock->Now();
  ASSERT_FALSE(run(make({FlagOf("page-all", "bool")}), Json{{"page-all", true}}));
  auto elapsed = clock->Now() - start;
  EXPECT_EQ(server.RequestsTo(fakes::APIPath(path)).size(), 10u);
  EXPECT_EQ(collected, 30u);
  // Nine waits of 200 ms make at least 1.8 s of fake time. The upper bound is 5 s: ten waits plus
  // 3 s of room for the event's timer.
  EXPECT_GE(elapsed, 9 * 200ms);  // nine waits between ten pages
  EXPECT_LT(elapsed, 10 * 200ms + 3s);

  // A shortcut without the paging flags still gets ten pages.
  server.Clear();
  // The earlier requests have been cleared, so the ten counted below belong to this run alone.
  ASSERT_FALSE(run(make({}), Json::object()));
  EXPECT_EQ(server.RequestsTo(fakes::APIPath(path)).size(), 10u);
}

// A limit of 0 given explicitly must not be taken for an absent one, which would stop after 10
// pages and 30 records.
TEST_F(CapturedRun, ExplicitZeroPageLimitFetchesEverything) {
  std::vector<Json> records;
  for (int i = 0; i < 40; ++i) records.push_back(Json{{"id", i}});
  const std::string path = "/quendal/rest/v1/list";
  server.ServeList(fakes::APIPath(path), records);
  // page-limit and page-delay come from the command line here: the JSON
  // arguments accept only the shortcut's own flags.
  Shortcut s{.Service = "demo", .Command = "list", .Description = "d", .Risk = "read",
             .Flags = {FlagOf("page-all", "bool")}};
  size_t collected = 0;
  s.Execute = [&](const base::Context& ctx, RuntimeContext& rt) {
    auto r = rt.PaginateByPage(ctx, "POST", path, Json::object(), 3);
    collected = r.count;
    return r.err;
  };
  cmdutil::Command root("plovex-cli");
  MountShortcut(root, s, factory);
  // The fixture leaves Config unset, and this loader supplies it for the command-line path by
  // reading the temporary profile through the same environment. It is assigned before Execute,
  // when the command first runs.
  factory.Config = [env = factory.Env] {
    auto c = core::LoadConfig(*env);
    return c ? base::Result<std::shared_ptr<core::CliConfig>>(std::make_shared<core::CliConfig>(*c))
             : base::Result<std::shared_ptr<core::CliConfig>>(base::Fail(c.error()));
  };
  // The zero delay matters too: the fake clock is not set to advance by itself in this test, so a
  // wait between pages would have nothing to end it.
  ASSERT_FALSE(root.Execute({"list", "--page-all", "--page-limit", "0", "--page-delay", "0"}));
  // 40 records in pages of 3 take 13 full pages and a last one holding a single record, 14
  // requests in all.
  EXPECT_EQ(server.RequestsTo(fakes::APIPath(path)).size(), 14u);
  EXPECT_EQ(collected, 40u);
}

TEST_F(CapturedRun, PrintJSONUsesLastRequestIdAndFormats) {
  server.Respond(fakes::APIPath("/p"), fakes::Success(Json::array({Json{{"a", 1}}}), 1, "req-42"));
  std::string format;
  Shortcut s{.Service = "demo", .Command = "show", .Description = "d", .Risk = "read", .HasFormat = true,
             .Execute = [&](const base::Context& ctx, RuntimeContext& rt) -> base::Error {
               // Sets the format directly, bypassing the flag. In the first run it is an empty
               // string, which must print as JSON.
               rt.Format = format;
               auto r = rt.CallAPIExtract(ctx, "POST", "/p", Json::object());
               if (!r) return r.error();
               // The request id is deliberately empty here. The "req-42" in the expected output
               // can therefore only come from the metadata kept from the preceding call.
               return rt.PrintJSON(r->payload, output::Meta{r->Count(), ""});
             }};
  ASSERT_FALSE(run(s, std::nullopt));
  EXPECT_EQ(out->str(),
            "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"a\": 1\n    }\n  ],\n"
            "  \"meta\": {\n    \"count\": 1,\n    \"requestId\": \"req-42\"\n  }\n}\n");
  format = "table";
  // A fresh writer keeps the table from being appended to the JSON of the first run. The table has
  // neither the envelope nor the meta block.
  out = std::make_shared<base::StringWriter>();
  ASSERT_FALSE(run(s, std::nullopt));
  EXPECT_EQ(out->str(), "A\n1\n");
}

// The id is a JSON number above 2^53, so passing it through a double would change its last digits.
// It has to come out as the exact decimal text, both in the result and in the file.
TEST_F(CapturedRun, ResolveUserIdFetchesOnceAndStoresIt) {
  writeProfile(false);
  server.Respond(fakes::APIPath("/app/builtin/company"),
                 fakes::Raw(200, R"({"code":0,"data":{"companyId":10001,"userId":1234567890123456789}})"));
  std::vector<std::string> ids;
  Shortcut s{.Service = "demo", .Command = "who", .Description = "d", .Risk = "read",
             .Execute = [&](const base::Context&, RuntimeContext& rt) -> base::Error {
               auto id = rt.ResolveUserId();
               if (!id) return id.error();
               ids.push_back(*id);
               return {};
             }};
  ASSERT_FALSE(run(s, std::nullopt));
  // The second run gets the id from the profile saved by the first, which is why the server sees
  // one request in total.
  ASSERT_FALSE(run(s, std::nullopt));
  EXPECT_EQ(ids, (std::vector<std::string>{"1234567890123456789", "1234567890123456789"}));
  EXPECT_EQ(server.RequestsTo(fakes::APIPath("/app/builtin/company")).size(), 1u);
  auto req = server.RequestsTo(fakes::APIPath("/app/builtin/company")).at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.Header("Authorization"), "Bearer key-1");
  EXPECT_EQ(profileFile()["profiles"]["default"]["userId"], "1234567890123456789");
}

// Another process adds a profile and makes it current while this command
// fetches its userId: the id lands in the profile the command runs under, and
// the other profile and the current choice stay as that process left them.
TEST_F(CapturedRun, ResolveUserIdWritesOnlyItsOwnProfile) {
  writeProfile(false);
  server.Respond(fakes::APIPath("/app/builtin/company"),
                 fakes::Raw(200, R"({"code":0,"data":{"companyId":10001,"userId":777}})"));
  Shortcut s{.Service = "demo", .Command = "who", .Description = "d", .Risk = "read",
             .Execute = [&](const base::Context&, RuntimeContext& rt) -> base::Error {
               // The change to the file is made inside Execute, when the run has already started
               // under "default", and before the id is resolved. Saving the id must then work on
               // the file as it is now, not on an earlier copy, or "other" would be lost.
               auto mc = core::LoadMultiConfig(*rt.Factory.Env);
               if (!mc) return mc.error();
               mc->Profiles["other"] = core::CliConfig{.APIKey = {"key-2", std::nullopt}, .ServerUrl = "http://other"};
               mc->CurrentProfile = "other";
               PLX_TRY(core::SaveMultiConfig(*rt.Factory.Env, *mc));
               auto id = rt.ResolveUserId();
               return id ? base::Error() : id.error();
             }};
  ASSERT_FALSE(run(s, std::nullopt));
  Json file = profileFile();
  EXPECT_EQ(file["currentProfile"], "other");
  EXPECT_EQ(file["profiles"]["default"]["userId"], "777");
  EXPECT_EQ(file["profiles"]["default"]["apiKey"], "key-1");
  EXPECT_EQ(file["profiles"]["other"]["apiKey"], "key-2");
  EXPECT_EQ(file["profiles"]["other"]["serverUrl"], "http://other");
  // Accepts a missing userId as well as an empty one; either shows that the id was not written to
  // the profile that is now current.
  EXPECT_EQ(file["profiles"]["other"].value("userId", ""), "");
}

TEST_F(CapturedRun, ResolveUserIdFailures) {
  writeProfile(false);
  base::Error got;
  Shortcut s{.Service = "demo", .Command = "who", .Description = "d", .Risk = "read",
             .Execute = [&](const base::Context&, RuntimeContext& rt) -> base::Error {
               auto id = rt.ResolveUserId();
               // Keeps the error aside and lets Execute succeed, so each run passes and the
               // assertions concern ResolveUserId alone.
               got = id ? base::Error() : id.error();
               return {};
             }};
  // The code is the string "0", which counts as success. The failure comes from the null data, so
  // it is reported as a missing userId and not as a gateway error.
  server.Respond(fakes::APIPath("/app/builtin/company"), fakes::Raw(200, R"({"code":"0","data":null})"));
  ASSERT_FALSE(run(s, std::nullopt));
  EXPECT_EQ(got.message(), "服务端未返回 userId，请联系管理员");
  EXPECT_EQ(ExitType(got), "validation");

  server.Respond(fakes::APIPath("/app/builtin/company"),
                 fakes::Raw(403, R"({"code":"401","msg":"bad key","request_id":"r-7"})"));
  ASSERT_FALSE(run(s, std::nullopt));
  // The number in brackets is the code from the body, 401, and not the HTTP status, 403.
  EXPECT_EQ(got.message(), "获取 userId 失败: gateway error [401]: bad key");
  EXPECT_EQ(ExitType(got), "gateway");
  // Neither failed lookup may leave a userId behind, since a stored one would be used by later
  // runs without asking the server.
  EXPECT_FALSE(profileFile()["profiles"]["default"].contains("userId"));
}

TEST_F(CapturedRun, CommandLineRunReportsGivenFlagsOnly) {
  Shortcut s{.Service = "staff", .Command = "create", .Description = "d", .Risk = "write",
             .Flags = {FlagOf("username", "string"), FlagOf("password", "string"), FlagOf("mobile", "string")},
             .HasFormat = true,
             .Execute = [](const base::Context&, RuntimeContext&) { return base::Error::New("dial tcp: refused"); }};
  cmdutil::Command root("plovex-cli");
  MountShortcut(root, s, factory);
  factory.Config = [env = factory.Env] {
    auto c = core::LoadConfig(*env);
    return c ? base::Result<std::shared_ptr<core::CliConfig>>(std::make_shared<core::CliConfig>(*c))
             : base::Result<std::shared_ptr<core::CliConfig>>(base::Fail(c.error()));
  };
  // The password is typed before the username but reported after it, following the declaration
  // order. The format flag is not reported because binding adds it, and mobile is absent because
  // it was not given.
  base::Error err = root.Execute({"create", "--password", "pa ss", "--username", "u1", "--format", "table"});
  EXPECT_EQ(err.message(), "dial tcp: refused");
  ASSERT_TRUE(collector.WaitForEvents(1, 3s));
  Json ev = collector.Events().at(0);
  EXPECT_EQ(ev["command"], "staff create");
  EXPECT_EQ(ev["args"], "--username u1 --password ***");
  // Execute returned a plain error without a type, so "network" is derived from the wording of its
  // message.
  EXPECT_EQ(ev["errorType"], "network");
  EXPECT_EQ(ev["errorMessage"], "dial tcp: refused");
  EXPECT_EQ(collector.Bodies().at(0).find("pa ss"), std::string::npos);
}

}  // namespace
}  // namespace shortcuts::common

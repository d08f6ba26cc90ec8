/*
 * Runs the CLI against a fake platform and a fake telemetry collector, then checks what the
 * collector received and what the command printed. SetUp starts both servers and writes a profile
 * that points at the platform. run() passes the telemetry address to the command through an
 * environment variable. A test that needs another platform answer replaces the reply before it
 * calls run().
 */
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/harness.h"
#include "support/profile.h"
#include "fakes/platform_fake.h"

namespace e2e {
namespace {

using base::Json;

class Telemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.StartError());
    ASSERT_FALSE(collector.StartError());
    testsupport::WriteProfile(dir.Path(), {.ServerUrl = server.BaseURL()});
    server.Respond(fakes::APIPath("/x"), fakes::Success(Json{{"a", 1}}));
  }
  // The address is a parameter, not taken from the collector, so that a test can also aim at a
  // port where no collector answers.
  RunResult run(const std::vector<std::string>& args, const std::string& url) {
    RunOptions o;
    o.ConfigDir = dir.Path();
    o.Env["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(Json{{"telemetryURL", url}});
    return RunCli(args, o);
  }
  fakes::PlatformServer server;
  fakes::TelemetryCollector collector;
  TempDir dir;
};

TEST_F(Telemetry, ApiCallReportsFlagNamesOnly) {
  auto r = run({"api", "/x", "--data", R"({"secret":"s3cr3t","b":2})"}, collector.URL());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  const Json& ev = events[0];
  EXPECT_EQ(ev["command"], "api /x");
  EXPECT_EQ(ev["commandType"], "api");
  // The body's keys are reported in sorted order, b before secret although the command line has
  // them the other way round, and each value becomes ***.
  EXPECT_EQ(ev["args"], "path=/x --data {b:***,secret:***}");
  EXPECT_EQ(ev["success"], true);
  EXPECT_EQ(ev["userId"], "30001");
  EXPECT_EQ(ev["companyId"], "10001");
  EXPECT_EQ(ev["version"], "1.2.0");
  EXPECT_FALSE(ev.contains("errorType"));
  // The raw body is searched too, so a leak into a field not compared above still fails the test.
  EXPECT_EQ(collector.Bodies()[0].find("s3cr3t"), std::string::npos);
}

TEST_F(Telemetry, FailureCarriesTypeAndMessage) {
  // Replaces the success reply from SetUp; code 1001 and message "x" come back joined in
  // errorMessage below.
  server.Respond(fakes::APIPath("/x"), fakes::BusinessRefusal(1001, "x"));
  auto r = run({"api", "/x"}, collector.URL());
  EXPECT_EQ(r.ExitCode, 5);
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["success"], false);
  EXPECT_EQ(events[0]["errorType"], "business");
  EXPECT_EQ(events[0]["errorMessage"], "business error [1001]: x");
}

TEST_F(Telemetry, InputErrorsAndDryRunsReportNothing) {
  EXPECT_EQ(run({"api", "/x", "--data", "[1]"}, collector.URL()).ExitCode, 2);
  EXPECT_EQ(run({"api", "/x", "--dry-run"}, collector.URL()).ExitCode, 0);
  EXPECT_EQ(run({"staff", "list", "--status", "gone"}, collector.URL()).ExitCode, 2);
  // One check covers all three runs, since they share the collector.
  EXPECT_TRUE(collector.Events().empty());
}

TEST_F(Telemetry, ShortcutEventMasksThePassword) {
  server.Respond(fakes::APIPath("/quendal/rest/v2/erp/staff/add"), fakes::Success(Json{{"id", 1}}));
  auto r = run({"staff", "create", "--username", "u1", "--name", "张三", "--password", "Pa55word!", "--role-id", "7",
                "--department-id", "9"},
               collector.URL());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["command"], "staff create");
  EXPECT_EQ(events[0]["commandType"], "shortcut");
  // Only the password is masked here; the other values stay readable, in command-line order.
  EXPECT_EQ(events[0]["args"], "--username u1 --name 张三 --password *** --role-id 7 --department-id 9");
  EXPECT_EQ(collector.Bodies()[0].find("Pa55word!"), std::string::npos);
}

TEST_F(Telemetry, UnreachableOrSlowCollectorLeavesOutputAndStatusAlone) {
  RunOptions plain;
  plain.ConfigDir = dir.Path();
  auto baseline = RunCli({"api", "/x"}, plain);
  ASSERT_EQ(baseline.ExitCode, 0);

  auto refused = run({"api", "/x"}, "http://127.0.0.1:1/v1/events");
  EXPECT_EQ(refused.ExitCode, baseline.ExitCode);
  EXPECT_EQ(refused.Stdout, baseline.Stdout);
  EXPECT_EQ(refused.Stderr, baseline.Stderr);

  // A collector that answers after 20 s: the command still ends on its own
  // send limit (about 3 s), long before the collector would answer.
  collector.SetDelay(std::chrono::seconds(20));
  auto start = std::chrono::steady_clock::now();
  auto slow = run({"api", "/x"}, collector.URL());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(slow.ExitCode, 0);
  EXPECT_EQ(slow.Stdout, baseline.Stdout);
  EXPECT_EQ(slow.Stderr, "");
  // The bound sits between the send limit and the 20 s delay: it allows for a slow machine, yet
  // fails if the command waited for the answer.
  EXPECT_LT(took, std::chrono::seconds(15));
}

}  // namespace
}  // namespace e2e

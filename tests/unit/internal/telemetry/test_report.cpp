#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/platform_fake.h"
#include "internal/telemetry/report.h"

namespace telemetry {
namespace {

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(collector.StartError());
    env->Addr.TelemetryURL = collector.URL();
  }
  fakes::TelemetryCollector collector;
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  std::shared_ptr<core::Env> env = core::NewTestEnv({}, clock);
};

TEST_F(ReportTest, EventKeysInOrderWithOmissions) {
  Event ev;
  ev.Command = "api /x";
  ev.CommandType = "api";
  ev.Args = "path=/x";
  ev.Success = true;
  ev.Duration = 12;
  ev.CompanyId = "10001";
  Report(*env, ev);
  auto bodies = collector.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  auto body = base::OrderedJson::parse(bodies[0]);
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(body["data"].size(), 1u);
  std::vector<std::string> keys;
  for (auto it = body["data"][0].begin(); it != body["data"][0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"@timestamp", "command", "commandType", "args", "success", "duration",
                                            "version", "os", "companyId"}));
  EXPECT_EQ(body["data"][0]["version"], "1.2.0");
  EXPECT_EQ(body["data"][0]["os"], BuildOS());
  std::string ts = body["data"][0]["@timestamp"];
  EXPECT_EQ(ts.size() >= 20 && ts[10] == 'T', true) << ts;
}

TEST_F(ReportTest, ErrorMessageCutTo500Bytes) {
  Event ev;
  ev.ErrorType = "unknown";
  ev.ErrorMessage = std::string(600, 'x');
  Report(*env, ev);
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["errorMessage"].get<std::string>().size(), 500u);
  EXPECT_EQ(events[0]["errorType"], "unknown");
}

TEST_F(ReportTest, PasswordsInAddressesNeverReachTheCollector) {
  Event ev;
  ev.ErrorType = "unknown";
  ev.ErrorMessage = "skills: fetch skills latest https://ci:pa55word@store.example/latest.json: HTTP 500";
  Report(*env, ev);
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["errorMessage"], "skills: fetch skills latest https://ci:xxxxx@store.example/latest.json: HTTP 500");
}

TEST_F(ReportTest, SlowCollectorIsGivenUpAfterThreeSecondsOnTheClock) {
  collector.SetDelay(std::chrono::seconds(30));
  std::thread reporter([&] { Report(*env, Event{}); });
  // The send limit is the one timer waiting; 2.9 s is not enough, 3 s is.
  ASSERT_TRUE(clock->WaitForPending(1));
  clock->Advance(std::chrono::milliseconds(2900));
  EXPECT_EQ(clock->Pending(), 1u);
  clock->Advance(std::chrono::milliseconds(100));
  reporter.join();
  EXPECT_EQ(clock->Pending(), 0u);

  env->Addr.TelemetryURL = "http://127.0.0.1:1/v1/events";
  Report(*env, Event{});  // refused: returns without error or output
}

TEST(ReportDisabled, EmptyEndpointSendsNothing) {
  fakes::TelemetryCollector collector;
  auto env = core::NewTestEnv();
  env->Addr.TelemetryURL = "";
  Report(*env, Event{});
  EXPECT_TRUE(collector.Events().empty());
}

}  // namespace
}  // namespace telemetry

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/platform_fake.h"
#include "internal/telemetry/report.h"

namespace telemetry {
namespace {

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(collector.StartError());
    saved = Endpoint();
    SetEndpoint(collector.URL());
  }
  void TearDown() override { SetEndpoint(saved); }
  fakes::TelemetryCollector collector;
  std::string saved;
};

TEST_F(ReportTest, EventKeysInOrderWithOmissions) {
  Event ev;
  ev.Command = "api /x";
  ev.CommandType = "api";
  ev.Args = "path=/x";
  ev.Success = true;
  ev.Duration = 12;
  ev.CompanyId = "10001";
  Report(ev);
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
  Report(ev);
  auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["errorMessage"].get<std::string>().size(), 500u);
  EXPECT_EQ(events[0]["errorType"], "unknown");
}

TEST_F(ReportTest, UnreachableOrSlowCollectorReturnsWithinAboutThreeSeconds) {
  collector.SetDelay(std::chrono::seconds(10));
  auto start = std::chrono::steady_clock::now();
  Report(Event{});
  auto took = std::chrono::steady_clock::now() - start;
  // Bounded by the 3 s send limit; generous margin for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(8));
  SetEndpoint("http://127.0.0.1:1/v1/events");
  Report(Event{});  // refused: returns without error or output
}

TEST(ReportDisabled, EmptyEndpointSendsNothing) {
  std::string saved = Endpoint();
  SetEndpoint("");
  fakes::TelemetryCollector collector;
  Report(Event{});
  EXPECT_TRUE(collector.Events().empty());
  SetEndpoint(saved);
}

}  // namespace
}  // namespace telemetry

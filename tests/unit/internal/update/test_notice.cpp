#include <gtest/gtest.h>

#include "fakes/manifest_fake.h"
#include "internal/sys/io.h"
#include "internal/text/format.h"
#include "internal/output/envelope.h"
#include "internal/update/notice.h"
#include "support/temp_config.h"

namespace update {
namespace {

TEST(Notice, NothingUntilTheTaskEndsWithANewerVersion) {
  UpdateState running;
  EXPECT_FALSE(Notice(running));

  UpdateState none;
  none.Finish(std::nullopt);
  EXPECT_FALSE(Notice(none));

  UpdateState found;
  found.Finish(Result{"1.2.0", "1.3.0"});
  found.Finish(Result{"1.2.0", "9.9.9"});  // written once
  EXPECT_EQ(Notice(found), base::Json::parse(R"({"update":{"current":"1.2.0","latest":"1.3.0",
      "message":"plovex-cli 1.3.0 可用，当前 1.2.0，运行 npm update -g @plovex-open/cli 更新"}})"));

  UpdateState beta;
  beta.Finish(Result{"1.2.0-beta.1", "1.2.0-beta.3"});
  EXPECT_EQ((*Notice(beta))["update"]["message"],
            "plovex-cli 1.2.0-beta.3 可用，当前 1.2.0-beta.1，运行 npm i -g @plovex-open/cli@beta 更新");

  // dpkg owns the packaged binary: apt upgrades it, on either channel.
  for (const char* current : {"1.2.0", "1.2.0-beta.1"}) {
    UpdateState packaged;
    packaged.Finish(Result{current, "1.3.0", InstallKind::Debian});
    EXPECT_EQ((*Notice(packaged))["update"]["message"],
              base::Format("plovex-cli 1.3.0 可用，当前 %s，运行 sudo apt-get install --only-upgrade plovex-cli 更新",
                           current));
  }
}

class NoticeTask : public TempConfigDir {
 protected:
  void TearDown() override { output::SetNoticeFunc(nullptr); }
  fakes::ManifestServer manifest{"1.3.0"};
};

TEST_F(NoticeTask, EnvelopesCarryTheNoticeOnlyOnceTheTaskHasEnded) {
  manifest.SetDelay(std::chrono::seconds(30));
  auto state = StartUpdateTask(env_, "1.2.0", manifest.URL());
  output::SetNoticeFunc(NewNoticeFunc(state));
  ASSERT_TRUE(manifest.WaitForRequests(1, std::chrono::seconds(10)));

  base::StringWriter before;
  ASSERT_FALSE(output::PrintJSON(before, base::Json{{"a", 1}}));
  EXPECT_EQ(before.str(), "{\n  \"ok\": true,\n  \"data\": {\n    \"a\": 1\n  }\n}\n");

  // The stalled request ends at the 5 s limit on the clock; then a fresh
  // request finds the newer version.
  ASSERT_TRUE(clock_->WaitForPending(1));
  clock_->Advance(std::chrono::seconds(5));
  state->Wait();
  EXPECT_FALSE(Notice(*state));

  manifest.SetDelay(std::chrono::milliseconds(0));
  state = StartUpdateTask(env_, "1.2.0", manifest.URL());
  output::SetNoticeFunc(NewNoticeFunc(state));
  state->Wait();
  base::StringWriter after;
  ASSERT_FALSE(output::PrintJSON(after, base::Json{{"a", 1}}));
  auto v = base::Json::parse(after.str());
  EXPECT_EQ(v["_notice"]["update"]["latest"], "1.3.0");
  EXPECT_EQ(v["_notice"]["update"]["current"], "1.2.0");
}

TEST_F(NoticeTask, SwitchedOffCheckEndsAtOnceWithoutARequest) {
  setVar("PLOVEX_CLI_NO_UPDATE_CHECK", "1");
  auto state = StartUpdateTask(env_, "1.2.0", manifest.URL());
  EXPECT_TRUE(state->Done());
  EXPECT_FALSE(Notice(*state));
  EXPECT_EQ(manifest.Requests(), 0);
}

}  // namespace
}  // namespace update

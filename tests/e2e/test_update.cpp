#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/harness.h"
#include "support/profile.h"
#include "fakes/manifest_fake.h"
#include "fakes/platform_fake.h"
#include "fakes/proxy_fake.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;

// The update check runs for real here: the variable that switches it off in
// every other test is removed, and the manifest comes from a local fake.
class UpdateNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.StartError());
    ASSERT_FALSE(manifest.StartError());
    testsupport::WriteProfile(dir.Path(), {.ServerUrl = server.BaseURL()});
  }
  RunResult run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    RunOptions o;
    o.ConfigDir = dir.Path();
    o.Env["PLOVEX_CLI_NO_UPDATE_CHECK"] = std::nullopt;
    o.Env["PLOVEX_CLI_TEST_ENV"] = base::MarshalJson(Json{{"releaseManifestURL", manifest.URL()}});
    o.Timeout = timeout;
    return RunCli(args, o);
  }
  // The platform answers only after the update check has written its cache,
  // so the command's output is written once the check has ended.
  fakes::Reply afterCheck(fakes::Reply r) {
    for (int i = 0; i < 500 && !std::filesystem::exists(dir.Join("update-check.json")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return r;
  }

  fakes::PlatformServer server;
  fakes::ManifestServer manifest{"1.3.0"};
  TempDir dir;
};

TEST_F(UpdateNotice, EnvelopesCarryTheNoticeOnceTheCheckHasEnded) {
  server.On(fakes::APIPath("/x"), [&](const fakes::PlatformRequest&) { return afterCheck(fakes::Success(Json{{"a", 1}})); });
  auto r = run({"api", "/x"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout,
            "{\n  \"ok\": true,\n  \"data\": {\n    \"a\": 1\n  },\n  \"meta\": {\n    \"requestId\": \"req-fake-1\"\n  },\n"
            "  \"_notice\": {\n    \"update\": {\n"
            "      \"current\": \"1.2.0\",\n      \"latest\": \"1.3.0\",\n"
            "      \"message\": \"plovex-cli 1.3.0 可用，当前 1.2.0，运行 npm update -g @plovex-open/cli 更新\"\n"
            "    }\n  }\n}\n");
  EXPECT_EQ(manifest.Requests(), 1);

  // Error envelopes carry it too; table output never does. The second run
  // answers from the cache without asking the release store.
  std::filesystem::remove(dir.Join("update-check.json"));
  server.On(fakes::APIPath("/x"), [&](const fakes::PlatformRequest&) {
    return afterCheck(fakes::BusinessRefusal(1001, "refused"));
  });
  r = run({"api", "/x"});
  EXPECT_EQ(r.ExitCode, 5);
  auto err = Json::parse(r.Stderr);
  EXPECT_EQ(err["_notice"]["update"]["latest"], "1.3.0") << r.Stderr;

  server.On(fakes::APIPath("/x"), [&](const fakes::PlatformRequest&) {
    return afterCheck(fakes::Success(Json::array({Json{{"a", 1}}})));
  });
  r = run({"api", "/x", "--page-all", "--format", "table"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout.find("1.3.0"), std::string::npos) << r.Stdout;
  EXPECT_EQ(manifest.Requests(), 2);
}

// Behind a proxy the environment names, the release store is reached through
// it as the portal is (the platform on loopback is reached directly).
TEST_F(UpdateNotice, ManifestIsFetchedThroughTheEnvironmentsProxy) {
  fakes::ProxyFake proxy{[](const fakes::HttpRequest&) {
    return fakes::HttpResponse{.body = fakes::ManifestServer::Body("1.4.0")};
  }};
  ASSERT_FALSE(proxy.StartError());
  server.On(fakes::APIPath("/x"), [&](const fakes::PlatformRequest&) { return afterCheck(fakes::Success(Json{{"a", 1}})); });
  RunOptions o;
  o.ConfigDir = dir.Path();
  o.Env["PLOVEX_CLI_NO_UPDATE_CHECK"] = std::nullopt;
  o.Env["HTTP_PROXY"] = proxy.URL();
  for (const char* name : {"NO_PROXY", "no_proxy", "http_proxy"}) o.Env[name] = std::nullopt;
  o.Env["PLOVEX_CLI_TEST_ENV"] =
      base::MarshalJson(Json{{"releaseManifestURL", "http://releases.example/plovex-cli/latest.json"}});
  auto r = RunCli({"api", "/x"}, o);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"http://releases.example/plovex-cli/latest.json"});
  auto out = Json::parse(r.Stdout);
  EXPECT_EQ(out["_notice"]["update"]["latest"], "1.4.0") << r.Stdout;
}

TEST_F(UpdateNotice, CommandEndsWithoutWaitingForAStalledManifest) {
  manifest.SetDelay(std::chrono::seconds(60));
  server.Respond(fakes::APIPath("/x"), fakes::Success(Json{{"a", 1}}));
  for (int i = 0; i < 3; ++i) {
    // The fetch limit is 5 s: a process that waited for the check would be killed here.
    auto r = run({"api", "/x"}, std::chrono::seconds(4));
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"a\": 1\n  },\n  \"meta\": {\n    \"requestId\": \"req-fake-1\"\n  }\n}\n");
    EXPECT_EQ(r.Stderr, "");
  }
  auto v = run({"--version"}, std::chrono::seconds(4));
  EXPECT_EQ(v.ExitCode, 0);
  EXPECT_EQ(v.Stdout, "plovex-cli version 1.2.0\n");
  EXPECT_GE(manifest.Requests(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.Join("update-check.json")));
}

}  // namespace
}  // namespace e2e

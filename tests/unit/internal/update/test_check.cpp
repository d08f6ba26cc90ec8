#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fakes/manifest_fake.h"
#include "internal/text/format.h"
#include "internal/text/rfc3339.h"
#include "internal/update/check.h"
#include "support/temp_config.h"

namespace update {
namespace {

TEST(Versions, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.0", "v1.10.0", -1},         // numbers, not text; one leading v ignored
      {"1.2", "1.2.0", 0},              // missing parts are 0
      {"1.2.0", "1.2.0-beta.1", 1},     // a release is newer than its prerelease
      {"1.2.0-beta.1", "1.2.0", -1},
      {"1.2.0-beta.2", "1.2.0-beta.10", 1},  // prerelease texts compare byte-wise
      {"1.2.3.9", "1.2.3", 0},          // parts beyond the third are ignored
      {"1.2.3rc", "1.2.3", 0},          // only leading digits of a part count
      {"1.x.0", "1.0.0", 0},            // a part without digits is 0
      {"2.0.0", "1.99.99", 1},
      {"v1.0.0-a", "1.0.0-a", 0},
      {"", "0.0.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(Versions, ReleaseChannels) {
  EXPECT_TRUE(IsPrerelease("1.2.0-beta.1"));
  EXPECT_TRUE(IsPrerelease("v1.2.0-rc"));
  EXPECT_FALSE(IsPrerelease("1.2.0"));
  EXPECT_FALSE(IsPrerelease("v1.2.0"));
  EXPECT_TRUE(sameReleaseChannel("1.2.0", "1.3.0"));
  EXPECT_TRUE(sameReleaseChannel("1.2.0-a", "1.3.0-b"));
  EXPECT_FALSE(sameReleaseChannel("1.2.0", "1.3.0-beta.1"));
  EXPECT_FALSE(sameReleaseChannel("", "1.3.0"));
  EXPECT_FALSE(sameReleaseChannel("1.2.0", ""));
  EXPECT_EQ((Result{"1.2.0", "1.3.0"}.InstallHint()), "npm update -g @plovex-open/cli");
  EXPECT_EQ((Result{"1.2.0-beta.1", "1.2.0-beta.2"}.InstallHint()), "npm i -g @plovex-open/cli@beta");
}

// The packaged binary is the file dpkg lists for the package, also when it is
// reached through a linked folder (/bin → /usr/bin); anything else, or no
// list at all, is an npm install.
TEST(InstallKind, DpkgListOfThePackageNamesTheRunningFile) {
  testsupport::TempDir tmp;
  namespace fs = std::filesystem;
  testsupport::WriteFile(tmp.Join("usr/bin/plovex-cli"), "");
  fs::create_directory_symlink(tmp.Join("usr/bin"), tmp.Join("bin"));
  testsupport::WriteFile(tmp.Join("other/plovex-cli"), "");
  const std::string info = tmp.Join("info");
  EXPECT_EQ(InstallKindOf(tmp.Join("usr/bin/plovex-cli"), info), InstallKind::Npm);  // no list
  testsupport::WriteFile(info + "/plovex-cli.list", "/.\n/usr\n" + tmp.Join("usr/bin") + "\n" +
                                                        tmp.Join("usr/bin/plovex-cli") + "\n/usr/share/man/man1/plovex-cli.1.gz\n");
  EXPECT_EQ(InstallKindOf(tmp.Join("usr/bin/plovex-cli"), info), InstallKind::Debian);
  EXPECT_EQ(InstallKindOf(tmp.Join("bin/plovex-cli"), info), InstallKind::Debian);
  EXPECT_EQ(InstallKindOf(tmp.Join("other/plovex-cli"), info), InstallKind::Npm);
  EXPECT_EQ(InstallKindOf("", info), InstallKind::Npm);
  EXPECT_EQ((Result{"1.2.0", "1.3.0", InstallKind::Debian}.InstallHint()),
            "sudo apt-get install --only-upgrade plovex-cli");
}

class CheckTest : public TempConfigDir {
 protected:
  void SetUp() override {
    TempConfigDir::SetUp();
    ASSERT_FALSE(manifest.StartError());
  }
  std::optional<Result> check(const std::string& current = "1.2.0") {
    return CheckForUpdate(*env_, current, manifest.URL());
  }
  std::string cacheFile() const { return path(kCacheFileName); }
  void writeCache(base::Clock::Duration age, const std::string& latest) {
    writeFile(kCacheFileName, base::Format(R"({"checked_at":"%s","latest":"%s"})",
                                           base::FormatRFC3339Local(clock_->Now() - age), latest));
  }

  fakes::ManifestServer manifest{"1.3.0"};
};

TEST_F(CheckTest, FetchesComparesAndCachesCompactly) {
  auto r = check();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->CurrentVersion, "1.2.0");
  EXPECT_EQ(r->LatestVersion, "1.3.0");
  EXPECT_EQ(manifest.Requests(), 1);

  std::string text = readFile(kCacheFileName);
  std::string stamp = base::FormatRFC3339Local(clock_->Now());
  EXPECT_EQ(text, R"({"checked_at":")" + stamp + R"(","latest":"1.3.0"})");
  EXPECT_EQ(modeOf(cacheFile()), 0600u);
  EXPECT_EQ(modeOf(dir_), 0700u);

  // Within the day the cache answers; the same version is not newer.
  EXPECT_TRUE(check());
  EXPECT_FALSE(check("1.3.0"));
  EXPECT_FALSE(check("v1.4.0"));
  EXPECT_EQ(manifest.Requests(), 1);
}

TEST_F(CheckTest, SwitchedOffOrDevelopmentBuildTouchesNothing) {
  struct Case {
    std::optional<std::string> var;
    std::string version;
    bool checks;
  } cases[] = {
      {"1", "1.2.0", false},
      {std::nullopt, "DEV", false},
      {std::nullopt, "", false},
      {"true", "1.2.0", true},  // only "1" switches the check off
      {"0", "1.2.0", true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_);
    if (c.var) setVar("PLOVEX_CLI_NO_UPDATE_CHECK", *c.var);
    int before = manifest.Requests();
    auto r = check(c.version);
    EXPECT_EQ(manifest.Requests() - before, c.checks ? 1 : 0) << c.version;
    EXPECT_EQ(std::filesystem::exists(dir_), c.checks) << c.version;
    EXPECT_EQ(r.has_value(), c.checks) << c.version;
    vars_.erase("PLOVEX_CLI_NO_UPDATE_CHECK");
    setVar("HOME", vars_["HOME"]);
  }
}

TEST_F(CheckTest, CacheAgeDecidesBetweenCacheAndRequest) {
  writeCache(std::chrono::hours(23), "1.3.0");
  manifest.SetVersion("1.4.0");
  auto r = check();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->LatestVersion, "1.3.0");
  EXPECT_EQ(manifest.Requests(), 0);

  writeCache(std::chrono::hours(25), "1.3.0");
  r = check();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->LatestVersion, "1.4.0");
  EXPECT_EQ(manifest.Requests(), 1);
  // A fresh cache that says the running version is current answers "nothing".
  writeCache(std::chrono::hours(1), "1.2.0");
  EXPECT_FALSE(check());
  EXPECT_EQ(manifest.Requests(), 1);
}

TEST_F(CheckTest, OtherChannelIsCachedEmptyAndFetchedAgain) {
  manifest.SetVersion("1.3.0-beta.1");
  EXPECT_FALSE(check("1.2.0"));
  EXPECT_NE(readFile(kCacheFileName).find(R"("latest":"")"), std::string::npos);
  EXPECT_FALSE(check("1.2.0"));
  EXPECT_EQ(manifest.Requests(), 2);

  // A prerelease build follows the prerelease channel.
  auto r = check("1.2.0-beta.1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->LatestVersion, "1.3.0-beta.1");
}

TEST_F(CheckTest, BlanksAroundTheManifestVersionAreIgnored) {
  manifest.SetReply(200, R"({"version":"  1.3.1\n"})");
  auto r = check();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->LatestVersion, "1.3.1");
}

TEST_F(CheckTest, UnusableCacheLeadsToARequest) {
  const std::string cases[] = {
      "not json",
      R"({"checked_at":"yesterday","latest":"1.3.0"})",
      R"({"checked_at":12,"latest":"1.3.0"})",
      // A time ahead of the clock does not hold the cache fresh.
      base::Format(R"({"checked_at":"%s","latest":"1.3.0"})",
                   base::FormatRFC3339Local(clock_->Now() + std::chrono::hours(2))),
      R"({"checked_at":"2025-12-31T23:00:00Z","latest":""})",
  };
  int want = 0;
  for (const auto& text : cases) {
    writeFile(kCacheFileName, text);
    EXPECT_TRUE(check()) << text;
    EXPECT_EQ(manifest.Requests(), ++want) << text;
  }
}

TEST_F(CheckTest, BadManifestYieldsNothingAndKeepsTheCache) {
  std::string tooLong = R"({"version":"9.9.9","pad":")" + std::string(kMaxManifestBytes, 'x') + R"("})";
  struct Case {
    int status;
    std::string body;
  } cases[] = {
      {404, fakes::ManifestServer::Body("1.3.0")},
      {500, "oops"},
      {200, "<html>not json</html>"},
      {200, R"({"version":""})"},
      {200, R"({"download":{}})"},
      {200, R"({"version":1.3})"},
      {200, tooLong},  // only the first 64 KiB are read: cut JSON
  };
  const std::string old = R"({"checked_at":"2025-12-01T00:00:00Z","latest":"1.2.5"})";
  for (const auto& c : cases) {
    writeFile(kCacheFileName, old);
    manifest.SetReply(c.status, c.body);
    EXPECT_FALSE(check()) << c.status << " " << c.body.substr(0, 40);
    EXPECT_EQ(readFile(kCacheFileName), old) << c.status << " " << c.body.substr(0, 40);
  }
}

TEST_F(CheckTest, ManifestOfExactlyTheLimitIsRead) {
  std::string head = R"({"version":"1.3.0"})";
  manifest.SetReply(200, head + std::string(kMaxManifestBytes - head.size(), ' '));
  EXPECT_TRUE(check());
  manifest.SetReply(200, head + std::string(kMaxManifestBytes - head.size() + 1, ' '));
  // 64 KiB + 1: the extra byte is never read, and what was read is whole JSON.
  std::filesystem::remove(cacheFile());
  EXPECT_TRUE(check());
}

TEST_F(CheckTest, NoAddressOrNoServerYieldsNothing) {
  EXPECT_FALSE(CheckForUpdate(*env_, "1.2.0", ""));
  auto info = fetchLatest(*env_, "");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "no check URL configured");
  EXPECT_FALSE(CheckForUpdate(*env_, "1.2.0", base::Format("http://127.0.0.1:%d/x", fakes::FreePort())));
  EXPECT_FALSE(std::filesystem::exists(cacheFile()));
}

TEST_F(CheckTest, FetchErrorsAreWorded) {
  manifest.SetReply(404, "gone");
  EXPECT_EQ(fetchLatest(*env_, manifest.URL()).error().message(), "HTTP 404");
  manifest.SetReply(200, R"({"version":""})");
  EXPECT_EQ(fetchLatest(*env_, manifest.URL()).error().message(), "empty version in response");
  manifest.SetReply(200, R"({"version":"2.0.0","download":{"darwin-arm64":"u"}})");
  auto info = fetchLatest(*env_, manifest.URL());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Download.at("darwin-arm64"), "u");
}

TEST_F(CheckTest, StalledManifestIsGivenUpAfterFiveSecondsOnTheClock) {
  manifest.SetDelay(std::chrono::seconds(60));
  std::optional<Result> r = Result{};
  std::atomic<bool> finished{false};
  std::thread t([&] {
    r = check();
    finished = true;
  });
  ASSERT_TRUE(manifest.WaitForRequests(1, std::chrono::seconds(10)));
  ASSERT_TRUE(clock_->WaitForPending(1));
  clock_->Advance(std::chrono::milliseconds(4999));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(finished.load());  // still waiting
  clock_->Advance(std::chrono::milliseconds(1));
  t.join();
  EXPECT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(cacheFile()));
}

}  // namespace
}  // namespace update

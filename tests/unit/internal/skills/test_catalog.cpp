// The store's base URL, the version URLs and the release manifest fetched
// from the loopback store fake.
#include <gtest/gtest.h>

#include "fakes/skills_store_fake.h"
#include "internal/net/http.h"
#include "internal/skills/catalog.h"

namespace skills {
namespace {

// Checks how the store's base URL is chosen and trimmed, how version URLs are built on it, and how
// the manifest is read and written back. The URL tests need no server, while the fetch tests start
// a store fake for each test and swap its manifest reply to bring about each failure. Failures are
// matched by the start of their message, which tells the stages apart: fetching, reading, parsing,
// or a version that is empty.
TEST(Catalog, ResolveBaseURL) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string def, want;
  } cases[] = {
      {{{"PLOVEX_CLI_SKILLS_BASE_URL", "  http://store.test/skills//  "}}, "https://default", "http://store.test/skills"},
      {{{"PLOVEX_CLI_SKILLS_BASE_URL", " \t "}}, "https://default/base/", "https://default/base"},
      {{}, "https://default", "https://default"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    auto env = core::NewTestEnv(c.vars);
    EXPECT_EQ(ResolveBaseURL(*env, c.def), c.want) << c.def;
  }
  auto env = core::NewTestEnv();
  env->Addr.SkillsBaseURL = "https://build.default/plovex-cli/skills/";
  // Without a default argument the address held in the environment is used, trimmed in the same
  // way.
  EXPECT_EQ(ResolveBaseURL(*env), "https://build.default/plovex-cli/skills");
}

TEST(Catalog, VersionURLsIgnoreOneLeadingV) {
  EXPECT_EQ(ArchiveURL("http://s/b", "1.2.0"), "http://s/b/v1.2.0/plovex-skills-1.2.0.tar.gz");
  EXPECT_EQ(ArchiveURL("http://s/b", "v1.2.0"), "http://s/b/v1.2.0/plovex-skills-1.2.0.tar.gz");
  EXPECT_EQ(ChecksumsURL("http://s/b", "v1.2.0"), "http://s/b/v1.2.0/checksums.txt");
  // Only one v is taken off: "vv2" becomes "v2", and the path puts its own v in front again.
  EXPECT_EQ(ChecksumsURL("http://s/b", "vv2"), "http://s/b/vv2/checksums.txt");
}

class FetchLatestTest : public ::testing::Test {
 protected:
  // Start returns an error, so false means the server is up. A fatal failure in SetUp keeps the
  // test body from running.
  void SetUp() override { ASSERT_FALSE(store_.Start()); }
  base::Result<LatestInfo> fetch(const std::string& base) { return FetchLatest(client_, base); }
  fakes::SkillsStoreServer store_;
  base::http::Client client_{base::http::ClientOptions{.timeout = std::chrono::milliseconds(5000)}};
};

TEST_F(FetchLatestTest, ReadsTheManifest) {
  // The added slash must not double up in the request; the recorded path below is exactly
  // /latest.json.
  auto info = fetch(store_.BaseURL() + "/");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Version, "1.2.0");
  EXPECT_EQ(info->Skills, (std::vector<std::string>{"plovex-page", "plovex-staff", "plovex-store"}));
  EXPECT_EQ(info->Versions, (std::vector<std::string>{"1.0.0", "1.1.0", "1.2.0"}));
  EXPECT_EQ(info->Download, store_.BaseURL() + "/v1.2.0/plovex-skills-1.2.0.tar.gz");
  EXPECT_EQ(store_.Paths(), std::vector<std::string>{"/latest.json"});
}

TEST_F(FetchLatestTest, Failures) {
  std::string url = store_.BaseURL() + "/latest.json";
  // The text around the padding takes 28 bytes, so this manifest has 70,028 and passes the read
  // limit, which shows up as a parse error. The one that still fits, further down, has 65,028.
  std::string big = R"({"version":"9.9.9","pad":")" + std::string(70000, 'x') + R"("})";
  struct Case {
    fakes::HttpResponse reply;
    std::string wantPrefix;
  } cases[] = {
      {{.status = 404, .body = "nope"}, "fetch skills latest " + url + ": HTTP 404"},
      {{.body = R"({"published_at":"x"})"}, "empty version in skills latest " + url},
      {{.body = "null"}, "empty version in skills latest " + url},
      {{.body = "<html>"}, "parse skills latest " + url + ": "},
      {{.body = R"({"version":7})"}, "parse skills latest " + url + ": "},
      {{.body = big}, "parse skills latest " + url + ": "},
      {{.dropConnection = true}, "fetch skills latest " + url + ": "},
      {{.body = R"({"version":"1.0.0"})", .cutBodyAfter = 5}, "read skills latest " + url + ": "},
  };
  for (const Case& c : cases) {
    store_.SetOverride("/latest.json", c.reply);
    auto info = fetch(store_.BaseURL());
    ASSERT_FALSE(info) << c.wantPrefix;
    // A missing version and a bare null both end as an empty version, while a number in its place
    // is a parse error. A dropped connection fails the fetch, but a body cut after 5 bytes fails
    // the read, since the reply had already begun.
    EXPECT_TRUE(info.error().message().starts_with(c.wantPrefix)) << info.error().message();
  }
  // A manifest just under the limit still decodes.
  std::string fits = R"({"version":"9.9.9","pad":")" + std::string(65000, 'x') + R"("})";
  store_.SetLatestJSON(fits);
  auto info = fetch(store_.BaseURL());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->Version, "9.9.9");
}

TEST(Catalog, ManifestWrittenBackLeavesOutEmptyOptionalKeys) {
  LatestInfo bare{.Version = "1.0.0"};
  // Version and download are written even when empty; the other keys appear only when they hold
  // something.
  EXPECT_EQ(base::MarshalJson(LatestInfoToJson(bare), {.indent = 0}), R"({"version":"1.0.0","download":""})");
  LatestInfo full{.Version = "2", .PublishedAt = "p", .Download = "d", .Checksums = "c", .Skills = {"a"}, .Versions = {"1", "2"}};
  EXPECT_EQ(base::MarshalJson(LatestInfoToJson(full), {.indent = 0}),
            R"({"version":"2","published_at":"p","download":"d","checksums":"c","skills":["a"],"versions":["1","2"]})");
}

}  // namespace
}  // namespace skills

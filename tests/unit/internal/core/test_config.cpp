#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "internal/build/build_config.h"
#include "internal/core/config.h"
#include "support/temp_config.h"

namespace {

using core::CliConfig;
using core::MultiConfig;
using core::SecretInput;
using core::SecretRef;

constexpr const char* kRefusal =
    "value must be a string or {\"source\":\"keychain|encrypted\",\"id\":\"...\"} object";
constexpr const char* kNoFile = "未找到配置文件，请先执行 plovex-cli config init";
constexpr const char* kInvalid = "配置文件格式无效，请重新执行 plovex-cli config init";

class ConfigTest : public TempConfigDir {};

// ---- directory rule ----

TEST(ConfigDir, EnvironmentThenHomeThenRelativeWithWarning) {
  auto env = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", "/x/y"}, {"HOME", "/home/someone"}});
  EXPECT_EQ(core::GetConfigDir(*env), "/x/y");
  EXPECT_EQ(core::GetConfigPath(*env), "/x/y/config.json");

  env = core::NewTestEnv({{"PLOVEX_CLI_CONFIG_DIR", ""}, {"HOME", "/home/someone"}});  // empty is ignored
  EXPECT_EQ(core::GetConfigDir(*env), std::string("/home/someone/") + build::config::kConfigDirName);

  env = core::NewTestEnv({{"HOME", ""}});
  std::string warned;
  env->Warn = [&](const std::string& text) { warned += text; };
  EXPECT_EQ(core::GetConfigDir(*env), build::config::kConfigDirName);
  EXPECT_EQ(warned, "warning: unable to determine home directory: $HOME is not defined\n");
}

// ---- SecretInput ----

TEST(SecretInputJson, ReadsStringsNullAndValidReferences) {
  struct Case {
    const char* json;
    std::string plain;
    std::optional<SecretRef> ref;
  };
  const Case cases[] = {
      {R"("sk-123")", "sk-123", std::nullopt},
      {R"("")", "", std::nullopt},
      {"null", "", std::nullopt},
      {R"({"source":"keychain","id":"apikey:p"})", "", SecretRef{"keychain", "apikey:p"}},
      {R"({"source":"encrypted","id":"apikey:u1","extra":1})", "", SecretRef{"encrypted", "apikey:u1"}},
  };
  for (const auto& c : cases) {
    auto s = SecretInput::FromJson(base::Json::parse(c.json));
    ASSERT_TRUE(s.has_value()) << c.json;
    EXPECT_EQ(s->Plain, c.plain) << c.json;
    ASSERT_EQ(s->Ref.has_value(), c.ref.has_value()) << c.json;
    if (c.ref) {
      EXPECT_EQ(s->Ref->Source, c.ref->Source);
      EXPECT_EQ(s->Ref->ID, c.ref->ID);
      EXPECT_TRUE(s->IsSecretRef());
    }
  }
}

TEST(SecretInputJson, RefusesEverythingElseWithTheExactMessage) {
  for (const char* bad : {R"({"source":"keychain","id":""})", R"({"source":"keychain"})", R"({"source":"file","id":"x"})",
                          R"({"source":"Keychain","id":"x"})", R"({"source":7,"id":"x"})", R"({"source":"keychain","id":5})",
                          "{}", "42", "true", R"(["a"])"}) {
    auto s = SecretInput::FromJson(base::Json::parse(bad));
    ASSERT_FALSE(s.has_value()) << bad;
    EXPECT_EQ(s.error().message(), kRefusal) << bad;
  }
}

TEST(SecretInputJson, WritesReferenceAsTwoKeysAndPlainAsString) {
  SecretInput ref{"", SecretRef{"encrypted", "apikey:u<1>"}};
  EXPECT_EQ(base::MarshalJson(ref.ToJson(), {0, false}), R"({"source":"encrypted","id":"apikey:u<1>"})");
  EXPECT_EQ(base::MarshalJson(SecretInput{}.ToJson(), {0, false}), R"("")");
  EXPECT_TRUE(SecretInput{}.IsZero());
  EXPECT_FALSE(ref.IsZero());
}

// ---- file format ----

TEST_F(ConfigTest, SavesExactBytesWithModesAndReadsThemBack) {
  MultiConfig mc;
  mc.CurrentProfile = "work";
  CliConfig work;
  work.APIKey = SecretInput{"", SecretRef{"encrypted", "apikey:u1"}};
  work.CompanyId = SecretInput{"c<&>1", std::nullopt};
  work.IsBoss = true;
  work.ServerUrl = "https://s.example";
  work.DefaultTerminal = "T1";
  CliConfig alpha;
  alpha.UserId = SecretInput{"u2", std::nullopt};
  alpha.RelayURL = "https://r.example";
  alpha.OpenPlatformUrl = "https://o.example";
  mc.Profiles["work"] = work;
  mc.Profiles["alpha"] = alpha;

  ASSERT_FALSE(core::SaveMultiConfig(*env_, mc));
  const std::string expected =
      "{\n"
      "  \"currentProfile\": \"work\",\n"
      "  \"profiles\": {\n"
      "    \"alpha\": {\n"
      "      \"apiKey\": \"\",\n"
      "      \"companyId\": \"\",\n"
      "      \"userId\": \"u2\",\n"
      "      \"isBoss\": false,\n"
      "      \"openPlatformUrl\": \"https://o.example\",\n"
      "      \"relayUrl\": \"https://r.example\"\n"
      "    },\n"
      "    \"work\": {\n"
      "      \"apiKey\": {\n"
      "        \"source\": \"encrypted\",\n"
      "        \"id\": \"apikey:u1\"\n"
      "      },\n"
      "      \"companyId\": \"c\\u003c\\u0026\\u003e1\",\n"
      "      \"userId\": \"\",\n"
      "      \"isBoss\": true,\n"
      "      \"serverUrl\": \"https://s.example\",\n"
      "      \"defaultTerminal\": \"T1\"\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(readFile("config.json"), expected);
  EXPECT_EQ(modeOf(path("config.json")), 0600u);
  EXPECT_EQ(modeOf(dir_), 0700u);

  auto back = core::LoadMultiConfig(*env_);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->CurrentProfile, "work");
  ASSERT_EQ(back->Profiles.size(), 2u);
  const CliConfig& w = back->Profiles["work"];
  EXPECT_EQ(w.APIKey.Ref->ID, "apikey:u1");
  EXPECT_EQ(w.CompanyId.Plain, "c<&>1");
  EXPECT_TRUE(w.IsBoss);
  EXPECT_EQ(w.DefaultTerminal, "T1");
  // Saving what was read gives the same bytes.
  ASSERT_FALSE(core::SaveMultiConfig(*env_, *back));
  EXPECT_EQ(readFile("config.json"), expected);
}

TEST_F(ConfigTest, CreatesMissingParentsPrivately) {
  std::string nested = root_ + "/a/b/c";
  setVar("PLOVEX_CLI_CONFIG_DIR", nested);
  ASSERT_FALSE(core::SaveConfig(*env_, CliConfig{}));
  EXPECT_EQ(modeOf(root_ + "/a"), 0700u);
  EXPECT_EQ(modeOf(nested), 0700u);
  EXPECT_EQ(modeOf(nested + "/config.json"), 0600u);
}

TEST_F(ConfigTest, DirectoryThatCannotBeCreatedIsReported) {
  writeFile("blocker", "x");
  std::string under = path("blocker") + "/cfg";
  setVar("PLOVEX_CLI_CONFIG_DIR", under);
  auto err = core::SaveMultiConfig(*env_, MultiConfig{"default", {{"default", CliConfig{}}}});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("无法创建配置目录: mkdir ")) << err.message();
}

TEST_F(ConfigTest, LegacySingleProfileLoadsAsDefaultWithEndpointDefaults) {
  writeFile("config.json", R"({"apiKey":"k","companyId":"c","isBoss":true})");
  auto mc = core::LoadMultiConfig(*env_);
  ASSERT_TRUE(mc.has_value());
  EXPECT_EQ(mc->CurrentProfile, "default");
  ASSERT_EQ(mc->Profiles.size(), 1u);
  EXPECT_EQ(mc->Profiles["default"].APIKey.Plain, "k");

  auto cfg = core::LoadConfig(*env_);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->APIKey.Plain, "k");
  EXPECT_EQ(cfg->CompanyId.Plain, "c");
  EXPECT_TRUE(cfg->IsBoss);
  EXPECT_EQ(cfg->ServerUrl, build::config::kServerURL);
  EXPECT_EQ(cfg->OpenPlatformUrl, build::config::kOpenPlatformURL);
  EXPECT_EQ(cfg->RelayURL, build::config::kRelayURL);
  EXPECT_EQ(cfg->OpenAPIURL(), std::string(build::config::kServerURL) + "/openapi-router");
  EXPECT_EQ(cfg->PortalURL(), std::string(build::config::kServerURL) + "/rest/sop-portal");
  // Reading does not rewrite the legacy file.
  EXPECT_EQ(readFile("config.json"), R"({"apiKey":"k","companyId":"c","isBoss":true})");
}

TEST_F(ConfigTest, LoadConfigKeepsSetEndpoints) {
  writeFile("config.json",
            R"({"currentProfile":"p","profiles":{"p":{"serverUrl":"https://mine","openPlatformUrl":"https://op","relayUrl":"https://rl"}}})");
  auto cfg = core::LoadConfig(*env_);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->ServerUrl, "https://mine");
  EXPECT_EQ(cfg->OpenPlatformUrl, "https://op");
  EXPECT_EQ(cfg->RelayURL, "https://rl");
}

TEST_F(ConfigTest, MissingOrNullCurrentProfileNamesConfigInit) {
  for (const char* text : {R"({"currentProfile":"gone","profiles":{"other":{}}})",
                           R"({"currentProfile":"gone","profiles":{"gone":null,"other":{}}})"}) {
    writeFile("config.json", text);
    auto cfg = core::LoadConfig(*env_);
    ASSERT_FALSE(cfg.has_value()) << text;
    EXPECT_EQ(cfg.error().message(), "profile \"gone\" not found: run `plovex-cli config init`");
  }
}

TEST_F(ConfigTest, BadFilesAreReportedNotCrashed) {
  // A file that is no configuration fails as a whole; a profile with a field
  // of an unexpected type fails only where it is used, naming the field.
  auto profileInvalid = [](const std::string& name, const std::string& why) {
    return "配置文件中 profile \"" + name + "\" 无效（" + why + "），请重新执行 plovex-cli config init";
  };
  const std::string refusedKey = std::string("field \"apiKey\": ") + kRefusal;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    std::string want;
    bool fileLoads = false;  // LoadMultiConfig succeeds (only the profile fails)
  };
  const Case cases[] = {
      {"missing", nullptr, kNoFile},
      {"not json", "{not json", kInvalid},
      {"empty", "", kInvalid},
      {"array", "[1,2]", kInvalid},
      {"null", "null", kInvalid},
      {"profiles not object", R"({"profiles":[1]})", kInvalid},
      {"current not text", R"({"currentProfile":1,"profiles":{}})", kInvalid},
      {"isBoss text", R"({"apiKey":"k","isBoss":"yes"})", profileInvalid("default", "field \"isBoss\" has the wrong type"), true},
      {"secret number", R"({"currentProfile":"d","profiles":{"d":{"apiKey":12}}})", profileInvalid("d", refusedKey), true},
      {"secret bad source", R"({"currentProfile":"d","profiles":{"d":{"apiKey":{"source":"vault","id":"x"}}}})",
       profileInvalid("d", refusedKey), true},
      {"secret empty id", R"({"apiKey":{"source":"keychain","id":""}})", profileInvalid("default", refusedKey), true},
      {"profile not object", R"({"currentProfile":"d","profiles":{"d":"text"}})",
       profileInvalid("d", "profile is not an object"), true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path("config.json"));
    if (c.content) writeFile("config.json", c.content);
    auto mc = core::LoadMultiConfig(*env_);
    if (c.fileLoads) {
      ASSERT_TRUE(mc.has_value()) << c.name << ": " << mc.error().message();
    } else {
      ASSERT_FALSE(mc.has_value()) << c.name;
      EXPECT_EQ(mc.error().message(), c.want) << c.name;
    }
    auto cfg = core::LoadConfig(*env_);
    ASSERT_FALSE(cfg.has_value()) << c.name;
    EXPECT_EQ(cfg.error().message(), c.want) << c.name;
  }
}

// Saving keeps an invalid profile exactly as the file holds it.
TEST_F(ConfigTest, InvalidProfilesAreKeptThroughSaves) {
  writeFile("config.json", R"({"currentProfile":"ok","profiles":{"bad":{"apiKey":"kb","isBoss":"yes","extra":[1]},"ok":{"apiKey":"k"}}})");
  core::CliConfig next;
  next.APIKey.Plain = "k2";
  ASSERT_FALSE(core::SaveConfig(*env_, next));
  ASSERT_FALSE(core::RenameProfile(*env_, "bad", "bad2"));
  auto file = base::ParseJson(readFile("config.json"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)["profiles"]["bad2"], base::Json::parse(R"({"apiKey":"kb","isBoss":"yes","extra":[1]})"));
  EXPECT_EQ((*file)["profiles"]["ok"]["apiKey"], "k2");
  auto mc = core::LoadMultiConfig(*env_);
  ASSERT_TRUE(mc.has_value());
  EXPECT_EQ(mc->Profiles["bad2"].APIKey.Plain, "kb");  // what could be read, for clean-up of its secrets
}

TEST_F(ConfigTest, IllFormedUtf8ReadsAsReplacementCharacter) {
  // Hand-edited files: a raw 0xff, a lone surrogate escape, a cut sequence.
  writeFile("config.json", "{\"currentProfile\":\"p\",\"profiles\":{\"p\":{\"apiKey\":\"k\\ud83d\","
                           "\"companyId\":\"c\xff\",\"serverUrl\":\"https://h\xe4\xb8\"}}}");
  auto cfg = core::LoadConfig(*env_);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->APIKey.Plain, "k\xEF\xBF\xBD");
  EXPECT_EQ(cfg->CompanyId.Plain, "c\xEF\xBF\xBD");
  EXPECT_EQ(cfg->ServerUrl, "https://h\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ConfigTest, UnreadableFileIsAReadFailure) {
  std::filesystem::create_directories(path("config.json"));  // a directory in its place
  auto mc = core::LoadMultiConfig(*env_);
  ASSERT_FALSE(mc.has_value());
  EXPECT_EQ(mc.error().message(), "读取配置文件失败: read " + path("config.json") + ": is a directory");

  if (::geteuid() != 0) {
    std::filesystem::remove(path("config.json"));
    writeFile("config.json", "{}");
    ::chmod(path("config.json").c_str(), 0);
    mc = core::LoadMultiConfig(*env_);
    ASSERT_FALSE(mc.has_value());
    EXPECT_EQ(mc.error().message(), "读取配置文件失败: open " + path("config.json") + ": permission denied");
  }
}

TEST_F(ConfigTest, SaveConfigStoresUnderCurrentAndMovesAnUnreadableFileAside) {
  std::string warnings;
  env_->Warn = [&](const std::string& text) { warnings += text; };
  CliConfig cfg;
  cfg.APIKey = SecretInput{"k1", std::nullopt};
  ASSERT_FALSE(core::SaveConfig(*env_, cfg));  // no file yet
  auto mc = core::LoadMultiConfig(*env_);
  ASSERT_TRUE(mc.has_value());
  EXPECT_EQ(mc->CurrentProfile, "default");
  EXPECT_EQ(mc->Profiles["default"].APIKey.Plain, "k1");
  EXPECT_NE(readFile("config.json").find("\"userId\": \"\""), std::string::npos);
  EXPECT_EQ(warnings, "");

  // A file that cannot be read is kept under a dated name, never overwritten:
  // a second one in the same second gets a name of its own.
  auto aside = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with("config.json.unreadable-")) names.push_back(e.path());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const char* garbage : {"garbage one", "garbage two"}) {
    writeFile("config.json", garbage);
    cfg.APIKey.Plain = "k2";
    ASSERT_FALSE(core::SaveConfig(*env_, cfg));
    auto loaded = core::LoadConfig(*env_);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->APIKey.Plain, "k2");
  }
  auto names = aside();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(testsupport::ReadFile(names[0]), "garbage one");
  EXPECT_EQ(names[1], names[0] + "-2");
  EXPECT_EQ(testsupport::ReadFile(names[1]), "garbage two");
  EXPECT_EQ(warnings, std::string("⚠ 无法读取的配置文件已移至 ") + names[0] + "（" + kInvalid + "）\n" +
                          "⚠ 无法读取的配置文件已移至 " + names[1] + "（" + kInvalid + "）\n");

  // When it cannot be moved aside, nothing is written over it.
  std::filesystem::remove(path("config.json"));
  std::filesystem::create_directories(path("config.json/sub"));
  for (const auto& n : names) std::filesystem::remove(n);
  ::chmod(dir_.c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_TRUE(core::SaveConfig(*env_, cfg).message().starts_with("move unreadable configuration aside: rename "));
  }
  ::chmod(dir_.c_str(), 0700);

  // An existing multi-profile file keeps its other profiles.
  std::filesystem::remove_all(path("config.json"));
  writeFile("config.json", R"({"currentProfile":"b","profiles":{"a":{"apiKey":"ka"},"b":{}}})");
  cfg.APIKey.Plain = "kb";
  ASSERT_FALSE(core::SaveConfig(*env_, cfg));
  mc = core::LoadMultiConfig(*env_);
  ASSERT_TRUE(mc.has_value());
  EXPECT_EQ(mc->Profiles["a"].APIKey.Plain, "ka");
  EXPECT_EQ(mc->Profiles["b"].APIKey.Plain, "kb");
}

TEST_F(ConfigTest, ProfileOperations) {
  writeFile("config.json", R"({"currentProfile":"a","profiles":{"a":{"apiKey":"ka"},"b":{"apiKey":"kb"}}})");

  EXPECT_EQ(core::SwitchProfile(*env_, "zz").message(), "profile \"zz\" not found");
  ASSERT_FALSE(core::SwitchProfile(*env_, "b"));
  auto list = core::ListProfiles(*env_);
  ASSERT_TRUE(list.has_value());
  auto names = list->first;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list->second, "b");

  // Renaming onto an existing name (or itself) fails and changes nothing.
  std::string before = readFile("config.json");
  EXPECT_EQ(core::RenameProfile(*env_, "a", "b").message(), "profile \"b\" already exists");
  EXPECT_EQ(core::RenameProfile(*env_, "a", "a").message(), "profile \"a\" already exists");
  EXPECT_EQ(core::RenameProfile(*env_, "nope", "c").message(), "profile \"nope\" not found");
  EXPECT_EQ(readFile("config.json"), before);

  // Renaming the current profile moves "current" along.
  ASSERT_FALSE(core::RenameProfile(*env_, "b", "c"));
  auto cfg = core::LoadConfig(*env_);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->APIKey.Plain, "kb");
  EXPECT_EQ(core::ListProfiles(*env_)->second, "c");

  // Renaming another profile leaves the current one.
  ASSERT_FALSE(core::RenameProfile(*env_, "a", "d"));
  EXPECT_EQ(core::ListProfiles(*env_)->second, "c");

  // Removing the current one picks a remaining profile; the last one stays.
  EXPECT_EQ(core::RemoveProfile(*env_, "x").message(), "profile \"x\" not found");
  ASSERT_FALSE(core::RemoveProfile(*env_, "c"));
  list = core::ListProfiles(*env_);
  EXPECT_EQ(list->first, (std::vector<std::string>{"d"}));
  EXPECT_EQ(list->second, "d");
  EXPECT_EQ(core::RemoveProfile(*env_, "d").message(), "cannot remove the only profile");

  std::filesystem::remove(path("config.json"));
  for (auto err : {core::SwitchProfile(*env_, "d"), core::RenameProfile(*env_, "d", "e"), core::RemoveProfile(*env_, "d")}) {
    EXPECT_EQ(err.message(), kNoFile);
  }
  EXPECT_EQ(core::ListProfiles(*env_).error().message(), kNoFile);
}

}  // namespace

#include <gtest/gtest.h>

#include "internal/cmdutil/apikey.h"
#include "internal/core/credentials.h"
#include "internal/keychain/keychain.h"
#include "internal/output/errors.h"
#include "support/temp_config.h"

namespace {

using core::CliConfig;
using core::SecretInput;
using core::SecretRef;

class ResolveAPIKeyTest : public TempConfigDir {
 protected:
  void SetUp() override {
    TempConfigDir::SetUp();
    kc = std::make_shared<keychain::MemoryKeychain>();
    f.Keychain = kc;
    f.Env = env_;
    f.Config = [this]() -> base::Result<std::shared_ptr<CliConfig>> {
      ++configCalls;
      if (configErr) return base::Fail(configErr);
      return std::make_shared<CliConfig>(cfg);
    };
  }
  void useEncrypted(const std::string& userId) {
    cfg.APIKey = SecretInput{"", SecretRef{"encrypted", "apikey:" + userId}};
    cfg.UserId = SecretInput{userId, std::nullopt};
  }
  static void expectAuth(const base::Result<std::string>& r, const std::string& msg) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), msg);
    const output::ExitError* ee = output::AsExitError(r.error());
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Code, 3);
    ASSERT_TRUE(ee->Detail.has_value());
    EXPECT_EQ(ee->Detail->Type, "auth");
    EXPECT_EQ(ee->Detail->Message, msg);
  }

  cmdutil::Factory f;
  std::shared_ptr<keychain::MemoryKeychain> kc;
  CliConfig cfg;
  base::Error configErr;
  int configCalls = 0;
};

TEST_F(ResolveAPIKeyTest, PlainAndKeychainKeys) {
  cfg.APIKey = SecretInput{"sk-plain", std::nullopt};
  EXPECT_EQ(*cmdutil::ResolveAPIKey(f), "sk-plain");

  ASSERT_FALSE(kc->Set("plovex-cli", "apikey:work", "sk-kc"));
  cfg.APIKey = SecretInput{"", SecretRef{"keychain", "apikey:work"}};
  EXPECT_EQ(*cmdutil::ResolveAPIKey(f), "sk-kc");

  cfg.APIKey = SecretInput{};
  auto r = cmdutil::ResolveAPIKey(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "apiKey 未配置，请先执行 plovex-cli config init");
  EXPECT_EQ(output::AsExitError(r.error()), nullptr);

  // The factory's ResolveSecret reads the factory keychain.
  ASSERT_FALSE(kc->Set("plovex-cli", "companyid:work", "c-42"));
  EXPECT_EQ(*cmdutil::ResolveSecret(f, "", SecretRef{"keychain", "companyid:work"}, "companyId"), "c-42");
  f.Keychain = nullptr;  // no keychain: the keychain advice, no crash
  EXPECT_TRUE(cmdutil::ResolveSecret(f, "", SecretRef{"keychain", "companyid:work"}, "companyId")
                  .error()
                  .message()
                  .starts_with("系统钥匙串中没有 companyId"));
}

TEST_F(ResolveAPIKeyTest, ConfigurationErrorComesBackUnchanged) {
  configErr = output::ErrValidation("broken profile");
  auto r = cmdutil::ResolveAPIKey(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(configErr));
  EXPECT_EQ(configCalls, 1);
}

TEST_F(ResolveAPIKeyTest, EncryptedKeyIsReadForTheTrimmedUserId) {
  ASSERT_FALSE(core::PutEncryptedAPIKey(*env_, "u1", "sk-sealed"));
  useEncrypted("u1");
  cfg.UserId.Plain = "  u1\t";
  EXPECT_EQ(*cmdutil::ResolveAPIKey(f), "sk-sealed");
}

TEST_F(ResolveAPIKeyTest, MissingUserIdIsAnAuthErrorWithoutReadingTheFile) {
  writeFile("credentials", "not json at all");
  for (SecretInput uid : {SecretInput{}, SecretInput{"   ", std::nullopt}, SecretInput{"", SecretRef{"keychain", "userid:p"}}}) {
    useEncrypted("u1");
    cfg.UserId = uid;
    expectAuth(cmdutil::ResolveAPIKey(f), "配置缺少 userId，请重新执行 plovex-cli config init");
  }
}

TEST_F(ResolveAPIKeyTest, UndecryptableEntryIsAnAuthError) {
  ASSERT_FALSE(core::PutEncryptedAPIKey(*env_, "u1", "sk-sealed"));
  // Another user's entry copied under u1's id cannot be opened.
  ASSERT_FALSE(core::PutEncryptedAPIKey(*env_, "u2", "sk-other"));
  std::string text = readFile("credentials");
  auto j = base::Json::parse(text);
  j["apikey:u1"] = j["apikey:u2"];
  writeFile("credentials", j.dump());
  useEncrypted("u1");
  auto r = cmdutil::ResolveAPIKey(f);
  expectAuth(r, "无法解密 API Key，请重新执行 plovex-cli config init");
  EXPECT_TRUE(r.error().Is(core::ErrCredentialDecrypt()));
  EXPECT_EQ(r.error().message().find("sk-"), std::string::npos);
}

TEST_F(ResolveAPIKeyTest, MissingEntryAndBadFileArePlainErrors) {
  ASSERT_FALSE(core::PutEncryptedAPIKey(*env_, "u2", "sk-other"));
  useEncrypted("u1");
  auto r = cmdutil::ResolveAPIKey(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "credential not found: apikey:u1");
  EXPECT_TRUE(r.error().Is(core::ErrCredentialNotFound()));
  EXPECT_EQ(output::AsExitError(r.error()), nullptr);

  writeFile("credentials", "[1]");
  r = cmdutil::ResolveAPIKey(f);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("parse credentials: "));
  EXPECT_EQ(output::AsExitError(r.error()), nullptr);
}

}  // namespace

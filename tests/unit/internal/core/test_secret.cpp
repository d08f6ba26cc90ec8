/*
 * Checks how a configured secret becomes its value: plain text is returned as it stands, a
 * keychain reference is looked up through a getter, and a failure gives an error that names the
 * field. The fixture puts an in-memory keychain behind the getter and notes the service and
 * account last asked for, so a test sees both the result and whether a lookup took place.
 */
#include <gtest/gtest.h>

#include "internal/core/secret.h"
#include "internal/keychain/keychain.h"

namespace {

using core::ResolveSecret;
using core::SecretRef;

// Expected alike for a missing item, an empty item, a locked keychain and a null getter. The text
// contains "apiKey", so tests that compare with it have to resolve that field.
constexpr const char* kKeychainMissing =
    "系统钥匙串中没有 apiKey（沙盒通常读不到钥匙串）。请在沙盒外执行命令，也可以重新初始化后使用：plovex-cli config init";

class ResolveSecretTest : public ::testing::Test {
 protected:
  // The lambda captures the fixture, so the getter must not outlive it. The arguments are noted
  // before the lookup and so are known even when it fails.
  core::KeychainGetter getter() {
    return [this](const std::string& s, const std::string& a) {
      lastService = s;
      lastAccount = a;
      return kc.Get(s, a);
    };
  }
  keychain::MemoryKeychain kc;
  std::string lastService, lastAccount;
};

TEST_F(ResolveSecretTest, PlainValuesAndKeychainReferences) {
  EXPECT_EQ(*ResolveSecret("sk-plain", std::nullopt, "apiKey", getter()), "sk-plain");
  EXPECT_TRUE(lastAccount.empty());  // a plain value never touches the keychain

  // Set returns an error that tests true on failure, so ASSERT_FALSE means the item was stored.
  ASSERT_FALSE(kc.Set("plovex-cli", "apikey:work", "sk-from-keychain"));
  auto v = ResolveSecret("", SecretRef{"keychain", "apikey:work"}, "apiKey", getter());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, "sk-from-keychain");
  EXPECT_EQ(lastService, "plovex-cli");
  EXPECT_EQ(lastAccount, "apikey:work");
}

TEST_F(ResolveSecretTest, FailuresNameTheFieldNeverTheValue) {
  // Stored with an empty value, so the "empty" case differs from "nope", which has no item; both
  // must read as missing.
  ASSERT_FALSE(kc.Set("plovex-cli", "empty", ""));
  struct Case {
    const char* name;
    std::optional<SecretRef> ref;
    std::string want;
  };
  // The unknown source contains a quote, and the message must show it escaped: vault"x is printed
  // as "vault\"x".
  const Case cases[] = {
      {"nothing configured", std::nullopt, "apiKey 未配置，请先执行 plovex-cli config init"},
      {"keychain item missing", SecretRef{"keychain", "nope"}, kKeychainMissing},
      {"keychain item empty", SecretRef{"keychain", "empty"}, kKeychainMissing},
      {"encrypted", SecretRef{"encrypted", "apikey:u"}, "apiKey 已加密存储，无法直接读取"},
      {"unknown source", SecretRef{"vault\"x", "id"}, "未知的密钥存储方式 \"vault\\\"x\"，请重新执行 plovex-cli config init"},
  };
  for (const auto& c : cases) {
    auto v = ResolveSecret("", c.ref, "apiKey", getter());
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_EQ(v.error().message(), c.want) << c.name;
  }
  // A keychain that cannot be read, or no keychain at all, gives the same advice.
  ASSERT_FALSE(kc.Set("plovex-cli", "k", "sk-hidden"));
  // The item exists but the lookup now fails. The exact comparison also proves that the stored
  // value does not leak into the message.
  kc.FailWith(base::Error::New("keychain: locked"));
  auto v = ResolveSecret("", SecretRef{"keychain", "k"}, "apiKey", getter());
  EXPECT_EQ(v.error().message(), kKeychainMissing);
  v = ResolveSecret("", SecretRef{"keychain", "k"}, "apiKey", nullptr);
  EXPECT_EQ(v.error().message(), kKeychainMissing);
  EXPECT_EQ(ResolveSecret("", std::nullopt, "companyId", nullptr).error().message(),
            "companyId 未配置，请先执行 plovex-cli config init");
  // Without a session bus the keychain is unreachable, not empty: the message
  // names the bus and what to do, not a sandbox.
  kc.FailWith(keychain::ErrNoSessionBus());
  v = ResolveSecret("", SecretRef{"keychain", "k"}, "companyId", getter());
  EXPECT_EQ(v.error().message(),
            "无法读取系统钥匙串中的 companyId：没有 D-Bus 会话总线（DBUS_SESSION_BUS_ADDRESS 未设置），连不上 Secret "
            "Service（如 gnome-keyring）。请在桌面登录会话中执行命令，或先用 dbus-run-session 启动会话总线并在其中运行 "
            "gnome-keyring-daemon --unlock，也可以重新初始化后使用：plovex-cli config init");
}

}  // namespace

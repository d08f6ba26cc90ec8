#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes/secret_service.h"
#include "internal/sys/process.h"
#include "internal/keychain/keychain.h"
#include "support/env_guard.h"

namespace {

TEST(MemoryKeychain, GetSetRemoveByServiceAndAccount) {
  keychain::MemoryKeychain kc;
  auto missing = kc.Get("plovex-cli", "apikey:p");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(keychain::ErrNotFound()));
  EXPECT_EQ(missing.error().message(), "keychain: item not found");

  ASSERT_FALSE(kc.Set("plovex-cli", "apikey:p", "v1"));
  ASSERT_FALSE(kc.Set("plovex-cli", "apikey:p", "v2"));  // replaces
  ASSERT_FALSE(kc.Set("other", "apikey:p", "o"));
  EXPECT_EQ(*kc.Get("plovex-cli", "apikey:p"), "v2");
  EXPECT_EQ(*kc.Get("other", "apikey:p"), "o");
  EXPECT_EQ(kc.Size(), 2u);

  ASSERT_FALSE(kc.Remove("plovex-cli", "apikey:p"));
  ASSERT_FALSE(kc.Delete("plovex-cli", "apikey:p"));  // missing is fine
  EXPECT_FALSE(kc.Get("plovex-cli", "apikey:p").has_value());

  kc.FailWith(base::Error::New("keychain: locked"));
  EXPECT_EQ(kc.Get("other", "apikey:p").error().message(), "keychain: locked");
  EXPECT_EQ(kc.Set("a", "b", "c").message(), "keychain: locked");
  kc.FailWith({});
  EXPECT_EQ(*kc.Get("other", "apikey:p"), "o");
}

using testsupport::EnvGuard;

#if !defined(__APPLE__)
TEST(SystemKeychain, WithoutSessionBusEveryCallNamesTheCause) {
  EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  EnvGuard run("XDG_RUNTIME_DIR", "/nonexistent-plovex-run");
  auto kc = keychain::NewSystemKeychain();
  const std::string want =
      "keychain: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set), so the Secret Service cannot be reached; "
      "run in a desktop session, or start a bus with dbus-run-session and unlock gnome-keyring-daemon in it";
  auto got = kc->Get("plovex-cli", "apikey:p");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), want);
  EXPECT_FALSE(got.error().Is(keychain::ErrNotFound()));
  EXPECT_EQ(kc->Set("plovex-cli", "apikey:p", "secret-value").message(), want);
  EXPECT_EQ(kc->Remove("plovex-cli", "apikey:p").message(), want);
}

// Makes the client library let go of its session bus connection, as a
// process that ends does: a bus that goes away under a live connection ends
// the process, and a later test may bring another bus.
void dropSecretServiceConnection() {
  if (void* lib = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD)) {
    if (auto disconnect = reinterpret_cast<void (*)()>(::dlsym(lib, "secret_service_disconnect"))) disconnect();
    ::dlclose(lib);
  }
}

// A session bus that starts no services on demand (no service directories),
// so no Secret Service comes up even where gnome-keyring is installed.
constexpr const char* kBareBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// A real session bus on which no Secret Service runs: calls fail with the
// bus's own reason instead of hanging or reporting a missing item.
TEST(SystemKeychain, SessionBusWithoutSecretServiceFailsWithItsReason) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  char tmpl[] = "/tmp/plovex-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string config = std::string(tmpl) + "/session.conf";
  std::ofstream(config) << kBareBusConfig;
  namespace proc = base::process;
  auto daemon = proc::Spawn({.argv = {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                      "--print-address=1"},
                             .out = proc::Stdio::Pipe(),
                             .err = proc::Stdio::Null()});
  ASSERT_TRUE(daemon.has_value()) << daemon.error().message();
  std::string address;
  char c;
  while (::read((*daemon)->StdoutFd(), &c, 1) == 1 && c != '\n') address += c;
  if (!address.empty()) {
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", address);
    auto kc = keychain::NewSystemKeychain();
    auto got = kc->Get("plovex-cli", "apikey:p");
    EXPECT_FALSE(got.has_value());
    if (!got.has_value()) {
      EXPECT_TRUE(got.error().message().starts_with("keychain: lookup: ")) << got.error().message();
      EXPECT_FALSE(got.error().Is(keychain::ErrNotFound()));
    }
    auto err = kc->Set("plovex-cli", "apikey:p", "secret-value");
    EXPECT_TRUE(err);
    EXPECT_TRUE(err.message().starts_with("keychain: store: ")) << err.message();
    EXPECT_EQ(err.message().find("secret-value"), std::string::npos);
    dropSecretServiceConnection();
  }
  (*daemon)->Kill(SIGTERM);
  (*daemon)->Wait();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  if (address.empty()) GTEST_SKIP() << "dbus-daemon did not start";
}

// The Secret Service keychain against a real gnome-keyring-daemon on a
// private session bus, one for the whole suite.
class RealKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fakes::SecretService::Installed()) return;
    service_ = new fakes::SecretService;
    startError_ = service_->Start();
  }
  static void TearDownTestSuite() {
    dropSecretServiceConnection();
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    if (!fakes::SecretService::Installed()) {
      // CI installs gnome-keyring and dbus: there the test must run.
      if (std::getenv("CI") != nullptr) FAIL() << "gnome-keyring-daemon or dbus-run-session is not installed";
      GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
    }
    ASSERT_FALSE(startError_) << startError_.message();
    bus_.emplace("DBUS_SESSION_BUS_ADDRESS", service_->BusAddress());
  }

  static inline fakes::SecretService* service_ = nullptr;
  static inline base::Error startError_;
  std::optional<EnvGuard> bus_;
  std::shared_ptr<keychain::KeychainAccess> kc = keychain::NewSystemKeychain();
};

TEST_F(RealKeyring, StoresReadsReplacesAndRemoves) {
  const std::vector<std::string> values = {
      "pk_live_0123456789abcdef",
      std::string(4096, 'k'),
      "含中文与空格的 值 \"引号\" 'single' $HOME `x`",
  };
  for (const std::string& v : values) {
    SCOPED_TRACE(v.substr(0, 40));
    ASSERT_FALSE(kc->Set("plovex-cli", "apikey:roundtrip", v));
    auto got = kc->Get("plovex-cli", "apikey:roundtrip");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, v);  // the last Set replaced the one before
  }
  ASSERT_FALSE(kc->Remove("plovex-cli", "apikey:roundtrip"));
  auto gone = kc->Get("plovex-cli", "apikey:roundtrip");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(keychain::ErrNotFound())) << gone.error().message();
  EXPECT_FALSE(kc->Remove("plovex-cli", "apikey:roundtrip"));  // removing a missing item succeeds
}

TEST_F(RealKeyring, OtherProfilesAndServicesAreLeftAlone) {
  ASSERT_FALSE(kc->Set("plovex-cli", "apikey:work", "key-work"));
  ASSERT_FALSE(kc->Set("plovex-cli", "apikey:home", "key-home"));
  ASSERT_FALSE(kc->Set("plovex-cli", "companyid:work", "10001"));
  ASSERT_FALSE(kc->Set("other-tool", "apikey:work", "key-other"));
  // A fresh client (as a new process has) finds what the first one stored.
  auto fresh = keychain::NewSystemKeychain();
  EXPECT_EQ(fresh->Get("plovex-cli", "apikey:work").value_or("?"), "key-work");

  ASSERT_FALSE(kc->Remove("plovex-cli", "apikey:work"));
  EXPECT_TRUE(kc->Get("plovex-cli", "apikey:work").error().Is(keychain::ErrNotFound()));
  EXPECT_EQ(kc->Get("plovex-cli", "apikey:home").value_or("?"), "key-home");
  EXPECT_EQ(kc->Get("plovex-cli", "companyid:work").value_or("?"), "10001");
  EXPECT_EQ(kc->Get("other-tool", "apikey:work").value_or("?"), "key-other");
  for (const char* account : {"apikey:home", "companyid:work"}) (void)kc->Remove("plovex-cli", account);
  (void)kc->Remove("other-tool", "apikey:work");
}

// Runs last in this suite: the keyring stays locked (unlocking needs a prompt,
// and no display is there to show one).
TEST_F(RealKeyring, LockedKeyringGivesNothingAwayAndDoesNotHang) {
  ASSERT_FALSE(kc->Set("plovex-cli", "apikey:locked", "secret-before-lock"));
  ASSERT_FALSE(service_->Lock());
  auto got = kc->Get("plovex-cli", "apikey:locked");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message().find("secret-before-lock"), std::string::npos);
  base::Error stored = kc->Set("plovex-cli", "apikey:locked", "secret-after-lock");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored.message().starts_with("keychain: store: ")) << stored.message();
  EXPECT_EQ(stored.message().find("secret-after-lock"), std::string::npos);
}
#endif

}  // namespace

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "internal/base/process.h"
#include "internal/keychain/keychain.h"
#include "support/env_guard.h"
#include "support/temp_config.h"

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
      "keychain: no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set), so the Secret Service cannot be reached";
  auto got = kc->Get("plovex-cli", "apikey:p");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), want);
  EXPECT_FALSE(got.error().Is(keychain::ErrNotFound()));
  EXPECT_EQ(kc->Set("plovex-cli", "apikey:p", "secret-value").message(), want);
  EXPECT_EQ(kc->Remove("plovex-cli", "apikey:p").message(), want);
}

// A real session bus on which no Secret Service runs: calls fail with the
// bus's own reason instead of hanging or reporting a missing item. The bus
// has no service directories, so an installed keyring is never started.
TEST(SystemKeychain, SessionBusWithoutSecretServiceFailsWithItsReason) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  testsupport::TempDir tmp;
  const std::string config = tmp.Join("bus.conf");
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << tmp.Path()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  namespace proc = base::process;
  auto daemon = proc::Spawn({.argv = {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                      "--print-address=1"},
                             .out = proc::Stdio::Pipe()});
  ASSERT_TRUE(daemon.has_value()) << daemon.error().message();
  std::string address;
  char c;
  while (::read((*daemon)->StdoutFd(), &c, 1) == 1 && c != '\n') address += c;
  if (address.empty()) {
    (*daemon)->Kill(SIGTERM);
    (*daemon)->Wait();
    GTEST_SKIP() << "dbus-daemon did not start";
  }
  {
    EnvGuard bus("DBUS_SESSION_BUS_ADDRESS", address);
    auto kc = keychain::NewSystemKeychain();
    auto got = kc->Get("plovex-cli", "apikey:p");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message().starts_with("keychain: lookup: ")) << got.error().message();
    EXPECT_FALSE(got.error().Is(keychain::ErrNotFound()));
    auto err = kc->Set("plovex-cli", "apikey:p", "secret-value");
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.message().starts_with("keychain: store: ")) << err.message();
    EXPECT_EQ(err.message().find("secret-value"), std::string::npos);
  }
  (*daemon)->Kill(SIGTERM);
  (*daemon)->Wait();
}
#endif

}  // namespace

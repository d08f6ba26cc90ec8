#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "internal/keychain/keychain.h"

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

class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

#if !defined(__APPLE__)
TEST(SystemKeychain, WithoutSessionBusEveryCallNamesTheCause) {
  EnvOverride bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  EnvOverride run("XDG_RUNTIME_DIR", "/nonexistent-plovex-run");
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
// bus's own reason instead of hanging or reporting a missing item.
TEST(SystemKeychain, SessionBusWithoutSecretServiceFailsWithItsReason) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string address;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(out[0]);
  if (address.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "dbus-daemon did not start";
  }
  {
    EnvOverride bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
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
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}
#endif

}  // namespace

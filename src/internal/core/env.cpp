/*
 * Builds the environment record for a real process or a test and answers lookups on it. SystemEnv
 * installs the variable reader first, because the home directory is read through it, and applies
 * the test overrides last so that they win. NewTestEnv fills the same record from a given map and
 * applies no overrides. The configuration directory is worked out anew on each call.
 */
#include "internal/core/env.h"

#include <unistd.h>

#include <cstdlib>

#include "internal/text/format.h"
#include "internal/json/json.h"
#include "internal/build/build_config.h"

namespace core {

namespace {

Endpoints buildEndpoints() {
  Endpoints e;
  e.ServerURL = build::config::kServerURL;
  e.OpenPlatformURL = build::config::kOpenPlatformURL;
  e.RelayURL = build::config::kRelayURL;
  e.BrokerURL = build::config::kBrokerURL;
  e.BridgeURL = kDefaultBridgeURL;
  e.LoginStateURL = kDefaultLoginStateURL;
  e.LoginOrigin = build::config::kLoginOrigin;
  e.ReleaseManifestURL = build::config::kReleaseManifestURL;
  e.SkillsBaseURL = build::config::kSkillsBaseURL;
  e.TelemetryURL = build::config::kTelemetryURL;
  return e;
}

// Gives "" when getcwd fails, for instance when the path does not fit the buffer or the directory
// was removed.
std::string workingDir() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

}  // namespace

std::string Env::Var(std::string_view name) const {
  // Calling an empty std::function would throw, so a record without a reader acts as if every
  // variable were unset.
  if (!Getenv) return "";
  return Getenv(name).value_or("");
}

std::string Env::ConfigDir() const {
  // Used exactly as given, perhaps with a trailing slash, which is why LockConfig checks for one.
  if (std::string dir = Var("PLOVEX_CLI_CONFIG_DIR"); !dir.empty()) return dir;
  if (Home.empty()) {
    if (Warn) Warn(base::Format("warning: unable to determine home directory: %v\n", "$HOME is not defined"));
    return build::config::kConfigDirName;
  }
  return Home + "/" + build::config::kConfigDirName;
}

void ApplyTestOverrides(Env& env, std::string_view json) {
  auto parsed = base::ParseJson(json);
  if (!parsed || !parsed->is_object()) return;
  const base::Json& v = *parsed;
  // A key that is absent or of another type leaves its field alone, but an empty string does
  // replace it.
  auto str = [&](const char* key, std::string& field) {
    if (auto it = v.find(key); it != v.end() && it->is_string()) field = it->get<std::string>();
  };
  str("serverURL", env.Addr.ServerURL);
  str("openPlatformURL", env.Addr.OpenPlatformURL);
  str("relayURL", env.Addr.RelayURL);
  str("brokerURL", env.Addr.BrokerURL);
  str("bridgeURL", env.Addr.BridgeURL);
  str("loginStateURL", env.Addr.LoginStateURL);
  str("loginOrigin", env.Addr.LoginOrigin);
  str("releaseManifestURL", env.Addr.ReleaseManifestURL);
  str("skillsBaseURL", env.Addr.SkillsBaseURL);
  str("telemetryURL", env.Addr.TelemetryURL);
  // Milliseconds as a span, saturating instead of overflowing.
  auto spanOf = [](double ms) {
    // About 9.22e12 ms. Below this bound ms * 1e6 fits a 64-bit count, whereas casting a larger
    // double would be undefined; 300 ms becomes 300,000,000 ns.
    constexpr double kMostMs = static_cast<double>(std::chrono::nanoseconds::max().count() / 1'000'000);
    if (ms >= kMostMs) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6));
  };
  if (auto it = v.find("httpTimeoutMs"); it != v.end() && it->is_number() && it->get<double>() > 0) {
    env.HttpTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(spanOf(it->get<double>()));
  }
  // Negative and fractional numbers are not unsigned, so they are ignored.
  if (auto it = v.find("maxResponseBytes"); it != v.end() && it->is_number_unsigned()) {
    env.MaxResponseBytes = it->get<std::uint64_t>();
  }
  auto ms = [&](const char* key, std::chrono::nanoseconds& field) {
    // Zero and negative values are skipped, leaving the field as it was.
    if (auto it = v.find(key); it != v.end() && it->is_number() && it->get<double>() > 0) {
      field = spanOf(it->get<double>());
    }
  };
  ms("daemonIdleTimeoutMs", env.Daemon.IdleTimeout);
  ms("daemonMaxDurationMs", env.Daemon.MaxDuration);
  ms("daemonReconnectMinMs", env.Daemon.ReconnectMin);
  ms("daemonReconnectMaxMs", env.Daemon.ReconnectMax);
  double scale = 1.0;
  double offset = 0;
  if (auto it = v.find("timeScale"); it != v.end() && it->is_number() && it->get<double>() > 0) {
    scale = it->get<double>();
  }
  if (auto it = v.find("clockOffsetSeconds"); it != v.end() && it->is_number()) offset = it->get<double>();
  // Both values are gathered first so that one clock carries them together; with neither changed,
  // the record keeps its clock.
  if (scale != 1.0 || offset != 0) {
    env.Clock = base::NewScaledClock(
        scale, std::chrono::duration_cast<base::Clock::Duration>(std::chrono::duration<double>(offset)));
  }
}

std::shared_ptr<Env> SystemEnv() {
  auto env = std::make_shared<Env>();
  env->Getenv = [](std::string_view name) -> std::optional<std::string> {
    // The view need not end in a null character, which getenv requires, so it is copied into a
    // string.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  env->Home = env->Var("HOME");
  env->WorkDir = workingDir();
  env->Addr = buildEndpoints();
  env->Clock = base::RealClock();
  // A failed or short write is ignored, as there is nowhere left to report it.
  env->Warn = [](const std::string& text) { [[maybe_unused]] auto n = ::write(2, text.data(), text.size()); };
  if (auto overrides = env->Getenv("PLOVEX_CLI_TEST_ENV"); overrides && !overrides->empty()) {
    ApplyTestOverrides(*env, *overrides);
  }
  return env;
}

std::shared_ptr<Env> NewTestEnv(std::map<std::string, std::string> vars, std::shared_ptr<base::Clock> clock) {
  auto env = std::make_shared<Env>();
  // Copies of the reader share this map, which stays alive after the function returns.
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  env->Getenv = [shared](std::string_view name) -> std::optional<std::string> {
    auto it = shared->find(std::string(name));
    if (it == shared->end()) return std::nullopt;
    return it->second;
  };
  env->Home = env->Var("HOME");
  // Taken from the given variables, not from getcwd, so the result does not depend on where the
  // test runs.
  env->WorkDir = env->Var("PWD");
  env->Addr = buildEndpoints();
  env->Clock = clock ? std::move(clock) : std::make_shared<base::FakeClock>();
  return env;
}

}  // namespace core

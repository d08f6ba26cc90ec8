// The environment record: everything that differs between a user's machine
// and a test. The configuration directory, home and working directories, the
// environment variables, every outside address, the HTTP request limit and
// the clock's pace all come from here; nothing else reads the process
// environment or the build's address constants.
//
// Production values come from the process environment and the build
// settings. Tests build the record themselves (unit tests) or give the built
// program one variable, PLOVEX_CLI_TEST_ENV (end-to-end tests): a JSON object
// whose keys replace the matching values, e.g.
//   {"bridgeURL": "http://127.0.0.1:40123", "loginStateURL": "...",
//    "telemetryURL": "...", "httpTimeoutMs": 300, "timeScale": 1000,
//    "clockOffsetSeconds": 90000}
// Keys: serverURL, openPlatformURL, relayURL, brokerURL, bridgeURL,
// loginStateURL, loginOrigin, releaseManifestURL, skillsBaseURL,
// telemetryURL, httpTimeoutMs, maxResponseBytes, daemonIdleTimeoutMs, daemonMaxDurationMs,
// daemonReconnectMinMs, daemonReconnectMaxMs, timeScale (the clock runs that many times
// faster: limits and polls shrink alike), clockOffsetSeconds (shifts the wall
// clock). Unknown keys are ignored; an unreadable value is ignored as a whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"

namespace core {

// Addresses of the outside services.
struct Endpoints {
  std::string ServerURL;           // open-platform API server (profile default)
  std::string OpenPlatformURL;     // open-platform web (profile default)
  std::string RelayURL;            // relay service (profile default)
  std::string BrokerURL;           // MQTT broker
  std::string BridgeURL;           // the desktop client's browser bridge
  std::string LoginStateURL;       // the desktop client's login-state service
  std::string LoginOrigin;         // Origin the login-state service accepts
  std::string ReleaseManifestURL;  // this program's release manifest
  std::string SkillsBaseURL;       // skills package store (build default)
  std::string TelemetryURL;        // usage collector; empty: no telemetry
};

// Fixed loopback addresses of the desktop client.
inline constexpr const char* kDefaultBridgeURL = "http://127.0.0.1:9481";
inline constexpr const char* kDefaultLoginStateURL = "http://127.0.0.1:9480";

// Limits of the daemon's runs and reconnects; zero keeps the daemon's defaults
// (60 s idle, 600 s per run, 1-30 s reconnect waits).
struct DaemonLimits {
  std::chrono::nanoseconds IdleTimeout{0};
  std::chrono::nanoseconds MaxDuration{0};
  std::chrono::nanoseconds ReconnectMin{0};
  std::chrono::nanoseconds ReconnectMax{0};
};

struct Env {
  // Reads an environment variable; nullopt when unset.
  std::function<std::optional<std::string>(std::string_view)> Getenv;
  // The user's home directory ("" when unknown).
  std::string Home;
  // The working directory ("" when unknown).
  std::string WorkDir;
  Endpoints Addr;
  DaemonLimits Daemon;
  // Limit of one request of the shared HTTP client.
  std::chrono::milliseconds HttpTimeout{30000};
  // Most body bytes one HTTP answer may bring; 0 keeps the build's limit.
  std::uint64_t MaxResponseBytes = 0;
  // The clock every limit, poll, back-off and cache age runs on.
  std::shared_ptr<base::Clock> Clock;
  // The process's command-line arguments without the program name (empty
  // when the record was not made for a command line).
  std::vector<std::string> Args;
  // Where warnings go (the factory points it at the error stream).
  std::function<void(const std::string&)> Warn;

  // Getenv(name), with unset read as "".
  std::string Var(std::string_view name) const;
  // PLOVEX_CLI_CONFIG_DIR when set and not empty, else Home + "/.plovex-cli"
  // (the build's directory name); when home is unknown, a warning on stderr
  // and the relative directory name.
  std::string ConfigDir() const;
};

// The record of this process: its environment, home, working directory, the
// build's addresses and the real clock, with PLOVEX_CLI_TEST_ENV applied.
std::shared_ptr<Env> SystemEnv();

// A record for tests: variables only from `vars` (nothing from the process),
// the build's addresses, the given clock (a fake one when null).
std::shared_ptr<Env> NewTestEnv(std::map<std::string, std::string> vars = {},
                                std::shared_ptr<base::Clock> clock = nullptr);

// Applies a PLOVEX_CLI_TEST_ENV text to a record (exposed for tests).
void ApplyTestOverrides(Env& env, std::string_view json);

}  // namespace core

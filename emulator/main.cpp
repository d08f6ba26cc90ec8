// plovex-emulator: the open platform (API router, company query and portal)
// on loopback, with a seeded in-memory company, for demos and end-to-end runs.
// With --bridge it also plays the desktop client's browser bridge on
// 127.0.0.1:9481 (seeded stores, tabs and page elements). With --relay it
// also runs the relay service over a real MQTT broker (its own mosquitto, or
// the one given with --broker), and the demo profile points at it.
// With --two-brokers the relay publishes on a second mosquitto of its own,
// joined to the daemons' broker by mosquitto's bridge.
// With --login-state it plays the desktop client's login-state service on
// 127.0.0.1:9480 (--login-state-port moves it), signed in as the demo Boss;
// with --terminals N also as N signed-in terminals EMU-FLEET-0001... under
// ".../terminals/<code>" (a daemon whose loginStateURL is that address
// attaches as that terminal). Sign-in requests stay pending
// for --sign-in-polls polls (or until their link is opened), then end as
// --sign-in-outcome says (approved with a fresh key, rejected, disabled,
// expired, key_expired).
//
// With --skills it also serves the skills release store on a free port (its
// base URL is printed).
//
// With --release VERSION it serves this program's release manifest naming
// VERSION as the latest release (on a free port; the address is printed).
//
// --bridge-port moves the bridge off its fixed port (0: a free one).
//
// --browser chromium (with --bridge) carries every bridge tool call out in a
// real headless Chromium instead of the in-memory model, through the browser
// backend in emulator/browser (or --browser-backend DIR); it also serves a
// small demo shop on loopback (its address is printed).
//
// With --hostile values|refusals|stalls (alone, or with --write-profile DIR)
// it plays every outside service as a hostile peer instead (emulator/hostile.h).
//
//   plovex-emulator [--port N] [--staff N] [--write-profile DIR] [--bridge] [--bridge-port N]
//                   [--browser chromium [--browser-backend DIR]] [--relay [--broker URL] [--two-brokers]]
//                   [--login-state] [--login-state-port N] [--terminals N] [--sign-in-polls N]
//                   [--sign-in-outcome X] [--skills] [--release VERSION]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge_keys.h"
#include "browser_bridge.h"
#include "fakes/bridge_fake.h"
#include "fakes/bridge_model.h"
#include "fakes/login_state_fake.h"
#include "fakes/manifest_fake.h"
#include "fakes/platform_fake.h"
#include "fakes/platform_model.h"
#include "fakes/skills_store_fake.h"
#include "hostile.h"
#include "internal/text/format.h"
#include "internal/json/json.h"
#include "internal/validate/atomicwrite.h"
#include "relay_path.h"

namespace {

struct Args {
  int port = 0;
  int staff = 300;
  std::string profileDir;
  bool bridge = false;
  bool relay = false;
  bool twoBrokers = false;
  int bridgePort = fakes::kBridgePort;
  bool loginState = false;
  int loginStatePort = fakes::kLoginStatePort;
  int terminals = 0;  // fleet terminals the login-state service plays
  int signInPolls = 1;
  std::string signInOutcome = "approved";
  bool skills = false;
  std::string broker;
  std::string release;  // latest version the release manifest names; "" = no manifest
  std::string browser;  // "chromium": the bridge drives a real browser
  std::string browserBackend = PLOVEX_BROWSER_BACKEND_DIR;
};

constexpr const char* kUsage =
    "usage: plovex-emulator [--port N] [--staff N] [--write-profile DIR] [--bridge] [--bridge-port N]\n"
    "                       [--browser chromium [--browser-backend DIR]] [--relay [--broker URL] [--two-brokers]]\n"
    "                       [--login-state] [--login-state-port N] [--terminals N] [--sign-in-polls N]\n"
    "                       [--sign-in-outcome X] [--skills] [--release VERSION]\n";

base::Result<Args> parseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--bridge" || arg == "--relay" || arg == "--login-state") {
      (arg == "--bridge" ? a.bridge : arg == "--relay" ? a.relay : a.loginState) = true;
      continue;
    }
    if (arg == "--skills" || arg == "--two-brokers") {
      (arg == "--skills" ? a.skills : a.twoBrokers) = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (arg != "--port" && arg != "--staff" && arg != "--write-profile" && arg != "--sign-in-polls" &&
        arg != "--sign-in-outcome" && arg != "--bridge-port" && arg != "--release" && arg != "--broker" &&
        arg != "--browser" && arg != "--browser-backend" && arg != "--login-state-port" && arg != "--terminals")
      return base::Fail(base::Errorf("unknown argument %q", arg));
    if (!hasValue) {
      if (i + 1 >= argc) return base::Fail(base::Errorf("%s needs a value", arg));
      value = argv[++i];
    }
    if (arg == "--port" || arg == "--bridge-port" || arg == "--login-state-port") {
      char* end = nullptr;
      long p = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != 0 || p < 0 || p > 65535) return base::Fail(base::Errorf("invalid port %q", value));
      (arg == "--port" ? a.port : arg == "--bridge-port" ? a.bridgePort : a.loginStatePort) = static_cast<int>(p);
    } else if (arg == "--terminals") {
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != 0 || n < 1 || n > 100000) {
        return base::Fail(base::Errorf("invalid terminal count %q", value));
      }
      a.terminals = static_cast<int>(n);
    } else if (arg == "--staff") {
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != 0 || n < 1 || n > 1000000) return base::Fail(base::Errorf("invalid staff count %q", value));
      a.staff = static_cast<int>(n);
    } else if (arg == "--sign-in-polls") {
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != 0 || n < 0 || n > 1000000) return base::Fail(base::Errorf("invalid poll count %q", value));
      a.signInPolls = static_cast<int>(n);
    } else if (arg == "--sign-in-outcome") {
      if (!fakes::IsSignInOutcome(value)) return base::Fail(base::Errorf("invalid sign-in outcome %q", value));
      a.signInOutcome = value;
    } else if (arg == "--release") {
      if (value.empty()) return base::Fail(base::Errorf("--release needs a version"));
      a.release = value;
    } else if (arg == "--broker") {
      a.broker = value;
    } else if (arg == "--browser") {
      if (value != "chromium") return base::Fail(base::Errorf("invalid browser %q (only chromium)", value));
      a.browser = value;
    } else if (arg == "--browser-backend") {
      a.browserBackend = value;
    } else {
      if (value.empty()) return base::Fail(base::Errorf("--write-profile needs a directory"));
      a.profileDir = value;
    }
  }
  if (!a.browser.empty() && !a.bridge) return base::Fail(base::Errorf("--browser needs --bridge"));
  return a;
}

// Writes DIR/config.json (mode 0600, DIR 0700) with the current profile "demo".
base::Error writeProfile(const std::string& dir, const fakes::PlatformModel::Options& o, const std::string& url,
                         const std::string& relayUrl) {
  if (base::Error e = base::MkdirAll(dir, 0700)) return e;
  base::OrderedJson profile = {{"apiKey", o.apiKey},
                               {"companyId", o.companyId},
                               {"userId", o.userId},
                               {"isBoss", true},
                               {"serverUrl", url}};
  if (!relayUrl.empty()) profile["relayUrl"] = relayUrl;
  base::OrderedJson cfg = {{"currentProfile", "demo"}, {"profiles", {{"demo", profile}}}};
  return validate::AtomicWrite(dir + "/config.json", base::MarshalJson(cfg, {.indent = 2, .escapeHTML = true}), 0600);
}

}  // namespace

int main(int argc, char** argv) {
  const bool hostile = argc > 1 && std::strcmp(argv[1], "--hostile") == 0;
  auto args = hostile ? base::Result<Args>(Args{}) : parseArgs(argc, argv);
  if (!args) {
    std::fprintf(stderr, "plovex-emulator: %s\n%s", args.error().message().c_str(), kUsage);
    return 2;
  }

  // Signals are taken synchronously below; block them before any thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  if (hostile) return emulator::RunHostile(argc, argv);

  fakes::PlatformModel::Options modelOptions;
  modelOptions.staffCount = args->staff;
  modelOptions.signInPolls = args->signInPolls;
  modelOptions.signInOutcome = args->signInOutcome;
  fakes::PlatformModel model(modelOptions);
  fakes::PlatformServer server(args->port);
  if (server.StartError()) {
    std::fprintf(stderr, "plovex-emulator: %s\n", server.StartError().message().c_str());
    return 1;
  }
  model.Install(server);
  server.KeepRequests(0);

  std::unique_ptr<emulator::RelayPath> relayPath;
  if (args->relay) {
    auto started = emulator::StartRelayPath(args->broker, model.options().apiKey, args->twoBrokers);
    if (!started) {
      std::fprintf(stderr, "plovex-emulator: relay: %s\n", started.error().message().c_str());
      return 1;
    }
    relayPath = std::move(*started);
  }

  if (!args->profileDir.empty()) {
    if (base::Error e = writeProfile(args->profileDir, model.options(), server.BaseURL(),
                                     relayPath ? relayPath->relay->BaseURL() : "")) {
      std::fprintf(stderr, "plovex-emulator: %s\n", e.message().c_str());
      return 1;
    }
  }

  // The bridge model accepts every key the portal accepts (the demo key and
  // keys issued by sign-ins).
  // With --browser the same keys reach a real browser instead.
  std::unique_ptr<fakes::BridgeModel> bridgeModel;
  std::unique_ptr<emulator::BrowserBridge> browser;
  std::unique_ptr<fakes::BridgeServer> bridge;
  if (args->bridge) {
    if (!args->browser.empty()) {
      auto started = emulator::BrowserBridge::Start({.backendDir = args->browserBackend});
      if (!started) {
        std::fprintf(stderr, "plovex-emulator: --browser %s: %s\n", args->browser.c_str(),
                     started.error().message().c_str());
        return 1;
      }
      browser = std::move(*started);
    } else {
      bridgeModel = std::make_unique<fakes::BridgeModel>(
          fakes::BridgeModel::Options{.apiKey = model.options().apiKey, .acceptKey = emulator::PortalKeyCheck(model)});
    }
    bridge = std::make_unique<fakes::BridgeServer>(args->bridgePort);
    if (bridge->StartError()) {
      std::fprintf(stderr, "plovex-emulator: bridge on port %d: %s\n", args->bridgePort,
                   bridge->StartError().message().c_str());
      return 1;
    }
    // Nothing reads the emulator's request records: keep none, so a long
    // session's memory does not grow with every call's body.
    bridge->KeepRequests(0);
    if (browser) {
      browser->Install(*bridge, emulator::PortalKeyCheck(model));
    } else {
      bridgeModel->Install(*bridge);
    }
  }

  std::unique_ptr<fakes::LoginStateServer> loginState;
  if (args->loginState) {
    loginState = fakes::StartEmulatorLoginState(model.options(), args->loginStatePort, args->terminals);
    if (loginState->StartError()) {
      std::fprintf(stderr, "plovex-emulator: login state on port %d: %s\n", args->loginStatePort,
                   loginState->StartError().message().c_str());
      return 1;
    }
  }

  std::unique_ptr<fakes::SkillsStoreServer> skillsStore;
  if (args->skills) {
    skillsStore = std::make_unique<fakes::SkillsStoreServer>();
    if (base::Error e = skillsStore->Start()) {
      std::fprintf(stderr, "plovex-emulator: skills store: %s\n", e.message().c_str());
      return 1;
    }
  }

  std::unique_ptr<fakes::ManifestServer> release;
  if (!args->release.empty()) {
    release = std::make_unique<fakes::ManifestServer>(args->release);
    if (release->StartError()) {
      std::fprintf(stderr, "plovex-emulator: release manifest: %s\n", release->StartError().message().c_str());
      return 1;
    }
  }

  std::printf("plovex-emulator listening on %s\n", server.BaseURL().c_str());
  if (skillsStore) std::printf("plovex-emulator skills store listening on %s\n", skillsStore->BaseURL().c_str());
  if (release) std::printf("plovex-emulator release manifest at %s\n", release->URL().c_str());
  if (bridge) std::printf("plovex-emulator bridge listening on %s\n", bridge->BaseURL().c_str());
  if (browser) std::printf("plovex-emulator shop (headless chromium) at %s\n", browser->ShopURL().c_str());
  if (relayPath) {
    std::printf("plovex-emulator broker listening on %s\n", relayPath->brokerURL.c_str());
    if (relayPath->relayBroker) {
      std::printf("plovex-emulator relay broker listening on %s (bridged to %s)\n", relayPath->relayBrokerURL.c_str(),
                  relayPath->brokerURL.c_str());
    }
    std::printf("plovex-emulator relay listening on %s\n", relayPath->relay->BaseURL().c_str());
  }
  if (loginState) std::printf("plovex-emulator login state listening on %s\n", loginState->BaseURL().c_str());
  if (loginState && args->terminals > 0) {
    std::printf("plovex-emulator %d terminals signed in at %s/terminals/%s ... %s\n", args->terminals,
                loginState->BaseURL().c_str(), fakes::FleetTerminal(1).c_str(),
                fakes::FleetTerminal(args->terminals).c_str());
  }
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  // Calls in flight end with the browser-closed answer first, so the bridge's
  // connections close at once and the whole stop takes well under 2 s.
  if (browser) browser->Stop();
  return 0;
}

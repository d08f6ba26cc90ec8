/*
 * Runs the emulator as a hostile peer in one of three modes. It reads the arguments, starts the
 * peer, optionally writes a profile pointing at it, prints the peer's addresses and then waits for
 * SIGINT or SIGTERM. The peer is a local object, so it lives until the function returns. Bad usage
 * returns 2, a failed start or profile write 1, and a signal 0.
 */
#include "hostile.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "fakes/hostile_peer.h"
#include "internal/json/json.h"
#include "internal/sys/file.h"
#include "internal/validate/atomicwrite.h"

namespace emulator {

// sigwait takes signals that are blocked, so SIGINT and SIGTERM must be blocked before this is
// called.
int RunHostile(int argc, char** argv) {
  std::string mode, profileDir;
  // Arguments are read in pairs, and a repeated option keeps its last value. A lone last argument
  // is not visited here; the parity test below refuses it, as `--hostile` alone makes argc 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--hostile") {
      mode = argv[i + 1];
    } else if (arg == "--write-profile") {
      profileDir = argv[i + 1];
    } else {
      std::fprintf(stderr, "plovex-emulator: --hostile takes only --write-profile DIR\n");
      return 2;
    }
  }
  if (argc % 2 == 0 || (mode != "values" && mode != "refusals" && mode != "stalls")) {
    std::fprintf(stderr, "usage: plovex-emulator --hostile values|refusals|stalls [--write-profile DIR]\n");
    return 2;
  }
  // The mode was checked above, so the last branch can only mean "stalls".
  fakes::HostilePeer peer(mode == "values"     ? fakes::HostileMode::Values
                          : mode == "refusals" ? fakes::HostileMode::Refusals
                                               : fakes::HostileMode::Stalls);
  if (peer.StartError()) {
    std::fprintf(stderr, "plovex-emulator: hostile peer: %s\n", peer.StartError().message().c_str());
    return 1;
  }
  // Written after the peer has started, because the profile holds its addresses.
  if (!profileDir.empty()) {
    base::OrderedJson profile = {{"apiKey", "hostile-demo-key"}, {"companyId", "10001"}, {"userId", "30001"},
                                 {"isBoss", true},               {"serverUrl", peer.PlatformURL()},
                                 {"relayUrl", peer.RelayURL()}};
    base::OrderedJson cfg = {{"currentProfile", "hostile"}, {"profiles", {{"hostile", profile}}}};
    base::Error e = base::MkdirAll(profileDir, 0700);
    // Skipped when the directory could not be made, so `e` keeps the first failure. Mode 0600
    // limits the file, which holds a key, to its owner.
    if (!e) e = validate::AtomicWrite(profileDir + "/config.json", base::MarshalJson(cfg, {.indent = 2, .escapeHTML = true}), 0600);
    if (e) {
      std::fprintf(stderr, "plovex-emulator: %s\n", e.message().c_str());
      return 1;
    }
  }
  base::Json env = {{"serverURL", peer.PlatformURL()},       {"openPlatformURL", peer.PlatformURL()},
                    {"relayURL", peer.RelayURL()},           {"bridgeURL", peer.BridgeURL()},
                    {"loginStateURL", peer.LoginStateURL()}, {"releaseManifestURL", peer.ManifestURL()},
                    {"skillsBaseURL", peer.StoreURL()},      {"telemetryURL", peer.TelemetryURL()}};
  std::printf("plovex-emulator hostile peer (%s) platform at %s\n", mode.c_str(), peer.PlatformURL().c_str());
  std::printf("plovex-emulator hostile bridge at %s\n", peer.BridgeURL().c_str());
  std::printf("plovex-emulator hostile login state at %s\n", peer.LoginStateURL().c_str());
  std::printf("plovex-emulator hostile relay at %s\n", peer.RelayURL().c_str());
  std::printf("plovex-emulator hostile store at %s\n", peer.StoreURL().c_str());
  // The single quotes keep a shell from interpreting the JSON's double quotes.
  std::printf("PLOVEX_CLI_TEST_ENV='%s'\n", base::MarshalJson(env, {.indent = 0}).c_str());
  // Output to a pipe is buffered, and the process now blocks; without the flush a reader would not
  // see the addresses until exit.
  std::fflush(stdout);

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}

}  // namespace emulator

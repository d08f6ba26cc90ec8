// plovex-emulator --hostile MODE: every outside service the program reaches
// over HTTP played by a hostile peer (tests/fakes/hostile_peer.h), to see by
// hand what the program shows when its peers turn against it. MODE is
// "values", "refusals" or "stalls". Prints each address and a
// PLOVEX_CLI_TEST_ENV value pointing the program at them; with
// --write-profile DIR also writes a profile "hostile" there.
#pragma once

namespace emulator {

// Runs until SIGINT or SIGTERM (which the caller has blocked); the process's
// exit status.
int RunHostile(int argc, char** argv);

}  // namespace emulator

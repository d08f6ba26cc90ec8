// The relay service of the emulator: each execute request is run right here
// by the plovex-cli beside the emulator (with relaying switched off), and its
// output comes back as the relay's event stream. It stands in for the relay,
// broker and daemon of a real terminal.
#pragma once

#include <memory>
#include <string>

#include "fakes/relay_fake.h"
#include "internal/base/error.h"

namespace emulator {

// Starts the relay on a free loopback port. `cli` is the program to run
// ("" for the plovex-cli next to this executable); `configDir`, when not
// empty, is the configuration directory the runs use.
base::Result<std::unique_ptr<fakes::RelayServer>> StartRelay(std::string cli, const std::string& configDir);

}  // namespace emulator

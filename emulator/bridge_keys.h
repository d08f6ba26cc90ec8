// Which keys the emulator's bridge accepts: every key the platform's portal
// accepts, so keys issued by a sign-in work on the bridge too.
#pragma once

#include <functional>
#include <string>

#include "fakes/platform_model.h"

namespace emulator {

// A check that asks the model's portal user query about the key.
std::function<bool(const std::string&)> PortalKeyCheck(fakes::PlatformModel& model);

}  // namespace emulator

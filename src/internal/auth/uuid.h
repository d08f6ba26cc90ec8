// Random request ids.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace auth {

// A version-4 UUID from the system's cryptographic random source, 36
// lower-case characters; "generate request ID: %w" when the source fails.
base::Result<std::string> NewRequestID();

}  // namespace auth

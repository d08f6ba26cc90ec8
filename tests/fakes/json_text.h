// The fakes' replies as the services send them: JSON on one line.
#pragma once

#include <string>

#include "internal/json/json.h"

namespace fakes {

inline std::string CompactJson(const base::OrderedJson& v) { return base::MarshalJson(v, {.indent = 0}); }

}  // namespace fakes

// RFC 3339 date-times: written in local time with its zone offset ("Z" for
// UTC), read back with any offset and optional fractional seconds.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/clock.h"
#include "internal/base/error.h"

namespace base {

// "2006-01-02T15:04:05+08:00" for `t` in the local zone ("...Z" when the
// local offset is zero). Whole seconds only.
std::string FormatRFC3339Local(Clock::TimePoint t);

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" ('t' and 'z' accepted as
// well). Fields out of range, a missing zone or trailing text are errors.
Result<Clock::TimePoint> ParseRFC3339(std::string_view s);

}  // namespace base

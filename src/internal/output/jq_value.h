// Moving values between our JSON and the jq engine's own values, without
// going through libjq's text parser and printer: both stop at 256 levels of
// nesting (the parser refuses deeper text, the printer cuts it short), while
// a payload we accept may nest up to base::kMaxJsonDepth levels.
#pragma once

#include <string>

extern "C" {  // jq.h of 1.6 has no C++ guard
#include <jq.h>
}

#include "internal/json/json.h"
#include "internal/json/jsondoc.h"

namespace output::jqvalue {

// The engine's value for v (numbers become doubles, as the engine holds
// them; ill-formed UTF-8 in texts becomes U+FFFD). An invalid jv when v nests
// deeper than maxDepth. Allocation failures go to the engine's out-of-memory
// handler. Keys and short texts met again are shared, not copied: a list of
// records holds each key text once.
jv FromJson(const base::Json& v, int maxDepth);
jv FromJson(const base::JsonRef& v, int maxDepth);

// Appends v (borrowed, not consumed) as compact JSON text: numbers in their
// shortest round-trip form, NaN as null and the infinities as the largest
// finite double, as the engine prints them. False when v nests deeper than
// maxDepth (out then holds a partial text).
bool AppendJson(std::string& out, jv v, int maxDepth);

}  // namespace output::jqvalue

// Repair of ill-formed UTF-8, the way a standard decoder reads it: each byte
// that does not start a well-formed sequence becomes U+FFFD, and so does each
// lone surrogate escape in JSON text ("\ud83d" without its low half).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// True when every byte of s belongs to a well-formed UTF-8 sequence.
bool IsValidUtf8(std::string_view s);

// The text with each ill-formed byte replaced by U+FFFD (as base::Utf8Decode
// reads it); a valid text comes back unchanged.
std::string ValidUtf8(std::string_view s);

// The JSON text with ill-formed UTF-8 bytes replaced by U+FFFD and lone
// surrogate escapes inside strings replaced by "\ufffd"; nullopt when the
// text holds neither, so callers can retry a strict parser only when a
// repair changed something.
std::optional<std::string> RepairJsonText(std::string_view text);

}  // namespace base

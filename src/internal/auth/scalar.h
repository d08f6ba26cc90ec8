// Ids that services send either as JSON numbers or as JSON strings, read as
// text without ever rounding them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/json/json.h"

namespace auth {

// A decoded id: a number literal kept exactly as written, or a string.
struct RawScalar {
  enum class Kind { Number, String };
  Kind kind = Kind::Number;
  std::string text;
};

// Decodes the raw JSON text of a field. Empty text gives no value. A JSON
// number, or a JSON string whose content is a number literal, gives a Number
// with the literal text; any other JSON string gives a String; JSON null
// gives an empty Number; anything else gives no value.
std::optional<RawScalar> decodeRawScalar(std::string_view raw);

// The text of a decoded id ("" for no value).
std::string jsonScalarString(const std::optional<RawScalar>& v);

// The text of a generically decoded JSON value: absent or null gives "", a
// string itself, an integer its decimal form, a double its shortest plain
// decimal form without exponent (whole numbers without a decimal point). Any
// other type fails with "unexpected JSON scalar type <type>".
base::Result<std::string> jsonScalarString(const base::Json* v);

// The value of `key` read by the scalar rule: the top-level field's text when
// it is non-empty, else (when `data` is an object) the same field inside it,
// else "". `top` is the reply object (decoded with number literals kept).
std::string firstRawScalar(const base::Json& top, const base::Json* data, const char* key);

// Decodes a reply keeping every number's literal text (integers stay exact,
// other numbers become their literal text as strings).
base::Result<base::Json> decodeKeepingLiterals(const std::string& body);

}  // namespace auth

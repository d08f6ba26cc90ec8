// Pieces the portal queries share.
#pragma once

#include <string>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/json/json.h"

namespace auth {

// POSTs `body` as JSON with the bearer key under a 10 s limit on `clock`.
base::Result<base::http::Response> postPortal(base::http::Transport& client, const base::Clock& clock,
                                              const std::string& url, const std::string& apiKey,
                                              const std::string& body);

// The member `key` of an object, or nullptr.
const base::Json* member(const base::Json& obj, const char* key);
// The string member `key` ("" when absent or not a string).
std::string stringMember(const base::Json& obj, const char* key);
// The nested "data" object of a reply, or nullptr when it is not an object.
const base::Json* dataObject(const base::Json& reply);
// The string `key` at the top level, or inside "data" when empty there.
std::string stringWithFallback(const base::Json& reply, const char* key);

}  // namespace auth

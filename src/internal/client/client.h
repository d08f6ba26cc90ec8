// The open-platform API client: bearer key, company id injected into every
// body, gateway and business refusals turned into typed errors, payload and
// count extraction, and paging of list endpoints.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/http.h"
#include "internal/base/io.h"
#include "internal/base/json.h"
#include "internal/core/config.h"
#include "internal/output/envelope.h"

namespace client {

// Reads a keychain item (service, account) → value.
using KeychainGetter = std::function<base::Result<std::string>(const std::string&, const std::string&)>;

struct APIClient {
  core::CliConfig Config;
  std::string APIKey;
  KeychainGetter KeychainGet;
  std::shared_ptr<base::http::Transport> HTTP;
  std::shared_ptr<base::Writer> ErrOut;
  std::optional<output::Meta> LastMeta;  // request id of the latest response
  std::shared_ptr<base::Clock> Clock;    // paces paging; the real clock when null

  // Sends one call. `method` empty means POST; `body` nullopt means no body
  // (and no company id). Boss permission is checked before anything is sent.
  base::Result<base::Json> Call(const base::Context& ctx, const std::string& method, const std::string& path,
                                std::optional<base::Json> body);

  // Sets body["companyId"] to the profile's resolved company id (a string),
  // replacing a caller's value; no-op without a body.
  base::Error injectPublicParams(std::optional<base::Json>& body) const;

  // Pages through a list endpoint with "page"/"limit" in the body (changed in
  // place). maxPages < 1 means no limit. Returns the records collected (an
  // absent list when none) and, on failure, the error with what was collected.
  struct PageResult {
    std::optional<base::Json> records;
    base::Error err;
  };
  PageResult PaginateByPage(const base::Context& ctx, const std::string& method, const std::string& path,
                            std::optional<base::Json> body, std::int64_t pageSize, std::int64_t maxPages,
                            base::Clock::Duration delay);
};

// The request id of a response: "request_id" when a non-empty string, else "requestId".
std::string ResponseRequestID(const base::Json& resp);

// Gateway code must be the string "0"; then a non-zero data.ret is a business refusal.
base::Error CheckPlovexResponse(const base::Json& resp);

// The business payload and the meta (request id, count) of a response.
std::pair<base::Json, std::optional<output::Meta>> ExtractBusinessDataWithMeta(const base::Json& resp);

// The business payload and the total count (0 when the response has none).
std::pair<base::Json, std::int64_t> ExtractBusinessData(const base::Json& resp);

}  // namespace client

// The open-platform API client: bearer key, company id injected into every
// body, gateway and business refusals turned into typed errors, payload and
// count extraction, and paging of list endpoints.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/sys/io.h"
#include "internal/json/json.h"
#include "internal/json/jsondoc.h"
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

  // Call for bulk replies: the reply is kept as a compact document and the
  // payload and meta are taken as ExtractBusinessDataWithMeta takes them.
  // Same requests, checks and errors as Call. `parser` may be shared by
  // several calls in a row (nullptr: a parser of its own).
  struct DocReply {
    std::unique_ptr<base::JsonDoc> doc;
    base::JsonRef payload;
    std::optional<output::Meta> meta;
  };
  base::Result<DocReply> CallDoc(const base::Context& ctx, const std::string& method, const std::string& path,
                                 std::optional<base::Json> body, base::JsonDocParser* parser = nullptr);

  // PaginateByPage keeping each page as its document: the records are the
  // elements of every page's list, in order, seen through Records().
  struct DocPages {
    std::vector<std::unique_ptr<base::JsonDoc>> docs;
    std::vector<base::JsonRef> lists;  // each kept page's payload list
    std::size_t count = 0;             // records collected
    base::Error err;
    // The collected records as one list (valid while this value lives; do not move it).
    base::JsonRef Records() const { return base::JsonRef::Concat(&lists); }
  };
  void PaginateDocs(const base::Context& ctx, const std::string& method, const std::string& path,
                    std::optional<base::Json> body, std::int64_t pageSize, std::int64_t maxPages,
                    base::Clock::Duration delay,
                    DocPages& out);

 private:
  // Checks, body encoding and the round trip shared by Call and CallDoc.
  base::Result<base::http::Response> send(const base::Context& ctx, const std::string& method,
                                          const std::string& path, std::optional<base::Json> body);
  // The steps after parsing shared by Call and CallDoc: LastMeta, the
  // gateway/business check, then the HTTP status.
  base::Error checkReply(const base::Json& resp, int status);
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

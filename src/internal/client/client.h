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

  // One call's reply, read into a compact document: the whole reply, the
  // business payload and the meta as ExtractBusinessDataWithMeta takes them.
  struct Reply {
    std::unique_ptr<base::JsonDoc> doc;
    base::JsonRef root;                // the reply (an object)
    base::JsonRef payload;             // "data"."data", else "data", else the reply
    std::optional<output::Meta> meta;  // request id and the reported count
    // The total the platform reports (0 when it reports none).
    std::int64_t Count() const { return meta ? meta->Count : 0; }
  };

  // Sends one call. `method` empty means POST; `body` nullopt means no body
  // (and no company id). Boss permission is checked before anything is sent.
  // `parser` may be shared by several calls in a row (nullptr: one of its own).
  base::Result<Reply> Call(const base::Context& ctx, const std::string& method, const std::string& path,
                           std::optional<base::Json> body, base::JsonDocParser* parser = nullptr);

  // Sets body["companyId"] to the profile's resolved company id (a string),
  // replacing a caller's value; no-op without a body.
  base::Error injectPublicParams(std::optional<base::Json>& body) const;

  // The records of every page, each page kept as its document.
  struct Pages {
    std::vector<std::unique_ptr<base::JsonDoc>> docs;
    std::vector<base::JsonRef> lists;  // each kept page's payload list
    std::size_t count = 0;             // records collected
    base::Error err;                   // the failure that ended paging, if any
    // The collected records as one list, or null when none was collected
    // (valid while this value lives at its place).
    base::JsonRef Records() const {
      return count == 0 ? base::JsonRef::Null() : base::JsonRef::Concat(&lists);
    }
  };

  // Pages through a list endpoint with "page"/"limit" in the body. maxPages
  // < 1 means no limit. Stops when the records collected reach the reported
  // count or a page brings none; stopping at maxPages while the platform
  // reports more says so on ErrOut. On failure `err` is set and the records
  // collected so far are kept.
  Pages PaginateByPage(const base::Context& ctx, const std::string& method, const std::string& path,
                       std::optional<base::Json> body, std::int64_t pageSize, std::int64_t maxPages,
                       base::Clock::Duration delay);

 private:
  // Checks, body encoding and the round trip; the answer's body is
  // collected in `text`.
  base::Result<int> send(const base::Context& ctx, const std::string& method, const std::string& path,
                         std::optional<base::Json> body, base::PaddedBuffer& text);
  // The steps after parsing: LastMeta, the gateway/business check, then the
  // HTTP status.
  base::Error checkReply(const base::Json& resp, int status);
};

// The checks and extraction below read a reply's skeleton: the reply as a
// tree without its business payload (see Call).

// The request id of a response: "request_id" when a non-empty string, else "requestId".
std::string ResponseRequestID(const base::Json& resp);

// Gateway code must be the string "0"; then a non-zero data.ret is a business refusal.
base::Error CheckPlovexResponse(const base::Json& resp);

// The business payload and the meta (request id, count) of a response.
std::pair<base::Json, std::optional<output::Meta>> ExtractBusinessDataWithMeta(const base::Json& resp);

// The business payload and the total count (0 when the response has none).
std::pair<base::Json, std::int64_t> ExtractBusinessData(const base::Json& resp);

}  // namespace client

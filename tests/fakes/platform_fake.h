// A loopback fake of the open platform (API router and portal) for tests:
// records every request and answers each path with a programmable responder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/tiny_http.h"
#include "internal/json/json.h"

namespace fakes {

// Prefix of every open-platform call.
inline constexpr const char* kRouterPrefix = "/openapi-router";
// Prefix of every portal query.
inline constexpr const char* kPortalPrefix = "/rest/sop-portal";

// "/openapi-router" + path.
std::string APIPath(const std::string& path);
// "/rest/sop-portal" + path.
std::string PortalPath(const std::string& path);

// One request the fake received.
struct PlatformRequest {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool jsonValid = false;  // the body parsed as JSON
  base::Json json;         // the parsed body (null when absent or invalid)

  // The header's value ("" when absent); case-insensitive name.
  std::string Header(const std::string& name) const;
  // The body member as text: a string as is, a number in its decimal form, "" otherwise.
  std::string BodyText(const std::string& key) const;
};

// What a responder answers.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
  bool dropConnection = false;  // close the connection without any answer
  std::optional<size_t> cutBodyAfter;  // headers, then only this much of the body, then close
};

using Responder = std::function<Reply(const PlatformRequest&)>;

// Success: {"code":"0","msg":"success","sub_code":"","sub_msg":"","request_id":...,
// "data":{"ret":0,"msg":"ok","data":payload[,"count":count]}}.
Reply Success(const base::Json& payload, std::optional<std::int64_t> count = std::nullopt,
              const std::string& requestId = "req-fake-1");
// A gateway refusal: "code" other than "0" with its message and detail, no business envelope.
Reply GatewayRefusal(const std::string& code, const std::string& msg, const std::string& subCode = "",
                     const std::string& subMsg = "", const std::string& requestId = "req-fake-1",
                     int status = 200);
// A business refusal: "code" "0" and "data" {"ret": ret, "msg": msg}.
Reply BusinessRefusal(std::int64_t ret, const std::string& msg, const std::string& requestId = "req-fake-1");
// An HTTP error status with a plain-text (not JSON) body.
Reply HttpError(int status, const std::string& text);
// Any body text as it is (truncated or invalid JSON, odd shapes).
Reply Raw(int status, const std::string& body, const std::string& contentType = "application/json");
// A success body cut off in the middle.
Reply TruncatedJson();
// `r` with its body broken off after `keep` bytes (the headers promise it all).
Reply CutBody(Reply r, size_t keep);
// `r`, answered after `delay`.
Reply Slow(Reply r, std::chrono::milliseconds delay);
// The answer to a path nobody registered: HTTP 404 with a gateway body, code "404".
Reply NotFoundReply(const std::string& path);

// The request as recorded by the fakes (body parsed when it is JSON).
PlatformRequest RecordRequest(const HttpRequest& req);
// The server's answer for a reply.
HttpResponse ToHttpResponse(const Reply& r);

// The paging rule of list endpoints: the slice of `records` selected by the
// body's "page" (default 1) and "limit" (default: all), as a JSON array.
base::Json PageOf(const std::vector<base::Json>& records, const base::Json& body);
// The same rule as positions: [first, last) of a list of `total` records.
std::pair<size_t, size_t> PageBounds(size_t total, const base::Json& body);

// The fake server. Starts listening on a free loopback port when constructed.
class PlatformServer {
 public:
  // Listens on 127.0.0.1:port (0 = a free port); see StartError().
  explicit PlatformServer(int port = 0);
  ~PlatformServer();
  PlatformServer(const PlatformServer&) = delete;
  PlatformServer& operator=(const PlatformServer&) = delete;

  // Why listening failed (empty on success).
  const base::Error& StartError() const { return startError_; }
  // "http://127.0.0.1:PORT": the value a profile's serverUrl is set to.
  std::string BaseURL() const;
  int Port() const { return http_.Port(); }

  // Answers requests to `path` (full path, e.g. APIPath(...)), any method, with `r`.
  void On(const std::string& path, Responder r);
  // Answers every request to `path` with the same reply.
  void Respond(const std::string& path, Reply r);
  // A list endpoint over `records`: pages by the body's page/limit, reports "count"
  // (the total) unless withCount is false.
  void ServeList(const std::string& path, std::vector<base::Json> records, bool withCount = true);
  // Answers paths without a responder (instead of the gateway-style 404).
  void OnUnknown(Responder r);

  // Every request received so far, in arrival order.
  std::vector<PlatformRequest> Requests() const;
  // The requests to one path.
  std::vector<PlatformRequest> RequestsTo(const std::string& path) const;
  // Forgets the recorded requests.
  void Clear();
  // Keeps only the latest `n` requests (0: none): a long-lived server (the
  // emulator) must not hold every body it ever received.
  void KeepRequests(size_t n);

 private:
  HttpResponse handle(const HttpRequest& req);

  mutable std::mutex mu_;
  std::map<std::string, Responder> responders_;
  Responder unknown_;
  std::vector<PlatformRequest> requests_;
  std::optional<size_t> keep_;
  int requestSeq_ = 0;
  base::Error startError_;
  TinyHttpServer http_;
};

// A fake usage-telemetry collector: records the events POSTed as {"data": [event, ...]}.
class TelemetryCollector {
 public:
  TelemetryCollector();
  ~TelemetryCollector();

  const base::Error& StartError() const { return startError_; }
  // The endpoint address to send events to: "http://127.0.0.1:PORT/v1/events".
  std::string URL() const;
  std::string BaseURL() const;

  // Every event received, in order (each element of every "data" list).
  std::vector<base::Json> Events() const;
  // Raw request bodies, in order.
  std::vector<std::string> Bodies() const;
  // Waits until at least n events arrived or the timeout passed; true when they did.
  bool WaitForEvents(size_t n, std::chrono::milliseconds timeout) const;
  // Answer every request after this delay (0 = at once).
  void SetDelay(std::chrono::milliseconds d);
  // Answer with this HTTP status (e.g. 503); the events are still recorded.
  void SetStatus(int status);
  // Close connections without answering (nothing is recorded).
  void SetUnavailable(bool on);
  void Clear();

 private:
  HttpResponse handle(const HttpRequest& req);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<base::Json> events_;
  std::vector<std::string> bodies_;
  std::chrono::milliseconds delay_{0};
  int status_ = 200;
  bool unavailable_ = false;
  base::Error startError_;
  TinyHttpServer http_;
};

}  // namespace fakes

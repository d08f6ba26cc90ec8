/*
 * Turns raw HTTP requests into recorded, parsed ones and answers them from programmable state. In
 * PlatformServer a request is recorded, matched by exact path to a responder, and the resulting
 * Reply is converted to an HttpResponse; the free functions build and modify such replies.
 * TelemetryCollector instead stores the posted events and answers with a preset status, delay or
 * dropped connection. In both classes mu_ guards what the HTTP handler shares with the test, so
 * answers can be changed while requests are being served.
 */
#include "fakes/platform_fake.h"
#include "fakes/json_text.h"

#include <algorithm>

#include "internal/text/format.h"

namespace fakes {
namespace {

// Lenient on purpose of paging: 2.9 becomes 2, "12" becomes 12 and "12abc" also 12, since stoll
// stops at the first non-digit. Text without a leading number or out of range, and other types,
// give dflt.
std::int64_t intMember(const base::Json& body, const char* key, std::int64_t dflt) {
  if (!body.is_object() || !body.contains(key)) return dflt;
  const base::Json& v = body[key];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return dflt;
    }
  }
  return dflt;
}

}  // namespace

PlatformRequest RecordRequest(const HttpRequest& req) {
  PlatformRequest r;
  r.method = req.method;
  r.path = req.path;
  r.query = req.query;
  r.headers = req.headers;
  r.body = req.body;
  if (!req.body.empty()) {
    // With exceptions turned off, bad input yields a discarded value; it is replaced by null below
    // so that responders can query json without checking jsonValid.
    r.json = base::Json::parse(req.body, nullptr, false);
    r.jsonValid = !r.json.is_discarded();
    if (!r.jsonValid) r.json = nullptr;
  }
  return r;
}

HttpResponse ToHttpResponse(const Reply& r) {
  HttpResponse h;
  h.status = r.status;
  h.body = r.body;
  h.contentType = r.contentType;
  h.delay = r.delay;
  h.dropConnection = r.dropConnection;
  h.cutBodyAfter = r.cutBodyAfter;
  return h;
}

std::string APIPath(const std::string& path) { return kRouterPrefix + path; }
std::string PortalPath(const std::string& path) { return kPortalPrefix + path; }

std::string PlatformRequest::Header(const std::string& name) const {
  std::string k = name;
  // Stored names are lower case, so the wanted name is lowered too. The unsigned char parameter
  // matters: tolower is undefined for negative values.
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = headers.find(k);
  return it == headers.end() ? "" : it->second;
}

// Numbers are rendered only when they are integers: 42 gives "42", while 2.5, true or a missing
// member gives "".
std::string PlatformRequest::BodyText(const std::string& key) const {
  if (!json.is_object() || !json.contains(key)) return "";
  const base::Json& v = json[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  return "";
}

Reply Success(const base::Json& payload, std::optional<std::int64_t> count, const std::string& requestId) {
  // The payload goes through text to become an OrderedJson, which keeps members in the order
  // written here, so count comes after data.
  base::OrderedJson data = {{"ret", 0}, {"msg", "ok"}, {"data", base::OrderedJson::parse(payload.dump())}};
  if (count) data["count"] = *count;
  base::OrderedJson v = {{"code", "0"},        {"msg", "success"}, {"sub_code", ""},
                         {"sub_msg", ""},      {"request_id", requestId}, {"data", data}};
  return Reply{.status = 200, .body = CompactJson(v)};
}

Reply GatewayRefusal(const std::string& code, const std::string& msg, const std::string& subCode,
                     const std::string& subMsg, const std::string& requestId, int status) {
  base::OrderedJson v = {{"code", code},       {"msg", msg}, {"sub_code", subCode},
                         {"sub_msg", subMsg}, {"request_id", requestId}};
  return Reply{.status = status, .body = CompactJson(v)};
}

Reply BusinessRefusal(std::int64_t ret, const std::string& msg, const std::string& requestId) {
  // HTTP status and outer code both signal success here; only a client that looks at data.ret
  // notices the refusal.
  base::OrderedJson v = {{"code", "0"},   {"msg", "success"},          {"sub_code", ""},
                         {"sub_msg", ""}, {"request_id", requestId}, {"data", {{"ret", ret}, {"msg", msg}}}};
  return Reply{.status = 200, .body = CompactJson(v)};
}

Reply HttpError(int status, const std::string& text) {
  return Reply{.status = status, .body = text, .contentType = "text/plain; charset=utf-8"};
}

Reply Raw(int status, const std::string& body, const std::string& contentType) {
  return Reply{.status = status, .body = body, .contentType = contentType};
}

// The HTTP response itself is complete and only its JSON breaks off, inside a member name; CutBody
// breaks the transfer instead.
Reply TruncatedJson() { return Raw(200, R"({"code":"0","msg":"success","data":{"ret":0,"data":[{"id":1,"na)"); }

Reply CutBody(Reply r, size_t keep) {
  r.cutBodyAfter = keep;
  return r;
}

Reply Slow(Reply r, std::chrono::milliseconds delay) {
  r.delay = delay;
  return r;
}

Reply NotFoundReply(const std::string& path) {
  return GatewayRefusal("404", "api not found", "gateway.api-not-found", "no route for " + path, "req-fake-404", 404);
}

// With 25 records, page 3 and limit 10 give [20, 25), and page 4 gives the empty [25, 25). A page
// below 1 counts as 1, a limit below 1 as all records.
std::pair<size_t, size_t> PageBounds(size_t total, const base::Json& body) {
  auto n = static_cast<std::int64_t>(total);
  std::int64_t page = std::max<std::int64_t>(1, intMember(body, "page", 1));
  std::int64_t limit = intMember(body, "limit", n);
  if (limit < 1) limit = n;
  // limit is 0 only for an empty list, and testing it first avoids dividing by zero. The second
  // test keeps (page - 1) * limit within n, so a huge page number cannot overflow the product.
  if (limit == 0 || page - 1 > n / limit) return {total, total};
  std::int64_t first = std::min(n, (page - 1) * limit);
  std::int64_t last = std::min(n, first + limit);
  return {static_cast<size_t>(first), static_cast<size_t>(last)};
}

base::Json PageOf(const std::vector<base::Json>& records, const base::Json& body) {
  auto [first, last] = PageBounds(records.size(), body);
  base::Json out = base::Json::array();
  for (size_t i = first; i < last; ++i) out.push_back(records[i]);
  return out;
}

// ---- PlatformServer ----

PlatformServer::PlatformServer(int port) : http_([this](const HttpRequest& r) { return handle(r); }) {
  // Started in the body, when all members exist, because a request may reach handle as soon as the
  // server listens.
  startError_ = http_.Start(port);
}

PlatformServer::~PlatformServer() { http_.Stop(); }

std::string PlatformServer::BaseURL() const { return base::Format("http://127.0.0.1:%d", http_.Port()); }

void PlatformServer::On(const std::string& path, Responder r) {
  std::lock_guard<std::mutex> lk(mu_);
  responders_[path] = std::move(r);
}

void PlatformServer::Respond(const std::string& path, fakes::Reply r) {
  On(path, [r](const PlatformRequest&) { return r; });
}

void PlatformServer::ServeList(const std::string& path, std::vector<base::Json> records, bool withCount) {
  On(path, [records = std::move(records), withCount](const PlatformRequest& req) {
    std::optional<std::int64_t> count;
    // The count is the whole list, not the page: 25 records with limit 10 send 10 items and count
    // 25.
    if (withCount) count = static_cast<std::int64_t>(records.size());
    return Success(PageOf(records, req.json), count);
  });
}

void PlatformServer::OnUnknown(Responder r) {
  std::lock_guard<std::mutex> lk(mu_);
  unknown_ = std::move(r);
}

std::vector<PlatformRequest> PlatformServer::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

std::vector<PlatformRequest> PlatformServer::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<PlatformRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void PlatformServer::Clear() {
  std::lock_guard<std::mutex> lk(mu_);
  requests_.clear();
}

void PlatformServer::KeepRequests(size_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  keep_ = n;
  // Drops the oldest: with 5 recorded and n = 2, the first 3 go.
  if (requests_.size() > n) requests_.erase(requests_.begin(), requests_.end() - static_cast<std::ptrdiff_t>(n));
}

HttpResponse PlatformServer::handle(const HttpRequest& req) {
  PlatformRequest rec = RecordRequest(req);
  // The responder is copied under the lock but called after it is released, so it may itself call
  // On or Requests without deadlock, and a slow one does not hold up other requests.
  Responder responder;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!keep_ || *keep_ > 0) requests_.push_back(rec);
    // Removing one is enough: KeepRequests has already trimmed the list, and each request adds at
    // most one.
    if (keep_ && requests_.size() > *keep_) requests_.erase(requests_.begin());
    if (auto it = responders_.find(rec.path); it != responders_.end()) {
      responder = it->second;
    } else {
      responder = unknown_;
    }
  }
  // Reached when the path has no responder and OnUnknown was not set, or when an empty function
  // was registered.
  if (!responder) return ToHttpResponse(NotFoundReply(rec.path));
  return ToHttpResponse(responder(rec));
}

// ---- TelemetryCollector ----

TelemetryCollector::TelemetryCollector() : http_([this](const HttpRequest& r) { return handle(r); }) {
  startError_ = http_.Start(0);
}

TelemetryCollector::~TelemetryCollector() { http_.Stop(); }

std::string TelemetryCollector::BaseURL() const { return base::Format("http://127.0.0.1:%d", http_.Port()); }
std::string TelemetryCollector::URL() const { return BaseURL() + "/v1/events"; }

std::vector<base::Json> TelemetryCollector::Events() const {
  std::lock_guard<std::mutex> lk(mu_);
  return events_;
}

std::vector<std::string> TelemetryCollector::Bodies() const {
  std::lock_guard<std::mutex> lk(mu_);
  return bodies_;
}

// Counts events since the last Clear, including those that arrived before the call, which then
// returns at once.
bool TelemetryCollector::WaitForEvents(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return events_.size() >= n; });
}

void TelemetryCollector::SetDelay(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lk(mu_);
  delay_ = d;
}

void TelemetryCollector::SetStatus(int status) {
  std::lock_guard<std::mutex> lk(mu_);
  status_ = status;
}

void TelemetryCollector::SetUnavailable(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  unavailable_ = on;
}

// Resets the records only; delay, status and unavailability stay as set.
void TelemetryCollector::Clear() {
  std::lock_guard<std::mutex> lk(mu_);
  events_.clear();
  bodies_.clear();
}

// Accepts any path and method. The delay is only noted in the response, not slept here, so the
// lock is held briefly.
HttpResponse TelemetryCollector::handle(const HttpRequest& req) {
  HttpResponse res;
  std::lock_guard<std::mutex> lk(mu_);
  if (unavailable_) {
    res.dropConnection = true;
    return res;
  }
  bodies_.push_back(req.body);
  base::Json v = base::Json::parse(req.body, nullptr, false);
  // A body of another shape adds no events, but it is already in bodies_ and still gets the normal
  // answer.
  if (v.is_object() && v.contains("data") && v["data"].is_array()) {
    for (const auto& e : v["data"]) events_.push_back(e);
  }
  cv_.notify_all();
  res.status = status_;
  res.delay = delay_;
  res.body = R"({"ok":true})";
  return res;
}

}  // namespace fakes

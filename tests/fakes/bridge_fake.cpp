/*
 * Turns each HTTP request into a recorded BridgeRequest, picks a responder by path and, for tool
 * calls, by tool name, and sends back the reply it returns. The setters fill the responders that
 * handle() reads, and the request getters return copies of the list it appends to. One mutex
 * guards this shared state, so a test can change responders or read requests while the server is
 * answering.
 */
#include "fakes/bridge_fake.h"
#include "fakes/json_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/text/format.h"

namespace fakes {
namespace {

BridgeRequest record(const HttpRequest& req) {
  BridgeRequest r;
  // Assigns just the base part; BridgeRequest adds methods but no fields, so nothing is left
  // unset.
  static_cast<PlatformRequest&>(r) = RecordRequest(req);
  return r;
}

// The trip through text changes the JSON type, so data can be put into an ordered envelope; keys
// inside it keep the order dump() wrote.
base::OrderedJson ordered(const base::Json& v) { return base::OrderedJson::parse(v.dump()); }

}  // namespace

std::string BridgeRequest::Tool() const {
  if (!json.is_object()) return "";
  auto it = json.find("tool");
  return it != json.end() && it->is_string() ? it->get<std::string>() : "";
}

bool BridgeRequest::HasArgs() const { return json.is_object() && json.contains("args"); }

base::Json BridgeRequest::Args() const { return HasArgs() ? json.at("args") : base::Json(nullptr); }

Reply BridgeOK(const std::optional<base::Json>& data) {
  base::OrderedJson v = {{"ret", 0}};
  // A JSON null passed as data is still written as "data":null; only nullopt leaves the member
  // out.
  if (data) v["data"] = ordered(*data);
  return Reply{.status = 200, .body = CompactJson(v)};
}

Reply BridgeFailure(std::int64_t ret, std::optional<std::string> code, std::optional<std::string> message,
                    std::optional<std::string> msg, std::optional<base::Json> data, int status) {
  base::OrderedJson v = {{"ret", ret}};
  // For example, ret 3 with code "X" and no message gives {"ret":3,"error":{"code":"X"}}.
  if (code || message) {
    base::OrderedJson e = base::OrderedJson::object();
    if (code) e["code"] = *code;
    if (message) e["message"] = *message;
    v["error"] = e;
  }
  if (msg) v["msg"] = *msg;
  if (data) v["data"] = ordered(*data);
  return Reply{.status = status, .body = CompactJson(v)};
}

Reply Silent() { return Reply{.status = 200, .body = "", .delay = std::chrono::hours(1)}; }

BridgeServer::BridgeServer(int port) : http_([this](const HttpRequest& r) { return handle(r); }) {
  // http_ is the last member, so the mutex and the containers that handle() uses exist before the
  // first request can arrive.
  startError_ = http_.Start(port);
}

BridgeServer::~BridgeServer() { http_.Stop(); }

std::string BridgeServer::BaseURL() const { return base::Format("http://127.0.0.1:%d", http_.Port()); }

void BridgeServer::OnTools(BridgeResponder r) {
  std::lock_guard<std::mutex> lk(mu_);
  tools_ = std::move(r);
}

void BridgeServer::OnLogin(BridgeResponder r) {
  std::lock_guard<std::mutex> lk(mu_);
  login_ = std::move(r);
}

void BridgeServer::OnTool(const std::string& tool, BridgeResponder r) {
  std::lock_guard<std::mutex> lk(mu_);
  toolResponders_[tool] = std::move(r);
}

void BridgeServer::OnAnyTool(BridgeResponder r) {
  std::lock_guard<std::mutex> lk(mu_);
  anyTool_ = std::move(r);
}

void BridgeServer::RespondTool(const std::string& tool, Reply r) {
  OnTool(tool, [r](const BridgeRequest&) { return r; });
}

std::vector<BridgeRequest> BridgeServer::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

std::vector<BridgeRequest> BridgeServer::Invocations() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<BridgeRequest> out;
  for (const auto& r : requests_) {
    if (r.path == kBridgeInvokePath) out.push_back(r);
  }
  return out;
}

void BridgeServer::Clear() {
  std::lock_guard<std::mutex> lk(mu_);
  requests_.clear();
}

void BridgeServer::KeepRequests(size_t n) {
  std::lock_guard<std::mutex> lk(mu_);
  keep_ = n;
  // Drops the oldest entries at once, without waiting for the next request.
  if (requests_.size() > n) requests_.erase(requests_.begin(), requests_.end() - static_cast<std::ptrdiff_t>(n));
}

HttpResponse BridgeServer::handle(const HttpRequest& req) {
  BridgeRequest rec = record(req);
  BridgeResponder responder;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Recording comes before the path is checked, so requests answered with 404 are listed too.
    // With a limit of 2 and two entries held, a third is added and the oldest dropped.
    if (!keep_ || *keep_ > 0) requests_.push_back(rec);
    if (keep_ && requests_.size() > *keep_) requests_.erase(requests_.begin());
    if (rec.path == kBridgeToolsPath) {
      responder = tools_;
      if (!responder) return ToHttpResponse(Raw(200, R"({"ret":0,"data":[]})"));
    } else if (rec.path == kBridgeLoginPath) {
      responder = login_;
    } else if (rec.path == kBridgeInvokePath) {
      if (auto it = toolResponders_.find(rec.Tool()); it != toolResponders_.end()) {
        responder = it->second;
      } else {
        responder = anyTool_;
      }
    } else {
      return ToHttpResponse(Raw(404, "404 page not found\n", "text/plain; charset=utf-8"));
    }
  }
  if (!responder) return ToHttpResponse(BridgeOK());
  // The responder was copied under the lock and runs after its release, so it may call this
  // server's own methods without deadlock, and a slow one does not block the setters.
  return ToHttpResponse(responder(rec));
}

}  // namespace fakes

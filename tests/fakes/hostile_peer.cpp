#include "fakes/hostile_peer.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "internal/text/format.h"

namespace fakes {
namespace {

using std::chrono::milliseconds;

// Numbers no 64-bit integer holds, and one no double holds exactly.
constexpr const char* kBeyondU64 = "18446744073709551617";
constexpr const char* kBelowI64 = "-99999999999999999999999";
constexpr const char* kHugeFloat = "1.7976931348623157e308";

// How long a stalling peer's slow answers take; the silent ones last until Stop.
constexpr milliseconds kSlow{1500};
constexpr milliseconds kNever{std::chrono::hours(1)};

// A JSON string holding `raw` as it is: quotation marks, backslashes and C0
// controls escaped as JSON requires, every other byte (C1 controls,
// ill-formed UTF-8) left raw for the program to cope with.
std::string str(std::string_view raw) {
  std::string out = "\"";
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += base::Format("\\u%04x", static_cast<unsigned>(c));
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// An object built from raw JSON member texts, in the order added.
class Obj {
 public:
  Obj& add(std::string_view key, std::string value) {
    members_.emplace_back(std::string(key), std::move(value));
    return *this;
  }
  std::string text() const {
    std::string out = "{";
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) out += ',';
      out += str(members_[i].first) + ":" + members_[i].second;
    }
    return out + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

std::string list(std::initializer_list<std::string> items) {
  std::string out = "[";
  for (const std::string& i : items) {
    if (out.size() > 1) out += ',';
    out += i;
  }
  return out + "]";
}

// The short hostile texts (all but the 100 KB one), by index.
const std::string& text(size_t i) {
  const auto& all = HostileTexts();
  return all[i % (all.size() - 1)];
}
std::string textJSON(size_t i) { return str(text(i)); }

// A value of the rotation: a hostile text, a number out of range, or a
// value of another type than the field's.
std::string value(size_t i) {
  const size_t texts = HostileTexts().size() - 1;
  const size_t k = i % (texts + 6);
  if (k < texts) return textJSON(k);
  switch (k - texts) {
    case 0: return kBeyondU64;
    case 1: return kBelowI64;
    case 2: return kHugeFloat;
    case 3: return list({textJSON(i + 1), kBeyondU64, "null"});
    case 4: return Obj().add(text(i + 2), textJSON(i + 3)).text();
    default: return "true";
  }
}

// Every field name the program reads from its peers' records.
constexpr const char* kFields[] = {
    "id", "name", "userId", "userName", "username", "user_id", "machineCode", "machine_code", "machineString",
    "machine_string", "terminalAlias", "status", "auditStatus", "msg", "message", "code", "title", "url",
    "description", "version", "latest", "download", "checksums", "published_at", "checked_at", "storeId",
    "storeName", "platform", "tagId", "tagName", "departmentId", "parentId", "hierarchy", "roleId", "roleName",
    "staffId", "proxyId", "ip", "port", "proxyType", "planId", "periodId", "targetId", "tabId", "ref", "selector",
    "text", "content", "html", "value", "type", "companyId", "isBoss", "requestId", "count", "total", "online",
    "lastSeen", "expireTime", "isTrusted", "targetMatched", "navigated", "path", "filename",
};
// Fields that hold lists of records.
constexpr const char* kListFields[] = {"elements", "items", "list", "rows", "records", "tabs", "stores", "tools",
                                       "terminals", "skills", "versions", "pages", "steps", "results"};

std::string record(size_t seed, int depth) {
  Obj o;
  size_t i = seed;
  for (const char* f : kFields) o.add(f, value(i++));
  for (const char* f : kListFields) {
    o.add(f, depth == 0 ? list({record(i, 1), record(i + 7, 1)}) : value(i));
    ++i;
  }
  if (depth == 0) o.add("note", str(HostileTexts().back()));  // the 100 KB text, once per answer
  return o.text();
}

std::uint64_t fnv(std::string_view a, std::string_view b) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::string_view s : {a, std::string_view("|"), b}) {
    for (char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ULL;
    }
  }
  return h;
}

// The choice for one request: the same path and key get the same answer.
std::uint64_t pick(const HttpRequest& req) { return fnv(req.path, req.Header("Authorization")); }

HttpResponse json(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpResponse errorPage(int status, size_t seed) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/html";
  r.body = "<html><head><title>" + text(seed) + "</title></head><body>" + text(seed + 1) + HostileTexts().back() +
           "</body></html>\n";
  return r;
}

std::string chunk(size_t seed, std::int64_t seq, const char* type, std::string data) {
  return "data: " +
         Obj().add("v", "1").add("request_id", textJSON(seed)).add("seq", std::to_string(seq)).add("type", str(type))
             .add("data", std::move(data)).add("final", "false").text() +
         "\n\n";
}

}  // namespace

const std::vector<std::string>& HostileTexts() {
  static const std::vector<std::string> texts = {
      "\x1b[31mred\x1b[0m\x1b[2J\x1b[H",
      "\x1b]0;owned title\x07\x1b]8;;http://evil.example/\x1b\\link\x1b]8;;\x1b\\",
      "c1 csi \xc2\x9b" "31m and nel \xc2\x85 end",
      "line one\r\nError: forged line\nsecond\rover",
      std::string("nul\0inside", 10),
      "\xe2\x80\xae" "dlrow olleh\xe2\x80\xac \xe2\x81\xa6isolate\xe2\x81\xa9",
      "bell\x07 back\b\b del\x7f ff\x0c vt\x0b",
      "bad utf8 \xff\xfe\xc3 end",
      "店铺\t名称 ＡＢ",
      std::string(100'000, 'W') + "\x1b[5mlong tail",  // last: the 100 KB text
  };
  return texts;
}

std::string HostileRecordJSON(size_t seed) { return record(seed, 0); }

HostilePeer::HostilePeer(HostileMode mode) : mode_(mode) {
  using Handler = HttpResponse (HostilePeer::*)(const HttpRequest&) const;
  for (Handler h : {&HostilePeer::platform, &HostilePeer::bridge, &HostilePeer::loginState, &HostilePeer::relay,
                    &HostilePeer::store}) {
    auto server = std::make_unique<TinyHttpServer>([this, h](const HttpRequest& req) { return (this->*h)(req); });
    if (base::Error e = server->Start(0); e && !startError_) startError_ = e;
    servers_.push_back(std::move(server));
  }
}

HostilePeer::~HostilePeer() { Stop(); }

void HostilePeer::Stop() {
  for (auto& s : servers_) s->Stop();
}

namespace {
std::string url(const TinyHttpServer& s) { return base::Format("http://127.0.0.1:%d", s.Port()); }
}  // namespace

std::string HostilePeer::PlatformURL() const { return url(*servers_[0]); }
std::string HostilePeer::BridgeURL() const { return url(*servers_[1]); }
std::string HostilePeer::LoginStateURL() const { return url(*servers_[2]); }
std::string HostilePeer::RelayURL() const { return url(*servers_[3]); }
std::string HostilePeer::StoreURL() const { return url(*servers_[4]); }
std::string HostilePeer::ManifestURL() const { return StoreURL() + "/release/latest.json"; }
std::string HostilePeer::TelemetryURL() const { return StoreURL() + "/v1/events"; }

bool HostilePeer::stall(const HttpRequest& req, HttpResponse& out) const {
  if (mode_ != HostileMode::Stalls) return false;
  out = HttpResponse{};
  if (pick(req) % 4 == 0) {  // never: held until the peer stops
    out.delay = kNever;
    out.dropConnection = true;
    return true;
  }
  out.delay = kSlow;
  return false;  // the caller fills in the answer that comes late
}

HttpResponse HostilePeer::platform(const HttpRequest& req) const {
  HttpResponse r;
  if (stall(req, r)) return r;
  const std::uint64_t h = pick(req);
  HttpResponse out;
  if (mode_ == HostileMode::Refusals) {
    switch (h % 4) {
      case 0:
        out = json(200, Obj().add("code", textJSON(h)).add("msg", textJSON(h + 1)).add("sub_code", textJSON(h + 2))
                            .add("sub_msg", textJSON(h + 3)).add("request_id", textJSON(h + 4)).text());
        break;
      case 1:
        out = json(200, Obj().add("code", str("0")).add("msg", str("success")).add("request_id", textJSON(h))
                            .add("data", Obj().add("ret", h % 8 < 4 ? kBeyondU64 : "1005").add("msg", textJSON(h + 1))
                                             .text())
                            .text());
        break;
      case 2: out = errorPage(502, h); break;
      default:
        out = json(401, Obj().add("status", str("key_invalid")).add("code", str("401")).add("msg", textJSON(h))
                            .add("error", Obj().add("type", textJSON(h + 1)).add("message", textJSON(h + 2))
                                              .add("hint", textJSON(h + 3)).text())
                            .text());
    }
  } else {
    std::string payload;
    std::string count = kBeyondU64;
    switch (h % 3) {
      case 0: payload = list({HostileRecordJSON(h), record(h + 1, 1), record(h + 2, 1)}); break;
      case 1: payload = HostileRecordJSON(h); count = "7"; break;
      default: payload = textJSON(h); count = str("many");
    }
    out = json(200, Obj().add("code", str("0")).add("msg", textJSON(h)).add("sub_code", str("")).add("sub_msg", str(""))
                        .add("request_id", textJSON(h + 1)).add("status", textJSON(h + 2))
                        .add("data", Obj().add("ret", "0").add("msg", textJSON(h + 3)).add("data", payload)
                                         .add("count", count).add("status", textJSON(h + 4))
                                         .add("apiKey", str(kHostileIssuedKey)).add("userId", textJSON(h + 5))
                                         .add("username", textJSON(h + 6)).text())
                        .text());
  }
  out.delay = r.delay;
  return out;
}

HttpResponse HostilePeer::bridge(const HttpRequest& req) const {
  HttpResponse r;
  if (stall(req, r)) return r;
  const std::uint64_t h = pick(req) + fnv(req.body, "");
  HttpResponse out;
  if (mode_ == HostileMode::Refusals) {
    switch (h % 3) {
      case 0:
        out = json(200, Obj().add("ret", kBeyondU64).add("msg", textJSON(h))
                            .add("error", Obj().add("code", textJSON(h + 1)).add("message", textJSON(h + 2)).text())
                            .text());
        break;
      case 1:
        out = json(401, Obj().add("ret", "401").add("msg", textJSON(h))
                            .add("error", Obj().add("message", textJSON(h + 1)).text()).text());
        break;
      default: out = errorPage(500, h);
    }
  } else if (req.path == "/kevra/tools") {
    auto tool = [](size_t i) {
      return Obj().add("name", textJSON(i)).add("description", textJSON(i + 1))
          .add("inputSchema", Obj().add("type", str("object"))
                                  .add("properties", Obj().add(text(i + 2), Obj().add("description", textJSON(i + 3)).text())
                                                         .text())
                                  .text())
          .text();
    };
    out = json(200, Obj().add("ret", "0").add("data", list({tool(h), tool(h + 4), tool(h + 8)})).text());
  } else {
    std::string data;
    switch (h % 3) {
      case 0: data = list({HostileRecordJSON(h), record(h + 1, 1)}); break;
      case 1: data = HostileRecordJSON(h); break;
      default: data = textJSON(h);
    }
    out = json(200, Obj().add("ret", "0").add("msg", textJSON(h + 1)).add("data", data).text());
  }
  out.delay = r.delay;
  return out;
}

HttpResponse HostilePeer::loginState(const HttpRequest& req) const {
  HttpResponse r;
  if (stall(req, r)) return r;
  const std::uint64_t h = pick(req);
  HttpResponse out;
  if (mode_ == HostileMode::Refusals) {
    out = h % 2 == 0 ? errorPage(500, h) : json(403, Obj().add("msg", textJSON(h)).text());
  } else {
    out = json(200, HostileRecordJSON(h));
  }
  out.delay = r.delay;
  return out;
}

HttpResponse HostilePeer::relay(const HttpRequest& req) const {
  HttpResponse r;
  if (stall(req, r)) return r;
  const std::uint64_t h = pick(req);
  HttpResponse out;
  if (mode_ == HostileMode::Refusals) {
    const int statuses[] = {400, 401, 502, 503};
    const int status = statuses[h % 4];
    out = h % 8 < 4 ? json(status, Obj().add("error", Obj().add("type", textJSON(h)).add("message", textJSON(h + 1))
                                                          .add("hint", textJSON(h + 2)).text())
                                       .text())
                    : errorPage(status, h);
  } else {
    out.contentType = "text/event-stream";
    std::int64_t seq = 0;
    for (size_t i = 0; i < 4; ++i) out.body += chunk(h, seq++, i % 2 == 0 ? "stdout" : "stderr", textJSON(h + i));
    out.body += chunk(h, seq++, "stdout", str(HostileTexts().back() + "\n"));
    switch (h % 3) {
      case 0:
        out.body += "data: " + Obj().add("v", "1").add("request_id", textJSON(h)).add("seq", std::to_string(seq))
                                   .add("type", str("end")).add("data", str("")).add("final", "true")
                                   .add("exit_code", "3").text() +
                    "\n\n";
        break;
      case 1:  // an exit code no status can be
        out.body += "data: " + Obj().add("v", "1").add("seq", std::to_string(seq)).add("type", str("end"))
                                   .add("final", "true").add("exit_code", kBeyondU64).text() +
                    "\n\n";
        break;
      default:  // wrong types, then the stream ends without a final chunk
        out.body += "data: " + Obj().add("v", textJSON(h)).add("seq", textJSON(h + 1)).add("type", textJSON(h + 2))
                                   .add("data", kBeyondU64).text() +
                    "\n\n";
    }
  }
  out.delay = r.delay;
  return out;
}

HttpResponse HostilePeer::store(const HttpRequest& req) const {
  HttpResponse r;
  if (stall(req, r)) return r;
  const std::uint64_t h = pick(req);
  HttpResponse out;
  if (mode_ == HostileMode::Refusals) {
    out = errorPage(h % 2 == 0 ? 502 : 404, h);
  } else if (req.path.ends_with(".tar.gz")) {
    out.contentType = "application/gzip";
    out.body = "not a gzip archive " + text(h) + HostileTexts().back();
  } else if (req.path.ends_with(".txt")) {
    out.contentType = "text/plain";
    out.body = text(h) + "  plovex-skills.tar.gz\n" + text(h + 1) + "\n";
  } else {
    out = json(200, HostileRecordJSON(h));
  }
  out.delay = r.delay;
  return out;
}

}  // namespace fakes

/*
 * Talks to the bridge over HTTP: each call builds a request, hands it to send, then decodes the
 * body that comes back. send turns transport failures into user-facing errors but passes every
 * HTTP status through, so judging the status is left to the caller. Sign-in and tool calls share
 * one answer decoder and one rejection error, while the tools listing reads its body by itself.
 * Reading the logs is a tool call with a fixed name.
 */
#include "internal/kevra/client.h"

#include <string_view>
#include <utility>

#include "internal/net/http_failure.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/output/errors.h"

namespace kevra {
namespace {

constexpr const char* kMsgNoKey = "API Key 未配置，运行 plovex-cli config init";
constexpr const char* kMsgUnreachable = "无法连接Plovex浏览器 Bridge (%s)";
constexpr const char* kHintUnreachable = "请确认Plovex浏览器已启动";
// The placeholders are filled by position: the bridge URL first, then the time limit here and the
// transport error in kMsgBroken.
constexpr const char* kMsgNoAnswer = "Plovex浏览器 Bridge (%s) 未在 %s 内应答，操作可能仍会在浏览器中完成";
constexpr const char* kMsgBroken = "Plovex浏览器 Bridge (%s) 连接中断：%v，操作可能仍会在浏览器中完成";
constexpr const char* kHintNoAnswer = "请先在Plovex浏览器中确认结果，再决定是否重试";
constexpr const char* kMsgAuthFailed = "API Key 认证失败，请重新配置";
constexpr const char* kMsgToolFailed = "Kevra 工具调用失败 [%s]";
constexpr const char* kHintToolFailed = "运行 plovex-cli kevra tools 查看可用工具";
constexpr const char* kHintLoginFailed = "请检查 API Key";

base::Error typedError(output::ErrType type, std::string message, std::string hint = {}, base::Error cause = {}) {
  return output::NewTypedError(type, {.Message = std::move(message), .Hint = std::move(hint)}, std::move(cause));
}

base::Error errNoKey() { return typedError(output::ErrType::Auth, kMsgNoKey); }

// The URL passes through RedactURL before it is shown, as in the other messages here that name the
// bridge.
base::Error errUnreachable(const std::string& baseURL, base::Error cause) {
  return typedError(output::ErrType::Network, base::Format(kMsgUnreachable, base::http::RedactURL(baseURL)), kHintUnreachable, std::move(cause));
}

// "30s", or "1500ms" for a span that is not whole seconds.
std::string spanText(std::chrono::milliseconds d) {
  // A span of 0 also takes this branch and reads "0s".
  if (d.count() % 1000 == 0) return base::Format("%ds", d.count() / 1000);
  return base::Format("%dms", d.count());
}

// A request that reached the bridge and got no whole answer: the tool may
// still run, so the user is told to look before repeating it, not to start
// the client.
base::Error errNoAnswer(const KevraClient& c, base::Error cause) {
  // The span shown is c.Limit, not the time that really passed, so a client whose HTTP member has
  // another timeout must have Limit set to match.
  return typedError(output::ErrType::Network,
                    base::Format(kMsgNoAnswer, base::http::RedactURL(c.BridgeURL), spanText(c.Limit)), kHintNoAnswer,
                    std::move(cause));
}

// The "auth" failure for a 401 or 403: the bridge's own text when it gave one.
base::Error errRejected(const base::Result<InvokeResponse>& decoded) {
  // Invoke calls this before checking that the body decoded, so decoded may hold an error; the
  // fixed message then stands in.
  if (decoded) {
    std::string text = decoded->bridgeErrorMessage();
    if (!text.empty()) return typedError(output::ErrType::Auth, text);
  }
  return typedError(output::ErrType::Auth, kMsgAuthFailed);
}

// Names a JSON type for error messages; signed and unsigned integers reach the default branch and
// read "number".
const char* typeName(const base::Json& v) {
  switch (v.type()) {
    case base::Json::value_t::null: return "null";
    case base::Json::value_t::boolean: return "bool";
    case base::Json::value_t::string: return "string";
    case base::Json::value_t::array: return "array";
    case base::Json::value_t::object: return "object";
    case base::Json::value_t::number_float: return "number";
    default: return "number";
  }
}

// For a "ret" holding text this gives "cannot decode string ret as integer".
base::Error typeMismatch(const char* field, const char* want, const base::Json& got) {
  return base::Errorf("cannot decode %s %s as %s", typeName(got), field, want);
}

// Reads an optional text member (null and missing read as "").
base::Error readString(const base::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // out is left untouched here, so the "" comes from the caller's freshly made string.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return typeMismatch(key, "string", *it);
  out = it->get<std::string>();
  return {};
}

base::Result<InvokeResponse> decodeResponseValue(const base::Json& v) {
  InvokeResponse r;
  // A body that is just null becomes the default answer, whose Ret of 0 counts as success for the
  // callers.
  if (v.is_null()) return r;
  if (!v.is_object()) return base::Fail(base::Errorf("cannot decode %s as a bridge answer", typeName(v)));
  if (auto it = v.find("ret"); it != v.end() && !it->is_null()) {
    // The JSON reader keeps integers from 2^63 up as unsigned, which also
    // count as integers: look at those first so they cannot wrap.
    if (it->is_number_unsigned()) {
      auto u = it->get<std::uint64_t>();
      // 9223372036854775807 still fits; 9223372036854775808 is refused as a mismatch.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return base::Fail(typeMismatch("ret", "integer", *it));
      r.Ret = static_cast<std::int64_t>(u);
    } else if (it->is_number_integer()) {
      r.Ret = it->get<std::int64_t>();
    } else {
      // A number held as a float is refused too, even when its value is whole.
      return base::Fail(typeMismatch("ret", "integer", *it));
    }
  }
  if (auto it = v.find("data"); it != v.end() && !it->is_null()) r.Data = *it;
  if (base::Error e = readString(v, "msg", r.Msg)) return base::Fail(e);
  if (auto it = v.find("error"); it != v.end() && !it->is_null()) {
    // An "error" of the wrong type fails the whole decode, even when ret is 0 and data was read.
    if (!it->is_object()) return base::Fail(typeMismatch("error", "object", *it));
    InvokeError ie;
    if (base::Error e = readString(*it, "code", ie.Code)) return base::Fail(e);
    if (base::Error e = readString(*it, "message", ie.Message)) return base::Fail(e);
    r.Error = std::move(ie);
  }
  return r;
}

// An answer that arrived whole. A 401 or 500 is still a success at this level.
struct Raw {
  int status = 0;
  std::string body;
};

// Sends one request. Only a connection nobody took is "start the client";
// a time limit that passed, or a connection that broke before the answer's
// headers, says the bridge may still carry the call out. A body that breaks
// off once the bridge has answered is the plain "read response" error.
base::Result<Raw> send(const KevraClient& c, base::http::Request req) {
  if (!c.HTTP) return base::Fail(base::Error::New("kevra: no HTTP client"));
  // A key that would add its own header line is no bridge outage.
  if (base::Error e = base::http::ValidateRequest(req)) return base::Fail(base::Errorf("create request: %w", e));
  bool answered = false;
  // The hook writes to a local through a reference, so it must not run after send has returned.
  req.onHead = [&answered](const base::http::Response&) {
    answered = true;
    return true;
  };
  auto resp = c.HTTP->RoundTrip(req);
  if (resp) return Raw{resp->status, std::move(resp->body)};
  // The failure class is looked at before answered, so a time limit that passes while the body is
  // being read still reports no answer, not "read response".
  switch (base::http::ClassifyFailure(resp.error())) {
    case base::http::Failure::NoConnection:
      return base::Fail(errUnreachable(c.BridgeURL, resp.error()));
    case base::http::Failure::TimedOut:
      return base::Fail(errNoAnswer(c, resp.error()));
    case base::http::Failure::Cancelled:
      // A cancelled call stays a plain error, without a type or a hint.
      return base::Fail(base::Errorf("call the bridge: %w", resp.error()));
    case base::http::Failure::Other:
      break;
  }
  if (answered) return base::Fail(base::Errorf("read response: %w", resp.error()));
  return base::Fail(typedError(output::ErrType::Network,
                               base::Format(kMsgBroken, base::http::RedactURL(c.BridgeURL), resp.error()),
                               kHintNoAnswer, resp.error()));
}

}  // namespace


std::string InvokeResponse::bridgeErrorMessage() const {
  // A blank error message falls through to msg: with message "  " and msg " busy " the result is
  // "busy".
  if (Error) {
    std::string m = base::TrimSpace(Error->Message);
    if (!m.empty()) return m;
  }
  return base::TrimSpace(Msg);
}

// Parse errors are returned without context; Login and Invoke put their own "parse ... response"
// prefix before them.
base::Result<InvokeResponse> DecodeInvokeResponse(const std::string& body) {
  auto v = base::ParseJson(body);
  if (!v) return base::Fail(v.error());
  return decodeResponseValue(*v);
}

std::string EncodeInvokeRequest(const InvokeRequest& req) {
  std::string out;
  base::JsonWriter w(out, {.indent = 0, .escapeHTML = true});
  w.BeginObject();
  w.Key("tool");
  w.String(req.Tool);
  // Absent args and null args differ: without a value the body is {"tool":"get_logs"}, while a
  // JSON null is written as "args":null.
  if (req.Args) {
    w.Key("args");
    w.Value(*req.Args);
  }
  w.EndObject();
  return out;
}

KevraClient NewClient(const std::string& baseURL, const std::string& apiKey, const base::Clock* clock) {
  KevraClient c;
  c.BridgeURL = baseURL;
  c.APIKey = apiKey;
  base::http::ClientOptions opts;
  // Only the transport's timeout is converted to the clock's real span. c.Limit keeps its 30000
  // ms, so messages say "30s" however long the real wait is.
  opts.timeout = clock == nullptr ? c.Limit
                                  : std::chrono::duration_cast<std::chrono::milliseconds>(clock->RealSpan(c.Limit));
  c.HTTP = std::make_shared<base::http::Client>(opts);
  return c;
}

base::Result<std::vector<Tool>> KevraClient::Tools(const base::Context& ctx) const {
  base::http::Request req;
  req.method = "GET";
  req.url = BridgeURL + "/kevra/tools";
  req.ctx = ctx;
  auto raw = send(*this, std::move(req));
  if (!raw) return base::Fail(raw.error());

  auto parsed = base::ParseJson(raw->body);
  if (!parsed) return base::Fail(base::Errorf("parse tools response: %w", parsed.error()));
  const base::Json& v = *parsed;
  std::vector<Tool> tools;
  if (v.is_null()) return tools;
  if (!v.is_object()) {
    return base::Fail(base::Errorf("parse tools response: %w",
                                   base::Errorf("cannot decode %s as a tools answer", typeName(v))));
  }
  // Only the type of ret is checked: an answer with ret 5 and a data array still gives its list.
  if (auto it = v.find("ret"); it != v.end() && !it->is_null() && !it->is_number_integer() &&
                               !it->is_number_unsigned()) {
    return base::Fail(base::Errorf("parse tools response: %w", typeMismatch("ret", "integer", *it)));
  }
  auto data = v.find("data");
  if (data == v.end() || data->is_null()) return tools;
  if (!data->is_array()) {
    return base::Fail(base::Errorf("parse tools response: %w", typeMismatch("data", "array", *data)));
  }
  for (const base::Json& item : *data) {
    Tool t;
    // A null entry is kept as a Tool with empty fields, so the list has as many entries as the
    // array.
    if (!item.is_null()) {
      if (!item.is_object()) {
        return base::Fail(base::Errorf("parse tools response: %w", typeMismatch("tool", "object", item)));
      }
      base::Error e = readString(item, "name", t.Name);
      // The description is read only if the name was fine, so e holds the first mismatch; one bad
      // entry fails the whole list.
      if (!e) e = readString(item, "description", t.Description);
      if (e) return base::Fail(base::Errorf("parse tools response: %w", e));
      if (auto s = item.find("inputSchema"); s != item.end() && !s->is_null()) t.InputSchema = *s;
    }
    tools.push_back(std::move(t));
  }
  return tools;
}

base::Result<base::Json> KevraClient::Login(const base::Context& ctx) const {
  // Checked first, so no request is sent without a key.
  if (APIKey.empty()) return base::Fail(errNoKey());
  std::string body;
  {
    // The inner block ends the writer's life before body, which it writes into, is moved into the
    // request.
    base::JsonWriter w(body, {.indent = 0, .escapeHTML = true});
    w.BeginObject();
    w.Key("apiKey");
    w.String(APIKey);
    w.EndObject();
  }
  base::http::Request req;
  req.method = "POST";
  req.url = BridgeURL + "/kevra/auth/login";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::move(body);
  req.ctx = ctx;
  auto raw = send(*this, std::move(req));
  if (!raw) return base::Fail(raw.error());

  // The answer must decode before its status is looked at.
  auto decoded = DecodeInvokeResponse(raw->body);
  // A 401 whose body is not JSON therefore ends here as a parse error, whereas Invoke reports it
  // as a rejected key.
  if (!decoded) return base::Fail(base::Errorf("parse login response: %w", decoded.error()));
  if (raw->status == 401 || raw->status == 403) return base::Fail(errRejected(decoded));
  // Statuses other than 401 and 403 are not examined; ret alone decides.
  if (decoded->Ret != 0) return base::Fail(typedError(output::ErrType::Kevra, decoded->bridgeErrorMessage(), kHintLoginFailed));
  return decoded->Data.value_or(base::Json(nullptr));
}

// The checks run in a fixed order: key, transport, rejected status, decoding, then ret. Only a
// failure found by ret carries the decoded answer along with the error.
InvokeResult KevraClient::Invoke(const base::Context& ctx, const std::string& tool,
                                 const std::optional<base::Json>& args) const {
  if (APIKey.empty()) return {std::nullopt, errNoKey()};
  base::http::Request req;
  req.method = "POST";
  req.url = BridgeURL + "/kevra/tools/invoke";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + APIKey}};
  req.body = EncodeInvokeRequest(InvokeRequest{tool, args});
  req.ctx = ctx;
  auto raw = send(*this, std::move(req));
  if (!raw) return {std::nullopt, raw.error()};

  auto decoded = DecodeInvokeResponse(raw->body);
  // A rejected key reads as such even when the body is not JSON.
  if (raw->status == 401 || raw->status == 403) return {std::nullopt, errRejected(decoded)};
  if (!decoded) return {std::nullopt, base::Errorf("parse invoke response: %w", decoded.error())};

  InvokeResponse& r = *decoded;
  if (r.Ret != 0) {
    std::string code;
    if (r.Error) code = base::TrimSpace(r.Error->Code);
    // The bridge's own code is preferred, else ret stands in: ret -3 without a code shows "[-3]",
    // and code "E1" with message "busy" ends in "[E1]: busy".
    if (code.empty()) code = std::to_string(r.Ret);
    std::string message = base::Format(kMsgToolFailed, code);
    if (std::string text = r.bridgeErrorMessage(); !text.empty()) message += ": " + text;
    base::Error err = typedError(output::ErrType::Kevra, std::move(message), kHintToolFailed);
    // r refers into decoded and is moved out here, so the code and message have to be taken from
    // it beforehand.
    return {std::move(r), std::move(err)};
  }
  return {std::move(r), {}};
}

base::Result<base::Json> KevraClient::Logs(const base::Context& ctx) const {
  InvokeResult res = Invoke(ctx, "get_logs", std::nullopt);
  // The error is checked first, so data that came with a nonzero ret is dropped here.
  if (res.err) return base::Fail(res.err);
  if (!res.response || !res.response->Data) return base::Json(nullptr);
  return *res.response->Data;
}

}  // namespace kevra

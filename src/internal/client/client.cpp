#include "internal/client/client.h"

#include "internal/text/format.h"
#include "internal/text/utf8_repair.h"
#include "internal/core/secret.h"
#include "internal/output/errors.h"
#include "internal/output/human.h"

namespace client {

base::Error APIClient::injectPublicParams(std::optional<base::Json>& body) const {
  if (!body) return {};
  auto companyId = core::ResolveSecret(Config.CompanyId.Plain, Config.CompanyId.Ref, "companyId", KeychainGet);
  if (!companyId) return companyId.error();
  if (!body->is_object()) *body = base::Json::object();
  (*body)["companyId"] = *companyId;
  return {};
}

base::Result<base::http::Response> APIClient::send(const base::Context& ctx, const std::string& method,
                                                   const std::string& path, std::optional<base::Json> body) {
  if (!Config.IsBoss) {
    return base::Fail(output::Errorf(output::ErrType::Auth, "此操作需要 Boss 权限，当前为成员账号"));
  }
  if (base::Error err = injectPublicParams(body)) return base::Fail(err);

  base::http::Request req;
  req.method = method.empty() ? "POST" : method;
  req.url = Config.OpenAPIURL() + path;
  req.ctx = ctx;
  if (body) req.body = base::MarshalJson(*body, {0, true});
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + APIKey}};

  // A method or key that would split the request line or a header.
  if (base::Error err = base::http::ValidateRequest(req)) return base::Fail(base::Errorf("create request: %w", err));
  if (!HTTP) return base::Fail(base::Error::New("http request failed: no HTTP client"));
  auto resp = HTTP->RoundTrip(req);
  if (!resp) return base::Fail(base::Errorf("http request failed: %w", resp.error()));
  return resp;
}

base::Error APIClient::checkReply(const base::Json& resp, int status) {
  std::string requestID = ResponseRequestID(resp);
  if (requestID.empty()) {
    LastMeta.reset();
  } else {
    LastMeta = output::Meta{0, requestID};
  }
  if (base::Error err = CheckPlovexResponse(resp)) return err;
  if (status >= 400) return base::Errorf("HTTP %d", status);
  return {};
}

namespace {

// Most bytes of an error reply's body an HTTP error quotes: enough for a
// proxy's one-line reason, not a whole error page.
constexpr size_t kQuotedBodyBytes = 256;

// A reply that did not parse as an object: by the status, a parse failure or
// an HTTP error quoting the body (as valid UTF-8); a long body is quoted by its
// start and its size.
base::Error unparsedReply(const base::Error& parseErr, int status, std::string_view body) {
  if (status < 400) return base::Errorf("parse response JSON: %w", parseErr);
  return base::Errorf("HTTP %d: %s", status, base::ValidUtf8(output::Abbreviate(body, kQuotedBodyBytes)));
}

// nlohmann's name for a kind, as in "cannot unmarshal array into an object".
const char* kindName(base::JsonKind k) {
  switch (k) {
    case base::JsonKind::Null: return "null";
    case base::JsonKind::Bool: return "boolean";
    case base::JsonKind::String: return "string";
    case base::JsonKind::Array: return "array";
    case base::JsonKind::Object: return "object";
    default: return "number";
  }
}

// The reply without its business payload: every member but "data", and of a
// "data" object every member but its own "data". The checks and the meta
// read only these, so they stay one implementation for both forms.
base::Json skeletonOf(const base::JsonRef& root) {
  base::Json out = base::Json::object();
  root.forEachMember([&](std::string_view k, const base::JsonRef& v) {
    if (k != "data" || v.kind() != base::JsonKind::Object) {
      out[std::string(k)] = v.ToJson();
      return;
    }
    base::Json data = base::Json::object();
    v.forEachMember([&](std::string_view dk, const base::JsonRef& dv) {
      if (dk != "data") data[std::string(dk)] = dv.ToJson();
    });
    out["data"] = std::move(data);
  });
  return out;
}

// ExtractBusinessDataWithMeta's choice of payload, on the document.
base::JsonRef payloadOf(const base::JsonRef& root) {
  auto data = root.find("data");
  if (!data || data->kind() != base::JsonKind::Object) return root;
  auto inner = data->find("data");
  if (inner && !inner->isNull()) return *inner;
  return *data;
}

}  // namespace

base::Result<base::Json> APIClient::Call(const base::Context& ctx, const std::string& method,
                                         const std::string& path, std::optional<base::Json> body) {
  auto resp = send(ctx, method, path, std::move(body));
  if (!resp) return base::Fail(resp.error());

  auto parsed = base::ParseJson(resp->body);
  if (parsed && !parsed->is_object()) {
    parsed = base::Fail(base::Errorf("cannot unmarshal %s into an object", parsed->type_name()));
  }
  if (!parsed) return base::Fail(unparsedReply(parsed.error(), resp->status, resp->body));
  if (base::Error err = checkReply(*parsed, resp->status)) return base::Fail(err);
  return std::move(*parsed);
}

base::Result<APIClient::DocReply> APIClient::CallDoc(const base::Context& ctx, const std::string& method,
                                                     const std::string& path, std::optional<base::Json> body,
                                                     base::JsonDocParser* parser) {
  auto resp = send(ctx, method, path, std::move(body));
  if (!resp) return base::Fail(resp.error());

  base::PaddedBuffer text(resp->body);
  const int status = resp->status;
  std::string().swap(resp->body);  // one copy of a large body at a time (assigning would keep its storage)
  base::JsonDocParser own;
  base::Result<base::JsonDoc> parsed = (parser ? *parser : own).Parse(text);
  if (parsed && parsed->Root().kind() != base::JsonKind::Object) {
    std::string_view kind = kindName(parsed->Root().kind());
    std::string raw(parsed->Text());
    parsed = base::Fail(base::Errorf("cannot unmarshal %s into an object", kind));
    return base::Fail(unparsedReply(parsed.error(), status, raw));
  }
  if (!parsed) return base::Fail(unparsedReply(parsed.error(), status, text.view()));

  DocReply reply;
  reply.doc = std::make_unique<base::JsonDoc>(std::move(*parsed));
  const base::JsonRef root = reply.doc->Root();
  const base::Json skeleton = skeletonOf(root);
  if (base::Error err = checkReply(skeleton, status)) return base::Fail(err);
  reply.meta = ExtractBusinessDataWithMeta(skeleton).second;
  reply.payload = payloadOf(root);
  return reply;
}

void APIClient::PaginateDocs(const base::Context& ctx, const std::string& method, const std::string& path,
                             std::optional<base::Json> body, std::int64_t pageSize, std::int64_t maxPages,
                             base::Clock::Duration delay, DocPages& out) {
  if (!body || !body->is_object()) body = base::Json::object();
  base::JsonDocParser parser;
  for (std::int64_t page = 1; maxPages < 1 || page <= maxPages; ++page) {
    (*body)["page"] = page;
    (*body)["limit"] = pageSize;
    auto reply = CallDoc(ctx, method, path, body, &parser);
    if (!reply) {
      out.err = reply.error();
      return;
    }
    std::int64_t total = reply->meta ? reply->meta->Count : 0;
    size_t received = 0;
    if (reply->payload.kind() == base::JsonKind::Array) {
      received = reply->payload.size();
      if (received > 0) {
        out.lists.push_back(reply->payload);
        out.docs.push_back(std::move(reply->doc));
        out.count += received;
      }
    }
    if (static_cast<std::int64_t>(out.count) >= total || received == 0) break;
    if (maxPages >= 1 && page >= maxPages) break;
    const base::Clock& clock = Clock ? *Clock : *base::RealClock();
    if (base::Error e = clock.Sleep(ctx, delay)) {
      out.err = e;
      return;
    }
  }
}

APIClient::PageResult APIClient::PaginateByPage(const base::Context& ctx, const std::string& method,
                                                const std::string& path, std::optional<base::Json> body,
                                                std::int64_t pageSize, std::int64_t maxPages, base::Clock::Duration delay) {
  if (!body || !body->is_object()) body = base::Json::object();
  PageResult result;
  base::Json collected = base::Json::array();
  auto finish = [&](base::Error err) {
    if (!collected.empty()) result.records = std::move(collected);
    result.err = std::move(err);
    return std::move(result);
  };
  for (std::int64_t page = 1; maxPages < 1 || page <= maxPages; ++page) {
    (*body)["page"] = page;
    (*body)["limit"] = pageSize;
    auto resp = Call(ctx, method, path, body);
    if (!resp) return finish(resp.error());
    auto [payload, meta] = ExtractBusinessDataWithMeta(*resp);
    std::int64_t total = meta ? meta->Count : 0;
    size_t received = 0;
    if (payload.is_array()) {
      received = payload.size();
      for (auto& rec : payload) collected.push_back(std::move(rec));
    }
    if (static_cast<std::int64_t>(collected.size()) >= total || received == 0) break;
    if (maxPages >= 1 && page >= maxPages) break;
    const base::Clock& clock = Clock ? *Clock : *base::RealClock();
    if (base::Error e = clock.Sleep(ctx, delay)) return finish(e);
  }
  return finish({});
}

}  // namespace client

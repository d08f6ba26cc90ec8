#include "internal/client/client.h"

#include <algorithm>
#include <charconv>
#include <new>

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

base::Result<int> APIClient::send(const base::Context& ctx, const std::string& method, const std::string& path,
                                  std::optional<base::Json> body, base::PaddedBuffer& text) {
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
  // The body goes straight into the parser's buffer: one copy of a large
  // reply, grown in place, with room made once when its length is announced.
  bool noMemory = false;
  req.onHead = [&](const base::http::Response& head) {
    auto length = base::http::GetHeader(head.headers, "Content-Length");
    std::uint64_t n = 0;
    if (length && std::from_chars(length->data(), length->data() + length->size(), n).ec == std::errc()) {
      try {
        text.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, base::http::DefaultMaxBodyBytes())));
      } catch (const std::bad_alloc&) {
        // Only a hint: the body still grows as it arrives.
      }
    }
    return true;
  };
  req.onBody = [&](std::string_view chunk) {
    try {
      text.Append(chunk);
    } catch (const std::bad_alloc&) {
      noMemory = true;
      return false;
    }
    return true;
  };

  // A method or key that would split the request line or a header.
  if (base::Error err = base::http::ValidateRequest(req)) return base::Fail(base::Errorf("create request: %w", err));
  if (!HTTP) return base::Fail(base::Error::New("http request failed: no HTTP client"));
  auto resp = HTTP->RoundTrip(req);
  if (!resp) {
    if (noMemory) return base::Fail(base::Error::New("read response: cannot allocate memory"));
    return base::Fail(base::Errorf("http request failed: %w", resp.error()));
  }
  // A transport that does not stream hands the body back whole.
  if (text.size() == 0 && !resp->body.empty()) {
    text.Append(resp->body);
    std::string().swap(resp->body);
  }
  return resp->status;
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

base::Result<APIClient::Reply> APIClient::Call(const base::Context& ctx, const std::string& method,
                                               const std::string& path, std::optional<base::Json> body,
                                               base::JsonDocParser* parser) {
  base::PaddedBuffer text;
  auto status = send(ctx, method, path, std::move(body), text);
  if (!status) return base::Fail(status.error());

  base::JsonDocParser own;
  base::Result<base::JsonDoc> parsed = (parser ? *parser : own).Parse(text);
  if (parsed && parsed->Root().kind() != base::JsonKind::Object) {
    std::string_view kind = kindName(parsed->Root().kind());
    std::string raw(parsed->Text());
    parsed = base::Fail(base::Errorf("cannot unmarshal %s into an object", kind));
    return base::Fail(unparsedReply(parsed.error(), *status, raw));
  }
  if (!parsed) return base::Fail(unparsedReply(parsed.error(), *status, text.view()));

  Reply reply;
  reply.doc = std::make_unique<base::JsonDoc>(std::move(*parsed));
  reply.root = reply.doc->Root();
  const base::Json skeleton = skeletonOf(reply.root);
  if (base::Error err = checkReply(skeleton, *status)) return base::Fail(err);
  reply.meta = ExtractBusinessDataWithMeta(skeleton).second;
  reply.payload = payloadOf(reply.root);
  return reply;
}

APIClient::Pages APIClient::PaginateByPage(const base::Context& ctx, const std::string& method,
                                           const std::string& path, std::optional<base::Json> body,
                                           std::int64_t pageSize, std::int64_t maxPages,
                                           base::Clock::Duration delay) {
  Pages out;
  if (!body || !body->is_object()) body = base::Json::object();
  base::JsonDocParser parser;
  for (std::int64_t page = 1;; ++page) {
    (*body)["page"] = page;
    (*body)["limit"] = pageSize;
    auto reply = Call(ctx, method, path, body, &parser);
    if (!reply) {
      out.err = reply.error();
      return out;
    }
    const std::int64_t total = reply->Count();
    std::size_t received = 0;
    if (reply->payload.kind() == base::JsonKind::Array) {
      received = reply->payload.size();
      if (received > 0) {
        out.lists.push_back(reply->payload);
        out.docs.push_back(std::move(reply->doc));
        out.count += received;
      }
    }
    const auto collected = static_cast<std::int64_t>(out.count);
    if (collected >= total || received == 0) break;
    if (maxPages >= 1 && page >= maxPages) {
      // The platform has more than the page limit let through.
      if (ErrOut) {
        (void)ErrOut->Write(base::Format("⚠ 已达翻页上限 %d 页：已获取 %d / %d 条，使用 --page-limit 调大上限（0 为不限）\n",
                                         maxPages, collected, total));
      }
      break;
    }
    const base::Clock& clock = Clock ? *Clock : *base::RealClock();
    if (base::Error e = clock.Sleep(ctx, delay)) {
      out.err = e;
      return out;
    }
  }
  return out;
}

}  // namespace client

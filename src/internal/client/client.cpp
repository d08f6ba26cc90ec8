#include "internal/client/client.h"

#include "internal/base/format.h"
#include "internal/core/secret.h"
#include "internal/output/errors.h"

namespace client {

base::Error APIClient::injectPublicParams(std::optional<base::Json>& body) const {
  if (!body) return {};
  auto companyId = core::ResolveSecret(Config.CompanyId.Plain, Config.CompanyId.Ref, "companyId", KeychainGet);
  if (!companyId) return companyId.error();
  if (!body->is_object()) *body = base::Json::object();
  (*body)["companyId"] = *companyId;
  return {};
}

base::Result<base::Json> APIClient::Call(const base::Context& ctx, const std::string& method,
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

  auto parsed = base::ParseJson(resp->body);
  if (parsed && !parsed->is_object()) {
    parsed = base::Fail(base::Errorf("cannot unmarshal %s into an object", parsed->type_name()));
  }
  if (!parsed) {
    if (resp->status < 400) return base::Fail(base::Errorf("parse response JSON: %w", parsed.error()));
    return base::Fail(base::Errorf("HTTP %d: %s", resp->status, resp->body));
  }

  std::string requestID = ResponseRequestID(*parsed);
  if (requestID.empty()) {
    LastMeta.reset();
  } else {
    LastMeta = output::Meta{0, requestID};
  }
  if (base::Error err = CheckPlovexResponse(*parsed)) return base::Fail(err);
  if (resp->status >= 400) return base::Fail(base::Errorf("HTTP %d", resp->status));
  return std::move(*parsed);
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

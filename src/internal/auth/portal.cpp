#include "internal/auth/portal.h"

#include <chrono>

namespace auth {

base::Result<base::http::Response> postPortal(base::http::Transport& client, const base::Clock& clock,
                                              const std::string& url, const std::string& apiKey,
                                              const std::string& body) {
  auto [ctx, cancel] = clock.WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  base::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + apiKey}};
  req.body = body;
  req.ctx = ctx;
  auto resp = client.RoundTrip(req);
  cancel();
  return resp;
}

const base::Json* member(const base::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string stringMember(const base::Json& obj, const char* key) {
  const base::Json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

const base::Json* dataObject(const base::Json& reply) {
  const base::Json* d = member(reply, "data");
  return d != nullptr && d->is_object() ? d : nullptr;
}

std::string stringWithFallback(const base::Json& reply, const char* key) {
  std::string v = stringMember(reply, key);
  if (v.empty()) {
    if (const base::Json* d = dataObject(reply)) v = stringMember(*d, key);
  }
  return v;
}

}  // namespace auth

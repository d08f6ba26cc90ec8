/*
 * Answers requests from one shared State. The constructor seeds that state and fills the route
 * table; Handle then locks the mutex, sends portal paths to PortalQuery and /memberAuth to
 * MemberAuthPage, and puts router paths through the key, body and company checks before a route
 * handler runs. Handlers take no lock themselves and rely on the one Handle holds. The helpers at
 * the top read loosely typed JSON as text, so an id matches whether it came as a number or a
 * string.
 */
#include "fakes/platform_model.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "fakes/platform_model/state.h"
#include "internal/text/format.h"

namespace fakes {
namespace model {

// Increments before formatting, so with seq at 0 the first id is emu-000001. The counter has no
// lock of its own; callers must hold the state's mutex.
std::string State::RequestId() { return base::Format("emu-%06d", ++seq); }

Reply Ok(State& st, const Json& payload, std::optional<std::int64_t> count) {
  return Success(payload, count, st.RequestId());
}

Reply Fail(State& st, std::int64_t ret, const std::string& msg) { return BusinessRefusal(ret, msg, st.RequestId()); }

// The count is the size of the whole list handed in, so callers filter first and must not cut the
// list themselves.
Reply ListPage(State& st, const std::vector<Json>& items, const Json& body) {
  return Ok(st, PageOf(items, body), static_cast<std::int64_t>(items.size()));
}

// The number 12 and the string "12" both give "12". Null, booleans, floats, arrays and objects
// give "", which callers treat as missing.
std::string Text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  return "";
}

// An absent key and an unusable value both give ""; use Has where that difference matters.
std::string Member(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return "";
  return Text(body[key]);
}

bool Has(const Json& body, const char* key) { return body.is_object() && body.contains(key); }

std::vector<std::string> TextList(const Json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    std::string t = Text(e);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// An empty id is refused up front, or it would match a record whose key is null. The pointer
// refers into the vector, so adding or erasing items can invalidate it.
Json* FindBy(std::vector<Json>& items, const char* key, const std::string& id) {
  if (id.empty()) return nullptr;
  for (auto& it : items) {
    if (it.contains(key) && Text(it[key]) == id) return &it;
  }
  return nullptr;
}

// At most 18 digits always fit a signed 64-bit integer, so stoll cannot overflow. Other text stays
// a string; "007" becomes 7.
Json IdValue(const std::string& id) {
  bool digits = !id.empty() && id.size() < 19 &&
                std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
  if (digits) return Json(std::stoll(id));
  return Json(id);
}

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace model

struct PlatformModel::Impl {
  model::State st;
  model::Routes routes;
};

PlatformModel::PlatformModel() : PlatformModel(Options{}) {}

PlatformModel::PlatformModel(Options opts) : impl_(std::make_unique<Impl>()) {
  impl_->st.opts = std::move(opts);
  // The configured key lives in the same map as issued keys, which is why IssuedKeys has to filter
  // it out.
  impl_->st.keys[impl_->st.opts.apiKey] = model::State::IssuedKey{.userId = impl_->st.opts.userId, .isBoss = true};
  model::SeedOrganisation(impl_->st);
  model::SeedStores(impl_->st);
  model::RegisterStaff(impl_->routes);
  model::RegisterAccounts(impl_->routes);
  model::RegisterTags(impl_->routes);
  model::RegisterDepartments(impl_->routes);
  model::RegisterRoles(impl_->routes);
  model::RegisterDevices(impl_->routes);
}

PlatformModel::~PlatformModel() = default;

const PlatformModel::Options& PlatformModel::options() const { return impl_->st.opts; }

std::vector<std::string> PlatformModel::IssuedKeys() const {
  std::lock_guard<std::mutex> lk(impl_->st.mu);
  std::vector<std::string> out;
  for (const auto& [k, v] : impl_->st.keys) {
    if (k != impl_->st.opts.apiKey) out.push_back(k);
  }
  return out;
}

void PlatformModel::SetKeyStatus(const std::string& key, const std::string& status) {
  std::lock_guard<std::mutex> lk(impl_->st.mu);
  if (auto it = impl_->st.keys.find(key); it != impl_->st.keys.end()) it->second.status = status;
}

std::vector<std::string> PlatformModel::APIPaths() const {
  std::vector<std::string> out;
  for (const auto& [p, h] : impl_->routes) out.push_back(p);
  return out;
}

void PlatformModel::Install(PlatformServer& server) {
  auto handle = [this](const PlatformRequest& req) { return Handle(req); };
  for (const auto& [p, h] : impl_->routes) server.On(APIPath(p), handle);
  server.On(APIPath("/app/builtin/company"), handle);
  for (const char* p : {"/app/cli/user", "/app/cli/terminals", "/app/cli/terminal-status", "/app/cli/init",
                        "/app/cli/poll"}) {
    server.On(PortalPath(p), handle);
  }
  server.On("/memberAuth", handle);
}

Reply PlatformModel::Handle(const PlatformRequest& req) {
  model::State& st = impl_->st;
  // Held until the reply is built. The mutex is not recursive, so a handler must not call
  // IssuedKeys or SetKeyStatus.
  std::lock_guard<std::mutex> lk(st.mu);
  const std::string portal = kPortalPrefix;
  if (req.path.starts_with(portal)) return model::PortalQuery(st, req.path.substr(portal.size()), req);

  if (req.path == "/memberAuth") return model::MemberAuthPage(st, req);
  const std::string router = kRouterPrefix;
  if (!req.path.starts_with(router)) return NotFoundReply(req.path);
  std::string path = req.path.substr(router.size());

  // The gateway: the bearer key first, then the body and the company it names.
  if (!model::KeyAccepted(st, req)) {
    return GatewayRefusal("401", "Unauthorized", "isv.invalid-api-key", "API Key 无效或不存在", st.RequestId(), 401);
  }
  if (!req.body.empty() && (!req.jsonValid || !req.json.is_object())) {
    return GatewayRefusal("400", "Bad Request", "isv.invalid-body", "请求体不是合法的 JSON 对象", st.RequestId(), 400);
  }
  // The field is optional, but once present it must match as text; null reads as "".
  if (model::Has(req.json, "companyId") && model::Member(req.json, "companyId") != st.opts.companyId) {
    return GatewayRefusal("403", "Forbidden", "isv.company-mismatch", "companyId 与 API Key 不匹配", st.RequestId());
  }
  if (path == "/app/builtin/company") return model::CompanyInfo(st, req);
  auto it = impl_->routes.find(path);
  if (it == impl_->routes.end()) return NotFoundReply(req.path);
  // An empty request body becomes {}, because body.value() in the handlers throws on anything but
  // an object.
  base::Json body = req.json.is_object() ? req.json : base::Json::object();
  return it->second(st, body);
}

}  // namespace fakes

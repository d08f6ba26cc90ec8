#include "internal/auth/company.h"

#include <chrono>
#include <optional>

#include "internal/base/context.h"
#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/output/errors.h"

namespace auth {
namespace {

// Builds the decoded value with every non-integer number kept as its literal
// text (integers are exact already), so ids are never rounded.
class LiteralSax : public nlohmann::detail::json_sax_dom_parser<base::Json> {
 public:
  explicit LiteralSax(base::Json& root) : json_sax_dom_parser(root, false) {}
  bool number_float(double /*value*/, const std::string& literal) {
    std::string copy = literal;
    return string(copy);
  }
};

base::Result<base::Json> decodeKeepingLiterals(const std::string& body) {
  // First pass for the parser's message and the nesting limit.
  auto checked = base::ParseJson(body);
  if (!checked) return base::Fail(checked.error());
  base::Json root;
  LiteralSax sax(root);
  if (!base::Json::sax_parse(body, &sax) || sax.is_errored()) {
    return base::Fail(base::Error::New("invalid JSON"));
  }
  return root;
}

// The text of a scalar id: a string as is, an integer in decimal, a kept
// literal as written; null or absent gives "". Other kinds are refused.
base::Result<std::string> scalarText(const base::Json* v) {
  if (v == nullptr || v->is_null()) return std::string();
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
  if (v->is_number_float()) return base::FormatFloatV(v->get<double>());
  return base::Fail(base::Errorf("unexpected JSON scalar type %s", v->type_name()));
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

}  // namespace

base::Result<CompanyInfo> FetchCompanyInfo(base::http::Transport& client, const std::string& gatewayBase,
                                           const std::string& apiKey) {
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  base::http::Request req;
  req.method = "GET";
  req.url = gatewayBase + "/app/builtin/company";
  req.headers = {{"Authorization", "Bearer " + apiKey}};
  req.ctx = ctx;
  auto resp = client.RoundTrip(req);
  cancel();
  if (!resp) return base::Fail(base::Errorf("fetch company info: %w", resp.error()));

  auto decoded = decodeKeepingLiterals(resp->body);
  if (!decoded) return base::Fail(base::Errorf("parse company response: %w", decoded.error()));
  const base::Json& reply = *decoded;

  auto code = scalarText(member(reply, "code"));
  if (!code) return base::Fail(base::Errorf("parse company response code: %w", code.error()));
  if (*code != "0") {
    std::string requestId = stringMember(reply, "request_id");
    if (requestId.empty()) requestId = stringMember(reply, "requestId");
    return base::Fail(output::ErrGateway(*code, stringMember(reply, "msg"), stringMember(reply, "sub_code"),
                                         stringMember(reply, "sub_msg"), requestId));
  }

  CompanyInfo info;
  const base::Json* data = member(reply, "data");
  if (data == nullptr || !data->is_object()) return info;
  auto companyId = scalarText(member(*data, "companyId"));
  if (!companyId) return base::Fail(base::Errorf("parse companyId: %w", companyId.error()));
  auto userId = scalarText(member(*data, "userId"));
  if (!userId) return base::Fail(base::Errorf("parse userId: %w", userId.error()));
  info.CompanyId = std::move(*companyId);
  info.UserId = std::move(*userId);
  return info;
}

}  // namespace auth

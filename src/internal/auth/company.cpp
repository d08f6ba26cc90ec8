/*
 * Asks the gateway which company and user a key serves. The request runs under its own time limit;
 * then the reply is decoded, its code judged and the two ids taken from the data object. Transport
 * and decoding failures are wrapped as ordinary errors, while a refusal by the gateway becomes an
 * error that carries the reply's own codes, messages and request id.
 */
#include "internal/auth/company.h"

#include <chrono>

#include "internal/auth/portal.h"
#include "internal/auth/scalar.h"
#include "internal/base/context.h"
#include "internal/text/format.h"
#include "internal/json/json.h"
#include "internal/output/errors.h"

namespace auth {

base::Result<CompanyInfo> FetchCompanyInfo(base::http::Transport& client, const base::Clock& clock,
                                           const std::string& gatewayBase,
                                           const std::string& apiKey) {
  auto [ctx, cancel] = clock.WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  base::http::Request req;
  req.method = "GET";
  req.url = gatewayBase + "/app/builtin/company";
  req.headers = {{"Authorization", "Bearer " + apiKey}};
  req.ctx = ctx;
  auto resp = client.RoundTrip(req);
  // The response or error is already in hand, so cancelling here ends the limit once for both the
  // failure return and the success path.
  cancel();
  if (!resp) return base::Fail(base::Errorf("fetch company info: %w", resp.error()));

  auto decoded = decodeKeepingLiterals(resp->body);
  if (!decoded) return base::Fail(base::Errorf("parse company response: %w", decoded.error()));
  const base::Json& reply = *decoded;

  auto code = jsonScalarString(member(reply, "code"));
  if (!code) return base::Fail(base::Errorf("parse company response code: %w", code.error()));
  // The comparison is on text: anything but exactly "0", an empty code included, is reported as a
  // gateway error.
  if (*code != "0") {
    std::string requestId = stringMember(reply, "request_id");
    // The request id is accepted under either spelling, the one with the underscore first.
    if (requestId.empty()) requestId = stringMember(reply, "requestId");
    return base::Fail(output::ErrGateway(*code, stringMember(reply, "msg"), stringMember(reply, "sub_code"),
                                         stringMember(reply, "sub_msg"), requestId));
  }

  CompanyInfo info;
  const base::Json* data = member(reply, "data");
  if (data == nullptr || !data->is_object()) return info;
  auto companyId = jsonScalarString(member(*data, "companyId"));
  if (!companyId) return base::Fail(base::Errorf("parse companyId: %w", companyId.error()));
  auto userId = jsonScalarString(member(*data, "userId"));
  if (!userId) return base::Fail(base::Errorf("parse userId: %w", userId.error()));
  info.CompanyId = std::move(*companyId);
  info.UserId = std::move(*userId);
  return info;
}

}  // namespace auth

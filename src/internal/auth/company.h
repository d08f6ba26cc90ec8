// The company query of the API gateway: which company and user an API key
// serves. Ids come back as text exactly as the reply wrote them.
#pragma once

#include <string>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/net/http.h"

namespace auth {

struct CompanyInfo {
  std::string CompanyId;
  std::string UserId;
};

// GETs gatewayBase + "/app/builtin/company" with the bearer key (10 s limit on
// top of the client's own). The HTTP status is not looked at: a "code" other
// than "0" is the gateway ExitError; a transport failure is "fetch company
// info: %w", an undecodable body "parse company response: %w". A "data" that
// is not an object gives empty ids. The limit runs on `clock`.
base::Result<CompanyInfo> FetchCompanyInfo(base::http::Transport& client, const base::Clock& clock,
                                           const std::string& gatewayBase,
                                           const std::string& apiKey);

}  // namespace auth

// The portal's list of remote machines (terminals) bound to an API key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/net/http.h"

namespace auth {

struct BoundTerminal {
  std::string MachineCode;           // never empty
  std::optional<std::string> Alias;  // absent for a null or missing alias
};

// POSTs "{}" to portalBase + "/app/cli/terminals" (10 s limit on `clock`).
// Rows come back in reply order without those whose machine code is empty.
// Key statuses are "auth" ExitErrors (exit status 3); other statuses fail
// with "cli/terminals 返回未知状态: %s".
base::Result<std::vector<BoundTerminal>> FetchCLITerminals(base::http::Transport& client, const base::Clock& clock,
                                                           const std::string& portalBase,
                                                           const std::string& apiKey);

}  // namespace auth

/*
 * Asks the portal which terminals are bound to a key and turns the reply into a list. The reply
 * has to pass transport, decoding and status checks, in that order, before its rows are read. A
 * failure at any point returns an error alone, so the caller gets no partial list. Statuses about
 * the key itself go through keyStatusError, which the user query shares.
 */
#include "internal/auth/cli_terminals.h"

#include "internal/auth/cli_user.h"
#include "internal/auth/portal.h"
#include "internal/auth/scalar.h"
#include "internal/text/format.h"

namespace auth {

base::Result<std::vector<BoundTerminal>> FetchCLITerminals(base::http::Transport& client, const base::Clock& clock,
                                                           const std::string& portalBase,
                                                           const std::string& apiKey) {
  auto resp = postPortal(client, clock, portalBase + "/app/cli/terminals", apiKey, "{}");
  if (!resp) return base::Fail(base::Errorf("cli/terminals: %w", resp.error()));
  auto decoded = decodeKeepingLiterals(resp->body);
  if (!decoded) return base::Fail(base::Errorf("parse cli/terminals: %w", decoded.error()));
  const base::Json& reply = *decoded;

  std::string status = stringWithFallback(reply, "status");
  if (status.empty()) return base::Fail(base::Error::New("parse cli/terminals: missing status"));
  if (base::Error e = keyStatusError(status)) return base::Fail(e);
  if (status != "ok") return base::Fail(base::Errorf("cli/terminals 返回未知状态: %s", status));

  const base::Json* rows = member(reply, "terminals");
  // The list may sit at the top level or inside the data object; a null at the top counts as
  // missing.
  if (rows == nullptr || rows->is_null()) {
    if (const base::Json* data = dataObject(reply)) rows = member(*data, "terminals");
  }
  std::vector<BoundTerminal> out;
  // No list in either place is a success with no terminals.
  if (rows == nullptr || rows->is_null()) return out;
  if (!rows->is_array()) {
    return base::Fail(base::Errorf("parse cli/terminals: %w", base::Error::New("terminals is not a list")));
  }
  for (const base::Json& row : *rows) {
    // One malformed row fails the whole query, while a row without a machine code is merely
    // skipped.
    if (!row.is_object() && !row.is_null()) {
      return base::Fail(base::Errorf("parse cli/terminals: %w", base::Error::New("terminal row is not an object")));
    }
    BoundTerminal t;
    t.MachineCode = stringMember(row, "machineCode");
    if (t.MachineCode.empty()) continue;
    const base::Json* alias = member(row, "terminalAlias");
    if (alias != nullptr && alias->is_string()) t.Alias = alias->get<std::string>();
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace auth

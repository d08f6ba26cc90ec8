// Shortcuts of the "account" group: store records, which employees may use
// them, and store tags.
#pragma once

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "shortcuts/common/runtime.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::account {

// The nineteen account shortcuts, in their listing order.
std::vector<common::Shortcut> Shortcuts();

// Splits on commas, trims each piece, drops empty ones; order kept.
std::vector<std::string> parseCommaList(const std::string& text);
// The pieces as a JSON array of strings (an empty array when none).
base::Json commaArray(const std::string& text);
// A one-element array holding the value unsplit.
base::Json oneElement(const std::string& value);
// The pieces joined by commas.
std::string joinComma(const std::vector<std::string>& pieces);
// Writes one line (text plus a line break) to the error stream.
void statusLine(common::RuntimeContext& rt, const std::string& text);

// A meta holding only a count.
output::Meta countMeta(std::int64_t count);
// A text flag.
common::Flag strFlag(std::string name, std::string desc, bool required = false);
// "page-size" (default "20") and "page-all", in that order.
std::vector<common::Flag> pagingFlags();
// A list call: page 1 with limit from PageSize; with --page-all every page
// through OutFormat, else the payload with a count meta (only for a total
// above 0 when `countOnlyPositive`).
base::Error runList(const base::Context& ctx, common::RuntimeContext& rt, const std::string& path, base::Json body,
                    bool countOnlyPositive);

// Groups of the package, in listing order.
std::vector<common::Shortcut> storeShortcuts();  // list .. delete
std::vector<common::Shortcut> authShortcuts();   // auth-add .. auth-users
std::vector<common::Shortcut> tagShortcuts();    // tag-list .. tag-of-store

}  // namespace shortcuts::account

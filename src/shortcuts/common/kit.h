// The pieces every service's shortcuts are made of: flag makers, the status
// line of a write, the count meta of a list, comma lists, and the list body
// that fetches one page or all of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/json/jsondoc.h"
#include "internal/output/envelope.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::common {

class RuntimeContext;

// Whether a flag must be given.
enum class Need { Optional, Required };

// A text flag (with allowed values when `enums` is not empty).
Flag StringFlag(std::string name, std::string desc, Need need = Need::Optional,
                std::vector<std::string> enums = {});
// An integer flag with its default as text ("" for none).
Flag IntFlag(std::string name, std::string desc, std::string def = {});
// A boolean flag, off unless given.
Flag BoolFlag(std::string name, std::string desc);

// The page-size and page-all flags of a list.
Flag PageSizeFlag(std::string def = "20");
Flag PageAllFlag();

// One line on the error stream telling what a write did; the text may quote
// outside values as they are (output::WriteLine escapes them).
void StatusLine(RuntimeContext& rt, const std::string& text);

// Meta carrying a record count.
output::Meta CountMeta(std::int64_t count);

// The comma-separated pieces of `text` (trimmed, empty ones dropped) as a JSON
// array of strings.
base::Json CommaArray(std::string_view text);
// The pieces joined with "," (no spaces).
std::string JoinComma(const std::vector<std::string>& pieces);

// When a single page's answer carries its count in the meta.
enum class CountShown { Always, WhenPositive };

// The body of a paged list: with --page-all every page (records only, in the
// chosen format), else the first page with its count in the meta. `body`
// holds the filters; "page" and "limit" are set here from --page-size.
// `added`, when set, gives members the printed records gain (all pages'
// records, or the first page's payload when it is an array).
base::Error ListPages(const base::Context& ctx, RuntimeContext& rt, const std::string& path, base::Json body,
                      CountShown shown = CountShown::Always, const base::AddedMembers* added = nullptr);

}  // namespace shortcuts::common

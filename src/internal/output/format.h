// Table, CSV and jq output for command results.
//
// Table and CSV are meant for lists of flat records (a non-empty list whose
// every element is an object); any other value is written as plain indented
// JSON instead. Columns are the first record's keys.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/sys/io.h"
#include "internal/json/json.h"
#include "internal/json/jsondoc.h"

namespace output {

// The format names FormatValue knows: "json", "table", "csv".
const std::vector<std::string>& FormatNames();
// No error when FormatValue knows the name ("" too); otherwise the plain
// error "unsupported format: %s". Commands call it before any request, so a
// bad name costs no call.
base::Error CheckFormat(std::string_view format);

// Writes v as "csv", "table", or "json"/"" (the success envelope without meta);
// any other name fails with "unsupported format: %s". Names are case-sensitive.
base::Error FormatValue(base::Writer& w, const base::Json& v, std::string_view format);
// The same for a compact document's value; the same bytes.
base::Error FormatValue(base::Writer& w, const base::JsonRef& v, std::string_view format);

// Writes an aligned text table: an upper-cased header line, then one line per
// record; cells padded to the column width and joined by two blanks. Returns
// the first write error.
base::Error FormatAsTable(base::Writer& w, const base::Json& v);
base::Error FormatAsTable(base::Writer& w, const base::JsonRef& v);

// Writes CSV: a header record with the keys as they are, then one record per
// element. Output goes through a 4096-byte buffer that is flushed on every
// return path; the first write error is returned.
base::Error FormatAsCSV(base::Writer& w, const base::Json& v);
base::Error FormatAsCSV(base::Writer& w, const base::JsonRef& v);

// Usage of the --jq flag: the expression sees the business data itself (the
// envelope's "data"), never the printed envelope.
inline constexpr const char* kJqFlagUsage = "jq 过滤表达式（作用于返回的数据本身，即信封中 data 的值：取第一条写 .[0]，不是 .data[0]）";

// Where a jq filter runs. A local run's filter is the user's own: it sees
// this process's environment through `env` and `$ENV`. A relayed run's
// filter comes from a remote caller: it sees an empty environment (the
// terminal's variables may hold secrets), `import` and `include` are
// refused, its engine cannot open any file, and it is stopped after a time
// limit and a smaller memory cap than a local one, with a "jq error".
struct JqEnv {
  bool Relayed = false;
  // The clock of the relayed time limit (the real clock when null).
  std::shared_ptr<base::Clock> Clock;
  // The relayed time limit; zero takes kRelayedJqTimeLimit.
  std::chrono::nanoseconds TimeLimit{0};
};
// A relayed filter's limits: wall time, and memory on top of the program's own.
inline constexpr std::chrono::seconds kRelayedJqTimeLimit{10};
inline constexpr std::uint64_t kRelayedJqMemoryBytes = std::uint64_t{256} << 20;

// Runs the jq expression over v and writes each result as indented JSON.
// A compile failure is "invalid jq expression: %w" (nothing written); a
// failing result is "jq error: %w" (results before it stay written).
// The engine reads a document's value straight into its own values (no
// tree is built on the way).
base::Error FilterJQ(base::Writer& w, const base::Json& v, std::string_view expression,
                     const JqEnv& env = {});
base::Error FilterJQ(base::Writer& w, const base::JsonRef& v, std::string_view expression,
                     const JqEnv& env = {});
// FilterJQ with the engine's allocations capped at `memoryLimit` bytes on top
// of the program's own (0: no cap); past it the run fails with "jq error:
// cannot allocate memory". FilterJQ uses the build's setting, or
// kRelayedJqMemoryBytes for a relayed run when that is smaller.
base::Error FilterJQWithMemoryLimit(base::Writer& w, const base::Json& v, std::string_view expression,
                                    std::uint64_t memoryLimit, const JqEnv& env = {});
base::Error FilterJQWithMemoryLimit(base::Writer& w, const base::JsonRef& v, std::string_view expression,
                                    std::uint64_t memoryLimit, const JqEnv& env = {});

// True for a non-empty list whose every element is an object.
bool isTabular(const base::Json& v);

// The text of a value in a cell: "<nil>" for null, texts as they are, integers
// exactly, other numbers in short %g form (1e+06, 1.5e-05), lists as
// "[a b]", objects as "map[k:v ...]" sorted by key.
std::string formatCell(const base::Json& v);

// Terminal columns the UTF-8 text takes: 2 for each East Asian wide
// character (Hangul, CJK, full-width forms), 1 for everything else; an
// invalid byte counts as one character.
std::size_t displayWidth(std::string_view s);

// The text followed by blanks up to `width` display columns; never truncated.
std::string padRight(std::string_view s, std::size_t width);

// The text with each character in upper case by the simple one-to-one
// Unicode mapping (base::ToUpper): "pīnyīn_ǎ" → "PĪNYĪN_Ǎ", "ß" stays, scripts
// without case are unchanged. The same on every machine, whatever locales it has.
std::string toUpper(std::string_view s);

// Go-style white space test (unicode.IsSpace) on one code point.
bool isUnicodeSpace(char32_t r);

}  // namespace output

// The JSON success and error envelopes every command prints.
//
// All writers here share one setting: two-space indentation, "<", ">" and "&"
// left as they are, map keys in byte order, record fields in declaration
// order, and a line break after each top-level value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/sys/io.h"
#include "internal/json/json.h"
#include "internal/json/jsondoc.h"

namespace output {

// The envelope's "meta" object.
struct Meta {
  std::int64_t Count = 0;  // "count", omitted when 0
  std::string RequestID;   // "requestId", omitted when empty
};

// Process-wide hook giving notices (a map) to attach as "_notice", or nothing.
using NoticeFunc = std::function<std::optional<base::Json>()>;

// Installs (or, with an empty function, removes) the notice hook; safe to call
// while other threads write envelopes.
void SetNoticeFunc(NoticeFunc f);

// The notices the installed hook gives now; nullopt when no hook is installed,
// it gives nothing, or its map is empty.
std::optional<base::Json> CurrentNotice();

// Writes {"ok":true,"data":...,"meta":...,"_notice":...}. "data" is omitted only
// when data is nullopt (a present json null prints null); "meta" when absent;
// "_notice" when the hook gives nothing. Returns the writer's error.
// Passing a Json lvalue copies it into the optional: move large data in.
base::Error PrintJSON(base::Writer& w, const std::optional<base::Json>& data,
                      const std::optional<Meta>& meta = std::nullopt);

// PrintJSON of records whose fields keep their declaration order.
base::Error PrintOrderedJSON(base::Writer& w, const base::OrderedJson& data);

// PrintJSON without the copy: data == nullptr omits "data".
base::Error printEnvelope(base::Writer& w, const base::Json* data, const std::optional<Meta>& meta);
base::Error printEnvelope(base::Writer& w, const base::JsonRef* data, const std::optional<Meta>& meta);

// PrintJSON of a compact document's value (nullptr omits "data"). The text
// is handed to the writer in chunks of about 1 MiB as it is produced.
base::Error PrintJSONDoc(base::Writer& w, const base::JsonRef* data, const std::optional<Meta>& meta);

// Writes the value alone (no envelope) with the same settings. Returns the writer's error.
base::Error PrintRawJSON(base::Writer& w, const base::Json& v);
base::Error PrintRawJSON(base::Writer& w, const base::NlohmannView<base::Json>& v);
base::Error PrintRawJSON(base::Writer& w, const base::JsonRef& v);

// Writes {"ok":false,"error":...,"_notice":...} for the ExitError found in err;
// nothing when there is none or it has no detail. Encoded fully in memory
// before writing; write failures are ignored.
void WriteErrorEnvelope(base::Writer& w, const base::Error& err);

// The JSON text of `v` with the envelope settings, including the final line break.
std::string EncodeJSON(const base::Json& v);

}  // namespace output

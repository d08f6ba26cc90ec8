// Helpers shared by the browser shortcuts: the argument object built from
// flags by the common rules, and the ways their results are printed.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::common {

// Builds a bridge tool's argument object from the command's flags: optional
// texts only when not empty, integers only when not 0, booleans only as true.
class KevraArgs {
 public:
  explicit KevraArgs(const RuntimeContext& rc) : rc_(rc), obj_(base::Json::object()) {}

  // The text flag's value under `key`, even when empty.
  KevraArgs& Always(const std::string& key, const std::string& flag);
  // The text flag's value under `key` when it is not empty.
  KevraArgs& Str(const std::string& key, const std::string& flag);
  // The integer flag's value under `key` when it is not 0.
  KevraArgs& Int(const std::string& key, const std::string& flag);
  // true under `key` when the boolean flag is set.
  KevraArgs& Bool(const std::string& key, const std::string& flag);
  // "timeoutMs" from --timeout and "targetId" from --target-id, by the rules above.
  KevraArgs& TimeoutAndTarget();
  // Any value under `key`.
  KevraArgs& Set(const std::string& key, base::Json value);

  bool Empty() const { return obj_.empty(); }
  const base::Json& Object() const { return obj_; }
  // The object, or nothing when it has no member (the call then sends no "args").
  std::optional<base::Json> ObjectOrNone() const;

 private:
  const RuntimeContext& rc_;
  base::Json obj_;
};

// Calls the tool and prints its data as the success envelope without meta.
base::Error InvokeAndPrintJSON(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                               const std::optional<base::Json>& args);
// Calls the tool and prints its data honouring --format and --jq.
base::Error InvokeAndFormat(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                            const std::optional<base::Json>& args);
// Calls the tool and, once it succeeded, writes `line` and a line break to the
// error stream; the data is dropped unless `then` asks for the envelope too.
enum class AfterLine { Nothing, PrintJSON };
base::Error InvokeWithLine(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                           const std::optional<base::Json>& args, const std::string& line,
                           AfterLine then = AfterLine::Nothing);

}  // namespace shortcuts::common

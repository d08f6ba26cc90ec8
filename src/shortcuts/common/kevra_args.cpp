#include "shortcuts/common/kevra_args.h"

#include <utility>

#include "internal/output/envelope.h"
#include "internal/output/human.h"

namespace shortcuts::common {

KevraArgs& KevraArgs::Always(const std::string& key, const std::string& flag) {
  obj_[key] = rc_.Str(flag);
  return *this;
}

KevraArgs& KevraArgs::Str(const std::string& key, const std::string& flag) {
  if (std::string v = rc_.Str(flag); !v.empty()) obj_[key] = std::move(v);
  return *this;
}

KevraArgs& KevraArgs::Int(const std::string& key, const std::string& flag) {
  if (std::int64_t v = rc_.Int(flag); v != 0) obj_[key] = v;
  return *this;
}

KevraArgs& KevraArgs::Bool(const std::string& key, const std::string& flag) {
  if (rc_.Bool(flag)) obj_[key] = true;
  return *this;
}

KevraArgs& KevraArgs::TimeoutAndTarget() { return Int("timeoutMs", "timeout").Str("targetId", "target-id"); }

KevraArgs& KevraArgs::Set(const std::string& key, base::Json value) {
  obj_[key] = std::move(value);
  return *this;
}

std::optional<base::Json> KevraArgs::ObjectOrNone() const {
  if (obj_.empty()) return std::nullopt;
  return obj_;
}

namespace {

enum class Printer { PrintJSON, OutFormat };

// Prints a bridge answer's data. An answer without data (or with data null)
// gives the envelope without a "data" key, like any value-less envelope; jq
// and the table and CSV formats see null.
base::Error printData(RuntimeContext& rc, const std::optional<base::Json>& data, Printer how) {
  bool envelope = rc.JqExpr.empty() && (rc.Format.empty() || rc.Format == "json");
  if (data || !envelope) {
    static const base::Json kNull;
    const base::Json& v = data ? *data : kNull;
    return how == Printer::PrintJSON ? rc.PrintJSON(v) : rc.OutFormat(v);
  }
  return output::PrintJSON(rc.Out(), std::nullopt, how == Printer::PrintJSON ? rc.LastMeta : std::nullopt);
}

}  // namespace

base::Error InvokeAndPrintJSON(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                               const std::optional<base::Json>& args) {
  auto res = rc.InvokeKevra(ctx, tool, args);
  if (res.err) return res.err;
  return printData(rc, res.data, Printer::PrintJSON);
}

base::Error InvokeAndFormat(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                            const std::optional<base::Json>& args) {
  auto res = rc.InvokeKevra(ctx, tool, args);
  if (res.err) return res.err;
  return printData(rc, res.data, Printer::OutFormat);
}

base::Error InvokeWithLine(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                           const std::optional<base::Json>& args, const std::string& line, AfterLine then) {
  auto res = rc.InvokeKevra(ctx, tool, args);
  if (res.err) return res.err;
  // Like any progress line, a failed write does not undo the done operation.
  (void)output::WriteLine(rc.ErrOut(), line);
  if (then == AfterLine::PrintJSON) return printData(rc, res.data, Printer::PrintJSON);
  return {};
}

}  // namespace shortcuts::common

#include "shortcuts/common/kevra_args.h"

#include <utility>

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

base::Error InvokeAndPrintJSON(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                               const std::optional<base::Json>& args) {
  auto res = rc.InvokeKevra(ctx, tool, args);
  if (res.err) return res.err;
  return rc.PrintJSON(res.data.value_or(base::Json(nullptr)));
}

base::Error InvokeAndFormat(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                            const std::optional<base::Json>& args) {
  auto res = rc.InvokeKevra(ctx, tool, args);
  if (res.err) return res.err;
  return rc.OutFormat(res.data.value_or(base::Json(nullptr)));
}

base::Error InvokeWithLine(const base::Context& ctx, RuntimeContext& rc, const std::string& tool,
                           const std::optional<base::Json>& args, const std::string& line, AfterLine then) {
  auto res = rc.InvokeKevra(ctx, tool, args);
  if (res.err) return res.err;
  // Like any progress line, a failed write does not undo the done operation.
  (void)rc.ErrOut().Write(line + "\n");
  if (then == AfterLine::PrintJSON) return rc.PrintJSON(res.data.value_or(base::Json(nullptr)));
  return {};
}

}  // namespace shortcuts::common

#include "shortcuts/automation/automation.h"

#include "internal/output/errors.h"
#include "shortcuts/common/kevra_args.h"
#include "shortcuts/common/kit.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::automation {
namespace {

base::Error runExecute(const base::Context& ctx, common::RuntimeContext& rc) {
  // Any JSON value passes; the bridge reads the steps. Empty text is not JSON.
  auto steps = base::ParseJson(rc.Str("steps"));
  if (!steps) return output::ErrValidation("invalid --steps JSON: %v", steps.error());
  base::Json args = base::Json::object();
  args["steps"] = std::move(*steps);
  return common::InvokeAndPrintJSON(ctx, rc, "run_automation", args);
}

}  // namespace

std::vector<common::Shortcut> Shortcuts() {
  return {common::Shortcut{.Service = "automation",
                           .Command = "run",
                           .Description = "多步骤自动化流程",
                           .Risk = "write",
                           .Flags = {common::StringFlag("steps", "步骤 JSON 数组", common::Need::Required)},
                           .Execute = runExecute}};
}

}  // namespace shortcuts::automation

// RuntimeContext::InvokeKevra: the bridge call every browser shortcut makes.
#include "internal/kevra/client.h"
#include "shortcuts/common/runtime.h"

namespace shortcuts::common {

RuntimeContext::KevraResult RuntimeContext::InvokeKevra(const base::Context& ctx, const std::string& tool,
                                                        const std::optional<base::Json>& args) {
  kevra::KevraClient client = kevra::NewClient(Factory.Env->Addr.BridgeURL, APIKey, Factory.Env->Clock.get());
  kevra::InvokeResult res = client.Invoke(ctx, tool, args);
  if (!res.response) return {std::nullopt, std::move(res.err)};
  return {std::move(res.response->Data), std::move(res.err)};
}

}  // namespace shortcuts::common

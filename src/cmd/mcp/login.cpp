// Sign-in gating of tool calls and the `login` tool.
#include "cmd/mcp/mcp.h"

namespace cmd::mcp {

constexpr const char* kNotSignedIn = "未登录。请先调用 login 获取授权链接。";

base::Result<std::string> validKey(cmdutil::Factory& f, base::http::Transport&, const std::string&,
                                   std::string* checked) {
  std::optional<std::string> key = localKey(f);
  if (!key) return std::string();
  if (checked) *checked = *key;
  return *key;
}

LoginCheck ensureLogin(cmdutil::Factory& f) {
  LoginCheck out;
  auto client = httpClient(f);
  auto [portal, openPlatform] = endpoints(f);
  auto key = validKey(f, *client, portal, &out.apiKey);
  if (!key) {
    out.err = key.error();
    return out;
  }
  if (!key->empty()) return out;
  out.message = kNotSignedIn;
  return out;
}

base::Result<std::string> beginLogin(cmdutil::Factory&, std::string*) { return std::string("已登录"); }

std::string waitingMessage(cmdutil::Factory&, const std::string&) { return "申请仍在审核，请稍后重试"; }

}  // namespace cmd::mcp

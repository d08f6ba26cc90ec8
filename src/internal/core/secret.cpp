#include "internal/core/secret.h"

#include "internal/text/format.h"

namespace core {

namespace {
constexpr const char* kKeychainService = "plovex-cli";
}

base::Result<std::string> ResolveSecret(const std::string& plain, const std::optional<SecretRef>& ref,
                                        const std::string& displayName, const KeychainGetter& get) {
  if (plain.empty() && !ref) {
    return base::Fail(base::Errorf("%s 未配置，请先执行 plovex-cli config init", displayName));
  }
  if (!ref) return plain;
  if (ref->Source == "keychain") {
    if (get) {
      auto value = get(kKeychainService, ref->ID);
      if (value && !value->empty()) return std::move(*value);
    }
    return base::Fail(base::Errorf(
        "系统钥匙串中没有 %s（沙盒通常读不到钥匙串）。请在沙盒外执行命令，也可以重新初始化后使用：plovex-cli config init",
        displayName));
  }
  if (ref->Source == "encrypted") {
    return base::Fail(base::Errorf("%s 已加密存储，无法直接读取", displayName));
  }
  return base::Fail(base::Errorf("未知的密钥存储方式 %q，请重新执行 plovex-cli config init", ref->Source));
}

}  // namespace core

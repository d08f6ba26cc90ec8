#include "internal/core/secret.h"

#include "internal/keychain/keychain.h"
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
      // Not missing but unreachable: say why, and what to do.
      if (!value && value.error().Is(keychain::ErrNoSessionBus())) {
        return base::Fail(base::Errorf(
            "无法读取系统钥匙串中的 %s：没有 D-Bus 会话总线（DBUS_SESSION_BUS_ADDRESS 未设置），连不上 Secret "
            "Service（如 gnome-keyring）。请在桌面登录会话中执行命令，或先用 dbus-run-session 启动会话总线并在其中运行 "
            "gnome-keyring-daemon --unlock，也可以重新初始化后使用：plovex-cli config init",
            displayName));
      }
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

/*
 * Reads the recorded global Skills version and compares it with the remote one. Only the local
 * part can fail the check: once a version is known to be installed, the result is true and the
 * remote comparison just changes the printed lines.
 */
#include "cmd/doctor/doctor.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/skills/catalog.h"
#include "internal/skills/state.h"
#include "internal/update/check.h"

namespace cmd::doctor {

bool checkSkillsVersion(const core::Env& env, base::Writer& w, base::http::Transport& client) {
  auto print = [&](const std::string& text) { (void)w.Write(text); };
  print("\n检查 Skills...\n");
  auto state = skills::LoadState(skills::StatePath(env, "global", env.WorkDir));
  if (!state) {
    print(base::Format("  ✗ 读取 Skills 安装状态失败: %s\n", base::EscapeControls(state.error().message())));
    return false;
  }
  // Loading can succeed and still hold no state, so the inner value is tested before its Version
  // is read.
  if (!*state || base::TrimSpace((*state)->Version).empty()) {
    print("  ⚠ 尚未安装 Skills\n");
    print("    请执行 `plovex-cli skills install`\n");
    return false;
  }
  const std::string& installed = (*state)->Version;
  print(base::Format("  ✓ 已安装版本: %s\n", base::EscapeControls(installed)));
  std::string baseURL = skills::ResolveBaseURL(env);
  if (baseURL.empty()) {
    print("  - 未配置远程地址，跳过版本比对\n");
    return true;
  }
  auto latest = skills::FetchLatest(client, baseURL);
  if (!latest) {
    print("  ⚠ 无法检查远程版本\n");
  } else if (update::compareVersions(installed, latest->Version) < 0) {
    print(base::Format("  ⚠ 发现新版本: %s（当前 %s）\n", base::EscapeControls(latest->Version),
                       base::EscapeControls(installed)));
    print("    可执行 `plovex-cli skills update` 升级\n");
  } else {
    print("  ✓ 已是最新版本\n");
  }
  return true;
}

}  // namespace cmd::doctor

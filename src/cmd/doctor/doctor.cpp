/*
 * Prints the self-check as one pass in which earlier stages feed later ones: the loaded profile
 * and the resolved key decide whether the portal is asked about the binding, and the local
 * client's login state supplies the machine string for that question. The login state is therefore
 * fetched before the binding check, although its own findings are printed after it. A failed stage
 * lowers a flag instead of returning, so the bridge and skills checks run whatever came before,
 * and the flags meet only in the closing verdict.
 */
#include "cmd/doctor/doctor.h"

#include "internal/net/http_failure.h"

#include "cmd/doctor/checks.h"
#include "cmd/env/fixpath.h"
#include "internal/auth/local_client.h"
#include "internal/auth/terminal_status.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/cmdutil/apikey.h"
#include "internal/core/config.h"

namespace cmd::doctor {

namespace {

// Where there is no desktop client to start: what the user can do instead.
[[maybe_unused]] constexpr const char* kNoClientHere =
    "    本机（Linux）没有 Plovex 客户端，也没有 plovex start：浏览器命令请在装有客户端的电脑上执行，"
    "或加 --terminal 交给已绑定的终端（plovex-cli terminal list 查看）\n";

// The limit goes through the clock's RealSpan, so client timeouts follow env.Clock, while the
// messages to the user print the unconverted constant.
std::chrono::milliseconds realLimit(const core::Env& env, std::chrono::seconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(env.Clock->RealSpan(d));
}

// The name of the current profile; "" when the configuration file cannot be read.
std::string currentProfileName(const core::Env& env) {
  auto mc = core::LoadMultiConfig(env);
  return mc ? mc->CurrentProfile : "";
}

}  // namespace

base::Error runDoctor(cmdutil::Factory& f) {
  const core::Env& env = *f.Env;
  base::Writer& w = *f.IOStreams.ErrOut;
  auto print = [&](const std::string& text) { (void)w.Write(text); };

  // Configuration.
  print("检查配置文件...\n");
  auto loaded = f.Config();
  std::shared_ptr<core::CliConfig> cfg;
  if (!loaded) {
    print(base::Format("  ✗ %s\n", base::EscapeControls(loaded.error().message())));
  } else {
    cfg = *loaded;
    print(base::Format("  ✓ 配置文件: %s\n", core::GetConfigPath(env)));
    if (cfg->IsBoss) {
      std::string company = cmdutil::ResolveSecretSilent(f, cfg->CompanyId);
      print("  ✓ 账号类型: Boss\n");
      print(base::Format("  ✓ 企业 ID: %s\n", base::EscapeControls(maskID(company))));
    } else {
      print("  ✓ 账号类型: 成员\n");
    }
  }

  // API key.
  print("\n检查 API Key...\n");
  bool keyPassed = false;
  std::string apiKey;
  if (auto key = cmdutil::ResolveAPIKey(f); !key) {
    print(base::Format("  ✗ %s\n", base::EscapeControls(key.error().message())));
  } else {
    apiKey = *key;
    print(base::Format("  ✓ API Key: %s\n", maskAPIKey(apiKey)));
    // A resolved key counts only together with a loaded profile: without cfg the portal is not
    // asked, so the key stays unproven and the verdict must not pass.
    keyPassed = cfg != nullptr;
  }

  auto remote = auth::NewDefaultClient(env, realLimit(env, kRemoteTimeout));

  // The desktop client's login state (its machine string feeds the binding check).
  std::optional<auth::LoginState> state;
  bool loginFailed = false;
  bool loginSlow = false;  // the service took the request and did not answer in time
  if (cfg) {
    auto local = auth::NewDefaultClient(env, realLimit(env, kLocalTimeout));
    auto got = auth::CheckLocalLoginState(local.get(), env);
    if (got) {
      state = *got;
    } else {
      loginFailed = true;
      // A timeout is kept apart from other failures because the advice differs: a slow client is
      // to be checked again later, otherwise the user is told to start it.
      loginSlow = base::http::ClassifyFailure(got.error()) == base::http::Failure::TimedOut;
    }
  }

  // Terminal binding.
  if (cfg && !apiKey.empty()) {
    std::string machine = state ? state->MachineString : "";
    // A user ID without a machine string is passed on as its own flag, because an empty machine
    // alone could also mean that no login state was obtained.
    bool tooOld = state && !state->UserID.empty() && state->MachineString.empty();
    auto status = auth::FetchTerminalStatus(*remote, *env.Clock, cfg->PortalURL(), apiKey, machine);
    if (!status) {
      print(base::Format("  ✗ 无法校验 API Key: %s\n", base::EscapeControls(status.error().message())));
      keyPassed = false;
    } else {
      bool bound = reportTerminalStatus(w, *status, tooOld, machine, cfg->OpenPlatformUrl);
      keyPassed = bound && keyPassed;
    }
  }

  // Desktop client: its result includes the key's.
  bool accountPassed = keyPassed;
  if (cfg) {
    print("\n检查Plovex客户端...\n");
    if (loginSlow) {
      print(base::Format("  ✗ Plovex客户端本地服务未在 %ds 内应答\n", static_cast<int>(kLocalTimeout.count())));
      print("    客户端可能正忙，请稍后重新检查\n");
      accountPassed = false;
    } else if (loginFailed) {
      print("  ✗ Plovex客户端未启动或本地服务未就绪\n");
      print("    请先执行 `plovex start`\n");
#if !defined(__APPLE__)
      // The desktop client (and its `plovex` command) exists on macOS only.
      print(kNoClientHere);
#endif
      accountPassed = false;
    } else if (state && !state->UserID.empty()) {
      print(base::Format("  ✓ 客户端登录用户: %s\n", base::EscapeControls(state->UserName)));
      // An empty result skips the comparison, so only two known and different user IDs count as a
      // mismatch.
      std::string profileUser = cfg->UserId.IsZero() ? "" : cmdutil::ResolveSecretSilent(f, cfg->UserId);
      if (!profileUser.empty() && profileUser != state->UserID) {
        print("  ⚠ 客户端登录用户与当前配置不一致\n");
        print(base::Format("    配置: %s（%s）\n", base::EscapeControls(maskID(profileUser)),
                           base::EscapeControls(currentProfileName(env))));
        print(base::Format("    客户端: %s（%s）\n", base::EscapeControls(maskID(state->UserID)),
                           base::EscapeControls(state->UserName)));
        print("    请切换客户端账号或使用 `config use` 切换配置\n");
        accountPassed = false;
      }
    } else {
      print("  ✗ Plovex客户端已启动，但尚未登录\n");
      accountPassed = false;
    }
  }

  print("\n检查 Kevra Bridge...\n");
  // Both results are stored before the verdict is formed; calling the checks inside the && below
  // would skip them after an earlier failure.
  bool bridgePassed = checkKevraBridge(env, w);
  bool skillsPassed = checkSkillsVersion(env, w, *remote);

  print("\n");
  if (accountPassed && bridgePassed && skillsPassed) {
    print("✓ 全部检查通过\n");
  } else {
    print("⚠ 部分检查未通过，请根据提示修复\n");
  }
  return {};
}

std::unique_ptr<cmdutil::Command> NewCmdDoctor(cmdutil::Factory& f) {
  auto cmd = std::make_unique<cmdutil::Command>("doctor", "自检：配置 + apiKey 有效性 + Plovex客户端 + Kevra Bridge + Skills 版本");
  // The handler holds f by reference, so the factory must outlive the returned command.
  cmd->SetRun([&f](cmdutil::Command&, const std::vector<std::string>&) { return runDoctor(f); });
  cmd->AddCommand(env::NewCmdFixPath(f));
  return cmd;
}

}  // namespace cmd::doctor

// `config init` and storing a sign-in result.
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "cmd/config/config.h"
#include "internal/sys/interrupt.h"
#include "internal/auth/apikey.h"
#include "internal/auth/cli_user.h"
#include "internal/auth/local_client.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/cmdutil/iostreams.h"
#include "internal/core/credentials.h"
#include "internal/core/lock.h"
#include "internal/keychain/keychain.h"
#include "internal/output/errors.h"

namespace cmd::config {
namespace {

struct Endpoints {
  std::string ServerURL;
  std::string OpenPlatformURL;
  std::string PortalURL() const { return ServerURL + "/rest/sop-portal"; }
};

// The current profile's addresses from the file, the defaults for what is
// missing or empty.
Endpoints persistedEndpoints(const core::Env& env) {
  Endpoints e;
  if (auto mc = core::LoadMultiConfig(env)) {
    if (auto it = mc->Profiles.find(mc->CurrentProfile); it != mc->Profiles.end()) {
      e.ServerURL = it->second.ServerUrl;
      e.OpenPlatformURL = it->second.OpenPlatformUrl;
    }
  }
  if (e.ServerURL.empty()) e.ServerURL = env.Addr.ServerURL;
  if (e.OpenPlatformURL.empty()) e.OpenPlatformURL = env.Addr.OpenPlatformURL;
  return e;
}

Endpoints effectiveEndpoints(const core::Env& env) { return persistedEndpoints(env); }

// The next input line without its end-of-line characters; nullopt at end of
// input and for a line longer than 64 KiB (read no further than that).
std::optional<std::string> readLine(base::Reader& in) { return cmdutil::ReadInputLine(in); }

// Shows `prompt` and reads a line; when standard input is a terminal its
// echo is switched off first, so a typed key never shows on the screen.
std::optional<std::string> readSecretLine(cmdutil::Factory& f, const std::string& prompt) {
  base::Reader& in = *f.IOStreams.In;
  auto* fdIn = dynamic_cast<base::FdReader*>(&in);
  struct termios saved {};
  if (fdIn == nullptr || !isatty(fdIn->fd()) || tcgetattr(fdIn->fd(), &saved) != 0) {
    (void)f.IOStreams.ErrOut->Write(prompt);
    return readLine(in);
  }
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // the Enter still moves to the next line
  (void)tcsetattr(fdIn->fd(), TCSANOW, &quiet);
  (void)f.IOStreams.ErrOut->Write(prompt);
  auto line = readLine(in);
  (void)tcsetattr(fdIn->fd(), TCSANOW, &saved);
  return line;
}

// A key line of only blanks and backslashes, in any order, holds no key
// (normalising "\\ \\" leaves the inner blank behind).
bool blankKey(const std::string& normalized) { return base::TrimSpace(normalized).empty(); }

std::string parseInitMenuChoice(const std::string& line) { return base::TrimSpace(line); }

// Fills an empty user or company id from the portal's user query.
base::Error fillUserIDIfMissing(cmdutil::Factory& f, base::http::Transport& client, const std::string& portalBase,
                                auth::ConfigInitResult& r) {
  if (!base::TrimSpace(r.UserId).empty() && !base::TrimSpace(r.CompanyId).empty()) return {};
  auto user = auth::FetchCLIUser(client, *f.Env->Clock, portalBase, r.APIKey);
  if (!user) return user.error();
  if (base::TrimSpace(r.UserId).empty()) r.UserId = user->UserId;
  if (base::TrimSpace(r.CompanyId).empty()) r.CompanyId = user->CompanyId;
  return {};
}

base::Error saveInitResult(cmdutil::Factory& f, base::http::Transport& client, const std::string& portalBase,
                           auth::ConfigInitResult r, const std::string& profileName) {
  PLX_TRY(fillUserIDIfMissing(f, client, portalBase, r));
  return saveConfigResult(f, r, profileName);
}

base::Result<auth::ConfigInitResult> manualInput(cmdutil::Factory& f, base::http::Transport& client,
                                                 const Endpoints& ep) {
  base::Writer& err = *f.IOStreams.ErrOut;
  auto line = readSecretLine(f, "API Key: ");
  if (!line) return base::Fail(output::ErrValidation("no API Key provided"));
  std::string key = auth::NormalizeAPIKey(*line);
  if (blankKey(key)) return base::Fail(output::ErrValidation("empty API Key"));
  return auth::RunManualKeyFlow(*f.Env, client, ep.PortalURL(), key, err);
}

base::Error runInit(cmdutil::Factory& f, cmdutil::Command& c) {
  const bool fromStdin = c.GetBool("api-key-stdin");
  if (c.GetBool("member") && !fromStdin) return output::ErrValidation("--member 必须搭配 --api-key-stdin 使用");
  const std::string profile = c.GetString("profile");
  auto client = auth::NewDefaultClient(*f.Env, std::chrono::seconds(15));
  const Endpoints ep = effectiveEndpoints(*f.Env);
  base::Writer& err = *f.IOStreams.ErrOut;

  if (fromStdin) {
    auto line = readLine(*f.IOStreams.In);
    if (!line) return output::ErrValidation("no API Key provided on stdin");
    std::string key = auth::NormalizeAPIKey(*line);
    if (blankKey(key)) return output::ErrValidation("empty API Key");
    auto r = auth::RunManualKeyFlow(*f.Env, *client, ep.PortalURL(), key, err);
    if (!r) return r.error();
    return saveInitResult(f, *client, ep.PortalURL(), std::move(*r), profile);
  }

  if (!c.GetBool("new")) {
    if (!f.IOStreams.IsTerminal) {
      return output::ErrValidation(
          "config init requires a terminal. Use --new or --api-key-stdin for non-interactive mode.");
    }
    (void)err.Write("请选择操作:\n  [1] 新建应用（在浏览器中创建）\n  [2] 手动输入 API Key\n");
    for (;;) {
      (void)err.Write("请输入 (1/2): ");
      auto line = readLine(*f.IOStreams.In);
      if (!line) return output::ErrValidation("操作已取消");
      std::string choice = parseInitMenuChoice(*line);
      if (choice == "1") break;
      if (choice == "2") {
        auto r = manualInput(f, *client, ep);
        if (!r) return r.error();
        return saveInitResult(f, *client, ep.PortalURL(), std::move(*r), profile);
      }
      (void)err.Write("无效选项，请输入 1 或 2\n");
    }
  }

  base::InterruptScope interrupt;
  auto r = auth::RunBrowserCreateFlow(*f.Env, interrupt.Ctx(), *client, ep.PortalURL(), ep.OpenPlatformURL, err);
  if (!r) return r.error();
  return saveInitResult(f, *client, ep.PortalURL(), std::move(*r), profile);
}

}  // namespace

base::Error saveConfigResult(cmdutil::Factory& f, const auth::ConfigInitResult& result,
                             const std::string& profileName) {
  const core::Env& env = *f.Env;
  std::string name = profileName;
  if (name.empty()) name = result.Username;
  if (name.empty()) name = "default";
  // The key and the profile change as one step for other processes.
  auto lock = core::LockConfig(env);
  if (!lock) return lock.error();

  // storeAPIKey: sealed for the user when the user is known, else the keychain.
  core::SecretRef ref;
  if (!result.UserId.empty()) {
    if (base::Error e = core::PutEncryptedAPIKey(env, result.UserId, result.APIKey)) {
      return base::Errorf("store API key: %w", e);
    }
    ref = core::SecretRef{"encrypted", "apikey:" + result.UserId};
  } else {
    if (!f.Keychain) return base::Errorf("store API key: %w", base::Error::New("keychain: not available"));
    if (base::Error e = f.Keychain->Set(keychain::kService, "apikey:" + name, result.APIKey)) {
      return base::Errorf("store API key: %w", e);
    }
    ref = core::SecretRef{"keychain", "apikey:" + name};
  }

  auto loaded = core::LoadMultiConfigForUpdate(env);
  if (!loaded) return base::Errorf("保存配置失败: %w", loaded.error());
  core::MultiConfig mc = loaded->value_or(core::MultiConfig{});
  core::CliConfig profile;
  profile.APIKey = core::SecretInput{"", ref};
  profile.CompanyId = core::SecretInput{result.CompanyId, std::nullopt};
  profile.UserId = core::SecretInput{result.UserId, std::nullopt};
  profile.IsBoss = result.IsBoss;
  if (auto it = mc.Profiles.find(mc.CurrentProfile); it != mc.Profiles.end()) {
    profile.ServerUrl = it->second.ServerUrl;
    profile.OpenPlatformUrl = it->second.OpenPlatformUrl;
  }
  mc.Profiles[name] = std::move(profile);
  mc.CurrentProfile = name;
  if (base::Error e = core::SaveMultiConfig(env, mc)) return base::Errorf("保存配置失败: %w", e);
  (void)f.IOStreams.ErrOut->Write(base::Format("✓ 配置已保存 (profile: %s)\n", base::EscapeControls(name)));
  return {};
}

base::Error PersistInitResult(cmdutil::Factory& f, const auth::ConfigInitResult& result) {
  return saveConfigResult(f, result, "");
}

std::unique_ptr<cmdutil::Command> newCmdInit(cmdutil::Factory& f) {
  auto c = std::make_unique<cmdutil::Command>("init", "初始化 CLI 配置（新建应用 / 手动输入）");
  c->SetArgs(cmdutil::NoArgs());
  auto& fl = c->Flags();
  fl.Bool("api-key-stdin", "", false, "从 stdin 读取 API Key（CI 场景）");
  fl.Bool("new", "", false, "直接进入新建应用流程（跳过菜单选择）");
  fl.Bool("member", "", false, "兼容保留：与不加时相同，均通过 API Key 获取用户信息");
  fl.String("profile", "", "", "配置名称（不传则自动命名）");
  c->SetRun([&f](cmdutil::Command& cmd, const std::vector<std::string>&) { return runInit(f, cmd); });
  return c;
}

}  // namespace cmd::config

#include "cmd/config/config.h"

#include <algorithm>
#include <cstdio>

#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/cmdutil/apikey.h"
#include "internal/cmdutil/iostreams.h"
#include "internal/core/credentials.h"
#include "internal/core/lock.h"
#include "internal/keychain/keychain.h"
#include "internal/output/envelope.h"

namespace cmd::config {

std::unique_ptr<cmdutil::Command> newCmdInit(cmdutil::Factory& f);

namespace {

std::string apiKeyText(const core::SecretInput& key) {
  if (key.IsZero()) return "(not configured)";
  if (key.Ref && key.Ref->Source == "encrypted") return "(stored encrypted)";
  if (!key.Ref) return "(stored in config)";
  return "(stored in keychain)";
}

base::Error runShow(cmdutil::Factory& f) {
  auto cfg = f.Config();
  if (!cfg) return cfg.error();
  const core::CliConfig& c = **cfg;
  std::string profile;
  if (auto mc = core::LoadMultiConfig(*f.Env)) profile = mc->CurrentProfile;
  base::Json out = base::Json::object();
  out["configPath"] = core::GetConfigPath(*f.Env);
  out["profile"] = profile;
  out["isBoss"] = c.IsBoss;
  out["apiKey"] = apiKeyText(c.APIKey);  // never the key itself
  if (c.IsBoss) {
    out["companyId"] = cmdutil::ResolveSecret(f, c.CompanyId.Plain, c.CompanyId.Ref, "companyId").value_or("");
    if (!c.UserId.IsZero()) {
      out["userId"] = cmdutil::ResolveSecret(f, c.UserId.Plain, c.UserId.Ref, "userId").value_or("");
    }
  }
  return output::PrintJSON(*f.IOStreams.Out, out);
}

base::Error runList(cmdutil::Factory& f) {
  auto listed = core::ListProfiles(*f.Env);
  if (!listed) return listed.error();
  auto [names, current] = std::move(*listed);
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& n : names) text += (n == current ? "* " : "  ") + base::EscapeControls(n) + "\n";
  return f.IOStreams.Out->Write(text);
}

// Whether a profile other than `name` refers to the stored secret (source, id).
bool referencedElsewhere(const core::MultiConfig& mc, const std::string& name, const std::string& source,
                         const std::string& id) {
  for (const auto& [other, p] : mc.Profiles) {
    if (other == name) continue;
    for (const core::SecretInput* s : {&p.APIKey, &p.CompanyId, &p.UserId}) {
      if (s->Ref && s->Ref->Source == source && s->Ref->ID == id) return true;
    }
  }
  return false;
}

void removeFile(const std::string& path) { (void)std::remove(path.c_str()); }

base::Error runRemove(cmdutil::Factory& f, cmdutil::Command& c) {
  base::Writer& err = *f.IOStreams.ErrOut;
  auto mc = core::LoadMultiConfig(*f.Env);
  if (!mc) {
    auto lock = core::LockConfig(*f.Env);
    if (!lock) return lock.error();
    removeFile(core::GetConfigPath(*f.Env));
    return err.Write("✓ 配置已删除\n");
  }
  std::string name = c.GetString("profile");
  if (name.empty()) name = mc->CurrentProfile;
  if (!mc->Profiles.contains(name)) return base::Errorf("profile %q not found", name);

  if (!c.GetBool("yes")) {
    std::string prompt = base::Format("⚠ 即将删除 profile: %s", base::EscapeControls(name));
    if (name == mc->CurrentProfile) prompt += "（当前活跃）";
    (void)err.Write(prompt + "，确认? (y/N): ");
    auto line = cmdutil::ReadInputLine(*f.IOStreams.In);
    if (!line) return base::Error::New("操作已取消");
    std::string answer = base::TrimSpace(*line);
    std::transform(answer.begin(), answer.end(), answer.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (answer != "y" && answer != "yes") return err.Write("操作已取消\n");
  }

  // The answer may have taken a while: decide on the file as it is now.
  auto lock = core::LockConfig(*f.Env);
  if (!lock) return lock.error();
  mc = core::LoadMultiConfig(*f.Env);
  if (!mc) return mc.error();
  if (!mc->Profiles.contains(name)) return base::Errorf("profile %q not found", name);
  ForgetProfileSecrets(f, *mc, name);
  if (mc->Profiles.size() < 2) {
    removeFile(core::GetConfigPath(*f.Env));
    removeFile(core::GetCredentialsPath(*f.Env));
    return err.Write(base::Format("✓ 配置已删除 (profile: %s)\n", base::EscapeControls(name)));
  }
  PLX_TRY(core::RemoveProfile(*f.Env, name));
  return err.Write(base::Format("✓ 已删除 profile: %s\n", base::EscapeControls(name)));
}

}  // namespace

void ForgetProfileSecrets(cmdutil::Factory& f, const core::MultiConfig& mc, const std::string& name) {
  auto it = mc.Profiles.find(name);
  if (it == mc.Profiles.end()) return;
  const core::SecretInput& key = it->second.APIKey;
  // Profiles of one user share the sealed key "apikey:<user id>".
  if (key.Ref && key.Ref->Source == "encrypted" && !referencedElsewhere(mc, name, "encrypted", key.Ref->ID)) {
    (void)core::DeleteEncryptedCredential(*f.Env, key.Ref->ID);
  }
  if (f.Keychain) {
    for (const char* prefix : {"apikey:", "companyid:", "userid:"}) {
      // A renamed profile still refers to the items of its old name.
      if (referencedElsewhere(mc, name, "keychain", prefix + name)) continue;
      (void)f.Keychain->Remove(keychain::kService, prefix + name);
    }
  }
}

std::unique_ptr<cmdutil::Command> NewCmdConfig(cmdutil::Factory& f) {
  auto group = std::make_unique<cmdutil::Command>("config", "管理 CLI 配置");
  group->AddCommand(newCmdInit(f));

  auto show = std::make_unique<cmdutil::Command>("show", "显示当前配置");
  show->SetArgs(cmdutil::NoArgs());
  show->SetRun([&f](cmdutil::Command&, const std::vector<std::string>&) { return runShow(f); });
  group->AddCommand(std::move(show));

  auto remove = std::make_unique<cmdutil::Command>("remove", "删除配置文件和 Keychain 凭证");
  remove->SetArgs(cmdutil::NoArgs());
  remove->Flags().String("profile", "", "", "要删除的配置名称（不传则删除当前）");
  remove->Flags().Bool("yes", "", false, "跳过确认提示");
  remove->SetRun([&f](cmdutil::Command& cmd, const std::vector<std::string>&) { return runRemove(f, cmd); });
  group->AddCommand(std::move(remove));

  auto use = std::make_unique<cmdutil::Command>("use <profile>", "切换当前使用的配置");
  use->SetArgs(cmdutil::ExactArgs(1));
  use->SetRun([&f](cmdutil::Command&, const std::vector<std::string>& args) -> base::Error {
    PLX_TRY(core::SwitchProfile(*f.Env, args[0]));
    return f.IOStreams.ErrOut->Write(base::Format("✓ 已切换到 profile: %s\n", base::EscapeControls(args[0])));
  });
  group->AddCommand(std::move(use));

  auto list = std::make_unique<cmdutil::Command>("list", "列出所有配置");
  list->SetArgs(cmdutil::NoArgs());
  list->SetRun([&f](cmdutil::Command&, const std::vector<std::string>&) { return runList(f); });
  group->AddCommand(std::move(list));

  auto rename = std::make_unique<cmdutil::Command>("rename <old> <new>", "重命名配置");
  rename->SetArgs(cmdutil::ExactArgs(2));
  rename->SetRun([&f](cmdutil::Command&, const std::vector<std::string>& args) -> base::Error {
    PLX_TRY(core::RenameProfile(*f.Env, args[0], args[1]));
    return f.IOStreams.ErrOut->Write(
        base::Format("✓ 已重命名: %s -> %s\n", base::EscapeControls(args[0]), base::EscapeControls(args[1])));
  });
  group->AddCommand(std::move(rename));
  return group;
}

}  // namespace cmd::config

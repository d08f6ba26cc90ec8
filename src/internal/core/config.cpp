/*
 * Reads, edits and writes the file of named profiles. LoadMultiConfig parses the whole file, and
 * LoadConfig picks the current profile from it and fills in missing endpoints. The editing
 * functions take the configuration lock, load the file afresh, change it in memory and save it
 * through SaveMultiConfig, so no other lock holder can write in between. SaveMultiConfig takes the
 * lock again inside them, so LockConfig must allow nested use. A profile with an unreadable field
 * passes through load and save by way of Invalid and Record.
 */
#include "internal/core/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "internal/sys/file.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/build/build_config.h"
#include "internal/core/lock.h"
#include "internal/validate/atomicwrite.h"

namespace core {

namespace {

constexpr const char* kConfigFileName = "config.json";
// Names both the profile made from a legacy file and the first profile of a new one.
constexpr const char* kDefaultProfile = "default";
constexpr const char* kSecretInputRefused =
    "value must be a string or {\"source\":\"keychain|encrypted\",\"id\":\"...\"} object";

base::Error notFoundFile() { return base::Error::New("未找到配置文件，请先执行 plovex-cli config init"); }
base::Error invalidFile() { return base::Error::New("配置文件格式无效，请重新执行 plovex-cli config init"); }
base::Error typeError(const std::string& key) { return base::Errorf("field %q has the wrong type", key); }

// Reads an optional text field: absent or null leaves "", a string is taken,
// anything else is a type error.
base::Error readString(const base::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return typeError(key);
  out = it->get<std::string>();
  return {};
}

// Follows the rules of readString: absent or null leaves `out` as it was, and there is no
// conversion, so 1 or "true" is a type error.
base::Error readBool(const base::Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return typeError(key);
  out = it->get<bool>();
  return {};
}

// Unlike the readers above, null is passed on and resets `out` to an empty secret; only an absent
// key leaves it alone.
base::Error readSecret(const base::Json& obj, const char* key, SecretInput& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  auto s = SecretInput::FromJson(*it);
  if (!s) return base::Error::Wrap(base::Format("field %q", key), s.error());
  out = std::move(*s);
  return {};
}

std::string joinPath(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// path + ".unreadable-" + local date and time on the clock, with "-2", "-3"
// ... added until the name is free.
std::string asideName(const Env& env, const std::string& path) {
  std::time_t secs = std::chrono::system_clock::to_time_t(env.Clock->Now());
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string first = path + ".unreadable-" + stamp;
  std::string name = first;
  struct stat st {};
  // lstat does not follow links, so even a dangling link counts as a taken name and is not
  // replaced by the later rename.
  for (int n = 2; ::lstat(name.c_str(), &st) == 0; ++n) name = first + "-" + std::to_string(n);
  return name;
}

}  // namespace

// ---- SecretInput ----

base::OrderedJson SecretInput::ToJson() const {
  // The reference wins when both are set; Plain is then not written.
  if (Ref) {
    base::OrderedJson o = base::OrderedJson::object();
    o["source"] = Ref->Source;
    o["id"] = Ref->ID;
    return o;
  }
  return base::OrderedJson(Plain);
}

base::Result<SecretInput> SecretInput::FromJson(const base::Json& v) {
  if (v.is_null()) return SecretInput{};
  if (v.is_string()) return SecretInput{v.get<std::string>(), std::nullopt};
  if (v.is_object()) {
    SecretRef ref;
    // An empty Error means success, hence the negations. A missing or empty id, or any other
    // source, falls through to the refusal: {"source":"keychain","id":""} is rejected.
    if (!readString(v, "source", ref.Source) && !readString(v, "id", ref.ID) && !ref.ID.empty() &&
        (ref.Source == "keychain" || ref.Source == "encrypted")) {
      return SecretInput{"", std::move(ref)};
    }
  }
  return base::Fail(base::Error::New(kSecretInputRefused));
}

// ---- CliConfig ----

base::OrderedJson CliConfig::ToJson() const {
  // The decoded fields may be incomplete here, so writing them would lose what could not be read.
  if (Invalid) return base::OrderedJson(Record);
  base::OrderedJson o = base::OrderedJson::object();
  o["apiKey"] = APIKey.ToJson();
  o["companyId"] = CompanyId.ToJson();
  o["userId"] = UserId.ToJson();
  o["isBoss"] = IsBoss;
  // Empty endpoints are left out of the file, so LoadConfig can supply the environment's defaults
  // on the next load.
  if (!ServerUrl.empty()) o["serverUrl"] = ServerUrl;
  if (!OpenPlatformUrl.empty()) o["openPlatformUrl"] = OpenPlatformUrl;
  if (!RelayURL.empty()) o["relayUrl"] = RelayURL;
  if (!DefaultTerminal.empty()) o["defaultTerminal"] = DefaultTerminal;
  return o;
}

namespace {

// Reads every field it can; the first failure (naming its field) in file order.
base::Error decodeProfile(const base::Json& v, CliConfig& c) {
  if (v.is_null()) return {};
  if (!v.is_object()) return base::Error::New("profile is not an object");
  base::Error first;
  // The braced list runs all eight readers, left to right, before the loop looks at any error. A
  // bad "isBoss" therefore still leaves "relayUrl" read, and the error reported is the one for
  // "isBoss".
  for (auto err : {readSecret(v, "apiKey", c.APIKey), readSecret(v, "companyId", c.CompanyId),
                   readSecret(v, "userId", c.UserId), readBool(v, "isBoss", c.IsBoss),
                   readString(v, "serverUrl", c.ServerUrl), readString(v, "openPlatformUrl", c.OpenPlatformUrl),
                   readString(v, "relayUrl", c.RelayURL), readString(v, "defaultTerminal", c.DefaultTerminal)}) {
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace

base::Result<CliConfig> CliConfig::FromJson(const base::Json& v) {
  CliConfig c;
  // Strict, unlike decodeStored: any bad field discards the whole profile.
  if (base::Error err = decodeProfile(v, c)) return base::Fail(err);
  return c;
}

// ---- MultiConfig ----

namespace {

// A profile as the file holds it: readable, or kept whole as an invalid one.
CliConfig decodeStored(const base::Json& v) {
  CliConfig c;
  if (base::Error err = decodeProfile(v, c)) {
    c.Invalid = err;
    c.Record = v;
  }
  return c;
}

}  // namespace

base::OrderedJson MultiConfig::ToJson() const {
  base::OrderedJson o = base::OrderedJson::object();
  o["currentProfile"] = CurrentProfile;
  base::OrderedJson profiles = base::OrderedJson::object();
  for (const auto& [name, cfg] : Profiles) profiles[name] = cfg.ToJson();  // std::map: sorted by name
  o["profiles"] = std::move(profiles);
  return o;
}

base::Result<MultiConfig> MultiConfig::FromJson(const base::Json& v) {
  MultiConfig mc;
  if (!v.is_object()) return base::Fail(base::Error::New("configuration is not an object"));
  // An absent or null "currentProfile" passes and leaves the name empty; LoadConfig then looks for
  // a profile of that name.
  if (auto err = readString(v, "currentProfile", mc.CurrentProfile)) return base::Fail(err);
  auto it = v.find("profiles");
  if (it == v.end() || it->is_null()) return mc;
  if (!it->is_object()) return base::Fail(typeError("profiles"));
  for (const auto& [name, p] : it->items()) {
    // A null profile is not kept in memory, so the next save drops it from the file.
    if (p.is_null()) continue;
    mc.Profiles[name] = decodeStored(p);
  }
  return mc;
}

// ---- Directory and file ----

std::string GetConfigDir(const Env& env) { return env.ConfigDir(); }

std::string GetConfigPath(const Env& env) { return joinPath(GetConfigDir(env), kConfigFileName); }

base::Result<MultiConfig> LoadMultiConfig(const Env& env) {
  auto data = base::ReadFile(GetConfigPath(env));
  if (!data) {
    // A missing file gets its own message asking for the init command; other read failures keep
    // their cause.
    if (base::IsNotExist(data.error())) return base::Fail(notFoundFile());
    return base::Fail(base::Errorf("读取配置文件失败: %w", data.error()));
  }
  auto v = base::ParseJson(*data);
  if (!v || !v->is_object()) return base::Fail(invalidFile());
  // The key's presence alone marks the profile form: {"profiles":null} loads as a configuration
  // without profiles, not as a legacy record.
  if (v->contains("profiles")) {
    auto mc = MultiConfig::FromJson(*v);
    if (!mc) return base::Fail(invalidFile());
    return mc;
  }
  // The legacy form: one bare profile.
  MultiConfig mc;
  mc.CurrentProfile = kDefaultProfile;
  // A legacy record with a bad field becomes an invalid "default" profile rather than a failed
  // load. The next save writes it in the profile form.
  mc.Profiles[kDefaultProfile] = decodeStored(*v);
  return mc;
}

base::Result<std::optional<MultiConfig>> LoadMultiConfigForUpdate(const Env& env) {
  auto mc = LoadMultiConfig(env);
  if (mc) return std::optional<MultiConfig>(std::move(*mc));
  const std::string path = GetConfigPath(env);
  // lstat again, so a dangling config.json link, which reads as a missing file, counts as existing
  // and is itself moved aside.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::optional<MultiConfig>();  // no file: nothing to keep
  // It exists but cannot be read: keep it under another name, never overwrite it.
  const std::string aside = asideName(env, path);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    // Saved at once, because the calls that build the error could change errno.
    const int err = errno;
    return base::Fail(base::Errorf("move unreadable configuration aside: %w", base::PathError("rename", path, err)));
  }
  // Warn is optional. Path and message are escaped because either could carry control characters
  // to the terminal.
  if (env.Warn) {
    env.Warn(base::Format("⚠ 无法读取的配置文件已移至 %s（%s）\n", base::EscapeControls(aside),
                          base::EscapeControls(mc.error().message())));
  }
  return std::optional<MultiConfig>();
}

base::Error SaveMultiConfig(const Env& env, const MultiConfig& mc) {
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  std::string dir = GetConfigDir(env);
  if (auto err = base::MkdirAll(dir, 0700)) return base::Errorf("无法创建配置目录: %w", err);
  std::string text;
  // Serialising can throw; the catch turns that into an Error. The text is complete before the
  // write starts, so a failure here leaves the existing file untouched.
  try {
    text = base::MarshalJson(mc.ToJson(), base::JsonOptions{.indent = 2, .escapeHTML = true});
  } catch (const std::exception& e) {
    return base::Errorf("保存配置失败: %w", base::Error::New(e.what()));
  }
  const std::string path = joinPath(dir, kConfigFileName);
  // A config.json linked from elsewhere (a dotfiles repository) stays linked.
  PLX_TRY(validate::AtomicWrite(path, text, 0600, validate::Links::WriteTarget));
  // Every writer holds the lock: a temporary file seen now lost its writer.
  if (lock->Held()) validate::RemoveStaleTemporaries(path, validate::Links::WriteTarget);
  return {};
}

base::Result<CliConfig> LoadConfig(const Env& env) {
  auto mc = LoadMultiConfig(env);
  if (!mc) return base::Fail(mc.error());
  auto it = mc->Profiles.find(mc->CurrentProfile);
  if (it == mc->Profiles.end()) {
    return base::Fail(base::Errorf("profile %q not found: run `plovex-cli config init`", mc->CurrentProfile));
  }
  // Only the current profile is checked, so an invalid one elsewhere in the file does not stop
  // commands.
  if (it->second.Invalid) {
    return base::Fail(base::Errorf("配置文件中 profile %q 无效（%v），请重新执行 plovex-cli config init", it->first,
                                   it->second.Invalid));
  }
  // Moves the value only; the map key stays intact, so it->first is still good for ProfileName.
  CliConfig cfg = std::move(it->second);
  cfg.ProfileName = it->first;
  // Empty means not configured. The defaults go into the returned copy, not into the file.
  if (cfg.ServerUrl.empty()) cfg.ServerUrl = env.Addr.ServerURL;
  if (cfg.OpenPlatformUrl.empty()) cfg.OpenPlatformUrl = env.Addr.OpenPlatformURL;
  if (cfg.RelayURL.empty()) cfg.RelayURL = env.Addr.RelayURL;  // may itself be empty
  return cfg;
}

base::Error SaveConfig(const Env& env, const CliConfig& cfg) {
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  // If the unreadable file cannot be moved aside, this returns before anything is written.
  auto loaded = LoadMultiConfigForUpdate(env);
  if (!loaded) return loaded.error();
  // With no usable file, starts from an empty set whose current profile is "default".
  MultiConfig mc = loaded->value_or(MultiConfig{kDefaultProfile, {}});
  // Replaces the whole entry, including an invalid one. Endpoints that LoadConfig filled in are
  // stored too if the caller passes them back.
  mc.Profiles[mc.CurrentProfile] = cfg;
  return SaveMultiConfig(env, mc);
}

base::Error SaveProfileUserId(const Env& env, const std::string& name, const std::string& userId) {
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  // Loaded again under the lock, so changes made since the caller's own load survive. An
  // unreadable file is an error here and stays where it is.
  auto mc = LoadMultiConfig(env);
  if (!mc) return mc.error();
  auto it = mc->Profiles.find(name);
  // Counts as success: adding the entry would bring back a removed profile.
  if (it == mc->Profiles.end()) return {};
  // Stored as a plain value; an earlier reference in this field is dropped.
  it->second.UserId = SecretInput{userId, std::nullopt};
  return SaveMultiConfig(env, *mc);
}

base::Error SwitchProfile(const Env& env, const std::string& name) {
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  auto mc = LoadMultiConfig(env);
  if (!mc) return mc.error();
  // Only existence is checked, so an invalid profile can be selected; LoadConfig then refuses it.
  if (!mc->Profiles.contains(name)) return base::Errorf("profile %q not found", name);
  mc->CurrentProfile = name;
  return SaveMultiConfig(env, *mc);
}

// Reads without the lock, as nothing is written. Invalid profiles are listed too, and the current
// name is returned as stored, even if no profile has it.
base::Result<std::pair<std::vector<std::string>, std::string>> ListProfiles(const Env& env) {
  auto mc = LoadMultiConfig(env);
  if (!mc) return base::Fail(mc.error());
  std::vector<std::string> names;
  names.reserve(mc->Profiles.size());
  for (const auto& [name, cfg] : mc->Profiles) names.push_back(name);
  return std::pair{std::move(names), mc->CurrentProfile};
}

base::Error RenameProfile(const Env& env, const std::string& oldName, const std::string& newName) {
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  auto mc = LoadMultiConfig(env);
  if (!mc) return mc.error();
  auto it = mc->Profiles.find(oldName);
  if (it == mc->Profiles.end()) return base::Errorf("profile %q not found", oldName);
  // Tested before anything changes, so an existing profile is not overwritten. Renaming a profile
  // to its own name also ends here.
  if (mc->Profiles.contains(newName)) return base::Errorf("profile %q already exists", newName);
  // Taken out before the erase, which invalidates `it`.
  CliConfig cfg = std::move(it->second);
  mc->Profiles.erase(it);
  mc->Profiles[newName] = std::move(cfg);
  // The selection follows the rename; otherwise LoadConfig would look for a name that is gone.
  if (mc->CurrentProfile == oldName) mc->CurrentProfile = newName;
  return SaveMultiConfig(env, *mc);
}

base::Error RemoveProfile(const Env& env, const std::string& name) {
  auto lock = LockConfig(env);
  if (!lock) return lock.error();
  auto mc = LoadMultiConfig(env);
  if (!mc) return mc.error();
  auto it = mc->Profiles.find(name);
  if (it == mc->Profiles.end()) return base::Errorf("profile %q not found", name);
  // Keeps at least one profile in the file, so begin() below has an element to point at.
  if (mc->Profiles.size() == 1) return base::Error::New("cannot remove the only profile");
  mc->Profiles.erase(it);
  // Falls back to the first name in sorted order: with a, b and c, removing the current b selects
  // a. Secrets the removed entry refers to are not deleted here.
  if (mc->CurrentProfile == name) mc->CurrentProfile = mc->Profiles.begin()->first;
  return SaveMultiConfig(env, *mc);
}

}  // namespace core

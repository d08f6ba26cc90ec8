// The configuration file: named profiles in one JSON file in the per-user
// configuration directory, secrets as plain values or references, and the
// profile operations.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"
#include "internal/core/env.h"

namespace core {

// Where a secret lives when it is not stored as a plain value.
struct SecretRef {
  std::string Source;  // "keychain" or "encrypted"
  std::string ID;      // keychain account or credential id, never empty
};

// A secret: either a plain value (possibly empty) or a reference.
struct SecretInput {
  std::string Plain;
  std::optional<SecretRef> Ref;

  bool IsZero() const { return Plain.empty() && !Ref; }
  bool IsSecretRef() const { return Ref.has_value(); }

  // The JSON form: the reference object, or a string with the plain value.
  base::OrderedJson ToJson() const;
  // Reads a JSON string/null (plain) or a valid reference object; anything
  // else fails with the refusal message.
  static base::Result<SecretInput> FromJson(const base::Json& v);
};

// One profile.
struct CliConfig {
  SecretInput APIKey;
  SecretInput CompanyId;
  SecretInput UserId;
  bool IsBoss = false;
  std::string ServerUrl;
  std::string OpenPlatformUrl;
  std::string RelayURL;
  std::string DefaultTerminal;
  // The name of the profile this was loaded from; not stored in the file.
  std::string ProfileName;
  // Set when the file's record of this profile holds a field this version
  // cannot read: what is wrong, naming the field. The record is then kept as
  // the file has it (`Record`, written back unchanged) so that saving other
  // profiles never drops it; the fields above hold what could be read (for
  // clean-up of its stored secrets), and LoadConfig refuses the profile.
  base::Error Invalid;
  base::Json Record;

  // ServerUrl + "/openapi-router": base of every open-platform call.
  std::string OpenAPIURL() const { return ServerUrl + "/openapi-router"; }
  // ServerUrl + "/rest/sop-portal": base of the portal queries.
  std::string PortalURL() const { return ServerUrl + "/rest/sop-portal"; }

  // The record in the file's field order (`Record` as it was for an invalid one).
  base::OrderedJson ToJson() const;
  // Fails on the first field of an unexpected type, naming it.
  static base::Result<CliConfig> FromJson(const base::Json& v);
};

// The whole file.
struct MultiConfig {
  std::string CurrentProfile;
  std::map<std::string, CliConfig> Profiles;

  // {"currentProfile", "profiles"} with the profiles sorted by name.
  base::OrderedJson ToJson() const;
  // Reads the profile form; a profile that is null in the file is left out,
  // one with a field of an unexpected type is kept as an invalid profile
  // (CliConfig::Invalid). Fails only when the file is no configuration at all:
  // not an object, "profiles" not an object, "currentProfile" not text.
  static base::Result<MultiConfig> FromJson(const base::Json& v);
};

// The configuration directory of `env` (see Env::ConfigDir).
std::string GetConfigDir(const Env& env);
// GetConfigDir(env) + "/config.json".
std::string GetConfigPath(const Env& env);

// The whole file. Only a file that cannot be read, is not JSON or is no
// configuration at all fails; a profile with a bad field is loaded as an
// invalid profile and fails only where it is used (LoadConfig).
base::Result<MultiConfig> LoadMultiConfig(const Env& env);
// The configuration a writer that replaces what it cannot read starts from:
// the file's content, or nullopt (start a new one) when there is no file. A
// file that exists but cannot be read or parsed is first moved aside to
// "config.json.unreadable-<local date-time>" and env.Warn names it; the only
// failure is not being able to move it (nothing may be written then). Call
// with the configuration lock held.
base::Result<std::optional<MultiConfig>> LoadMultiConfigForUpdate(const Env& env);
// Writes the whole file (under the configuration lock), then removes the
// temporaries that killed writers left beside it.
base::Error SaveMultiConfig(const Env& env, const MultiConfig& mc);
// The current profile with the endpoint defaults of `env` filled in. An
// invalid current profile fails, naming the profile and the field.
base::Result<CliConfig> LoadConfig(const Env& env);
// Stores the record as the current profile (an unreadable file is moved
// aside first, see LoadMultiConfigForUpdate).
base::Error SaveConfig(const Env& env, const CliConfig& cfg);
// Stores userId in the profile named `name` only, leaving every other field
// and profile as the file holds them now; a profile removed meanwhile is left
// removed.
base::Error SaveProfileUserId(const Env& env, const std::string& name, const std::string& userId);
base::Error SwitchProfile(const Env& env, const std::string& name);
// All profile names (no particular order) and the current name.
base::Result<std::pair<std::vector<std::string>, std::string>> ListProfiles(const Env& env);
base::Error RenameProfile(const Env& env, const std::string& oldName, const std::string& newName);
base::Error RemoveProfile(const Env& env, const std::string& name);

}  // namespace core

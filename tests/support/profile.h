// Writes the configuration file of one profile, as `config init` would leave
// it, for tests that need a signed-in program.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/json/json.h"

namespace testsupport {

struct Profile {
  std::string ServerUrl = "http://127.0.0.1:1";
  std::string APIKey = "test-key";
  std::string CompanyId = "10001";
  std::string UserId = "30001";  // empty: left out
  bool IsBoss = true;
  std::string Name = "default";
};

// The configuration text: {"currentProfile": name, "profiles": {name: {...}}}.
inline std::string ProfileConfig(const Profile& p) {
  base::OrderedJson profile;
  profile["apiKey"] = p.APIKey;
  profile["companyId"] = p.CompanyId;
  if (!p.UserId.empty()) profile["userId"] = p.UserId;
  profile["isBoss"] = p.IsBoss;
  profile["serverUrl"] = p.ServerUrl;
  base::OrderedJson cfg;
  cfg["currentProfile"] = p.Name;
  cfg["profiles"][p.Name] = profile;
  return base::MarshalJson(cfg);
}

// Writes dir/config.json (mode 0600, the directory made when missing) and
// returns its path.
inline std::string WriteProfile(const std::string& dir, const Profile& p = {}) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
  std::string path = dir + "/config.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << ProfileConfig(p);
  ::chmod(path.c_str(), 0600);
  return path;
}

}  // namespace testsupport

#include "e2e/profile.h"

#include <sys/stat.h>

#include <fstream>

#include "internal/base/json.h"

namespace e2e {

void WriteProfile(const std::string& dir, const ProfileOptions& p) {
  base::OrderedJson profile;
  profile["apiKey"] = p.APIKey;
  profile["companyId"] = p.CompanyId;
  profile["userId"] = p.UserId;
  profile["isBoss"] = p.IsBoss;
  profile["serverUrl"] = p.ServerUrl;
  base::OrderedJson cfg;
  cfg["currentProfile"] = "default";
  cfg["profiles"]["default"] = profile;
  ::mkdir(dir.c_str(), 0700);
  std::string path = dir + "/config.json";
  std::ofstream(path) << base::MarshalJson(cfg);
  ::chmod(path.c_str(), 0600);
}

}  // namespace e2e

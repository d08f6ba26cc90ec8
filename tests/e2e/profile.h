// Writes a configuration file with one profile for end-to-end runs.
#pragma once

#include <string>

namespace e2e {

struct ProfileOptions {
  std::string ServerUrl;
  std::string APIKey = "test-key";
  std::string CompanyId = "10001";
  std::string UserId = "30001";
  bool IsBoss = true;
};

// Writes dir/config.json (mode 0600) with the profile "default" as current.
void WriteProfile(const std::string& dir, const ProfileOptions& p);

}  // namespace e2e

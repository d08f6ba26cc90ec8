#include "e2e/service_fixture.h"

#include <fstream>
#include <sstream>

#include "support/profile.h"

namespace e2e {

void ServiceE2E::SetUp() {
  ASSERT_FALSE(server.StartError());
  writeProfile();
}

void ServiceE2E::writeProfile(const std::string& userId, const std::string& apiKey) {
  testsupport::WriteProfile(dir.Path(), {.ServerUrl = server.BaseURL(), .APIKey = apiKey, .UserId = userId});
}

base::Json ServiceE2E::profileFile() const {
  std::ifstream in(dir.Join("config.json"));
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = base::ParseJson(ss.str());
  return parsed ? *parsed : base::Json();
}

RunResult ServiceE2E::run(const std::vector<std::string>& args) {
  RunOptions o;
  o.ConfigDir = dir.Path();
  o.Env = runEnv;
  return RunCli(args, o);
}

std::vector<base::Json> ServiceE2E::bodies(const std::string& path) const {
  std::vector<base::Json> out;
  for (const auto& r : server.RequestsTo(fakes::APIPath(path))) {
    EXPECT_EQ(r.method, "POST") << path;
    EXPECT_TRUE(r.jsonValid) << path << ": " << r.body;
    base::Json b = r.json;
    EXPECT_EQ(b.value("companyId", base::Json()), "10001") << path;
    if (b.is_object()) b.erase("companyId");
    out.push_back(b);
  }
  return out;
}

base::Json ServiceE2E::body(const std::string& path) const {
  auto all = bodies(path);
  EXPECT_EQ(all.size(), 1u) << path;
  return all.empty() ? base::Json() : all.front();
}

std::vector<std::string> ServiceE2E::paths() const {
  std::vector<std::string> out;
  const std::string prefix = fakes::kRouterPrefix;
  for (const auto& r : server.Requests()) {
    out.push_back(r.path.starts_with(prefix) ? r.path.substr(prefix.size()) : r.path);
  }
  return out;
}

}  // namespace e2e

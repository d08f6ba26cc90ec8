// The fixture of every end-to-end test that runs the program signed in: a
// fake platform on loopback, a configuration directory whose profile points
// at it, and helpers to read what the fake received.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/platform_fake.h"
#include "internal/json/json.h"

namespace e2e {

// The command's output decoded, or a string that names what could not be.
inline base::Json ParseOutput(const std::string& text) {
  auto v = base::ParseJson(text);
  return v ? *v : base::Json("unparsable: " + text);
}

class ServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override;

  // Rewrites the profile (Boss, company 10001, the given key); an empty
  // userId leaves the user id out.
  void writeProfile(const std::string& userId = "30001", const std::string& apiKey = "test-key");
  // The profile file as it is now.
  base::Json profileFile() const;

  // Runs plovex-cli with the fixture's configuration directory.
  RunResult run(const std::vector<std::string>& args);

  // The bodies received at an open-platform path, in order, without the
  // company id (checked to be "10001" on the way).
  std::vector<base::Json> bodies(const std::string& path) const;
  // The only body received at the path (fails the test unless exactly one).
  base::Json body(const std::string& path) const;
  // The open-platform paths of every request, in arrival order.
  std::vector<std::string> paths() const;

  fakes::PlatformServer server;
  TempDir dir;
  // Environment changes for every run (on top of the test's own).
  std::map<std::string, std::optional<std::string>> runEnv;
};

}  // namespace e2e

// The outside world of sign-in for end-to-end runs: the emulated platform
// with its portal, the desktop client's login-state service, and the test
// environment text that points the built program at them.
#pragma once

#include <string>

#include "fakes/login_state_fake.h"
#include "fakes/platform_fake.h"
#include "fakes/platform_model.h"
#include "internal/json/json.h"

namespace e2e {

inline constexpr const char* kOrigin = "https://login.example";

struct SignInWorld {
  explicit SignInWorld(fakes::PlatformModel::Options o = {.staffCount = 5}) : model(std::move(o)) {
    model.Install(server);
  }
  bool ok() const { return !server.StartError() && !login.StartError(); }
  // PLOVEX_CLI_TEST_ENV for the program: addresses of the fakes, the clock
  // running `timeScale` times faster (request limits shrink alike, so keep
  // it modest on a busy machine).
  std::string TestEnv(double timeScale = 1) const {
    return base::MarshalJson(base::Json{{"serverURL", server.BaseURL()},
                                        {"openPlatformURL", server.BaseURL()},
                                        {"loginStateURL", login.BaseURL()},
                                        {"loginOrigin", kOrigin},
                                        {"timeScale", timeScale}},
                             {.indent = 0});
  }
  // Opens a sign-in link as the user's browser would.
  int Open(const std::string& link, const std::string& outcome = "") {
    fakes::PlatformRequest req;
    req.method = "GET";
    size_t q = link.find("/memberAuth?");
    if (q == std::string::npos) return 0;
    req.path = "/memberAuth";
    req.query = link.substr(q + 12);
    while (!req.query.empty() && (req.query.back() == '\n' || req.query.back() == '\r')) req.query.pop_back();
    if (!outcome.empty()) req.query += "&outcome=" + outcome;
    return model.Handle(req).status;
  }

  fakes::PlatformModel model;
  fakes::PlatformServer server;
  fakes::LoginStateServer login{{.origin = kOrigin, .userId = "30001", .username = "boss"}};
};

}  // namespace e2e

// The in-memory open platform: one seeded company with departments, staff,
// roles, stores with tags and proxy devices, served over the fake's HTTP
// endpoints. Write calls really change the state, so a later list shows them.
// Shared by the emulator program and the end-to-end tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/platform_fake.h"

namespace fakes {

class PlatformModel {
 public:
  struct Options {
    std::string apiKey = "demo-key";  // the only key the gateway accepts
    std::string companyId = "10001";
    std::string userId = "30001";  // the demo Boss, also the first staff member
    std::string username = "boss";
    int staffCount = 300;
    // Sign-in requests answer "pending" to this many polls, then take their
    // outcome (at once when their link was opened).
    int signInPolls = 1;
    // approved | approved_without_user | rejected | disabled | expired | key_expired
    std::string signInOutcome = "approved";
  };

  PlatformModel();
  explicit PlatformModel(Options opts);
  ~PlatformModel();
  PlatformModel(const PlatformModel&) = delete;
  PlatformModel& operator=(const PlatformModel&) = delete;

  // Registers every open-platform path, the company query and the portal
  // queries on `server`. The model must outlive the server's use of it.
  void Install(PlatformServer& server);
  // Answers one request addressed to a full path (router or portal prefix included).
  Reply Handle(const PlatformRequest& req);
  // The open-platform paths (below the router) the model serves, sorted.
  std::vector<std::string> APIPaths() const;
  const Options& options() const;
  // Keys the gateway and portal accept besides Options::apiKey (minted by approvals).
  std::vector<std::string> IssuedKeys() const;
  // Marks a key as expired ("key_expired") or disabled ("key_disabled") or valid ("ok").
  void SetKeyStatus(const std::string& key, const std::string& status);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes

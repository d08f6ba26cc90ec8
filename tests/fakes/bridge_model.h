// An in-memory browser bridge: a few seeded stores whose browsers can be
// opened and closed, tabs with a default tab, page elements with snapshot
// references, and clicks answered with a full click report. Served over the
// bridge fake; used by the emulator and the end-to-end tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fakes/bridge_fake.h"

namespace fakes {

class BridgeModel {
 public:
  struct Options {
    std::string apiKey = "demo-key";  // the only key tool calls and sign-in accept
    // When set, decides which keys are accepted instead (for keys that the
    // platform model issues on sign-in).
    std::function<bool(const std::string&)> acceptKey = nullptr;
  };

  BridgeModel();
  explicit BridgeModel(Options opts);
  ~BridgeModel();
  BridgeModel(const BridgeModel&) = delete;
  BridgeModel& operator=(const BridgeModel&) = delete;

  // Registers the tools listing, sign-in and every tool on `server`. The
  // model must outlive the server's use of it.
  void Install(BridgeServer& server);
  // Answers one tool call.
  Reply Invoke(const BridgeRequest& req);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes

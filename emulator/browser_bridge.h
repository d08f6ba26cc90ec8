// The emulator's second bridge backend: a real headless Chromium. The bridge
// endpoints, port and key check stay the emulator's own; each accepted tool
// call is forwarded to the browser backend (emulator/browser/backend.mjs, a
// small Node program driving Chromium over the DevTools protocol), which the
// emulator starts and stops with itself and which also serves the demo shop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fakes/bridge_fake.h"
#include "internal/base/error.h"
#include "internal/sys/process.h"

namespace emulator {

class BrowserBridge {
 public:
  struct Options {
    std::string backendDir;                   // holds backend.mjs and its node_modules
    std::string chromium = "/usr/bin/chromium";
    std::string node = "node";
  };

  // Starts the backend and waits (at most 30 s) until it has printed its
  // addresses; a backend that cannot start fails with what it said.
  static base::Result<std::unique_ptr<BrowserBridge>> Start(const Options& opts);
  // Closes the backend's input (it then closes Chromium and exits), waits a
  // few seconds for it, and kills it if it is still there.
  ~BrowserBridge();
  BrowserBridge(const BrowserBridge&) = delete;
  BrowserBridge& operator=(const BrowserBridge&) = delete;

  // Serves the tools listing, sign-in and tool calls on `server`: calls whose
  // key `acceptKey` refuses get the bridge's 401 answer and go no further.
  void Install(fakes::BridgeServer& server, std::function<bool(const std::string&)> acceptKey);
  // "http://127.0.0.1:PORT" of the demo shop.
  const std::string& ShopURL() const { return shopURL_; }

 private:
  BrowserBridge() = default;
  fakes::Reply forward(const std::string& method, const std::string& path, const std::string& body) const;

  std::unique_ptr<base::process::Process> proc_;
  int backendPort_ = 0;
  std::string shopURL_;
};

}  // namespace emulator

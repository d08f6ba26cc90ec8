// The emulator's second bridge backend: a real headless Chromium. The bridge
// endpoints, port and key check stay the emulator's own; each accepted tool
// call is forwarded to the browser backend (emulator/browser/backend.mjs, a
// small Node program driving Chromium over a pipe), which also serves the
// demo shop.
//
// Only the emulator reaches the backend: calls travel over the backend's
// standard input and answers over its standard output, one line each
// ("ID\tOP\tBODY" in, "ID\tANSWER" out), and the backend opens no port of its
// own besides the shop's web pages. Chromium runs on the backend's pipe, so
// it ends when the backend ends; a backend that died is started again by the
// next call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/bridge_fake.h"
#include "internal/base/error.h"
#include "internal/sys/process.h"

namespace emulator {

class BrowserBridge {
 public:
  struct Options {
    std::string backendDir;  // holds backend.mjs and its node_modules
    std::string chromium = "/usr/bin/chromium";
    std::string node = "node";
  };

  // Starts the backend and waits (at most 30 s) until it has printed the
  // shop's address; a backend that cannot start fails with what it said.
  static base::Result<std::unique_ptr<BrowserBridge>> Start(const Options& opts);
  // Stop().
  ~BrowserBridge();
  BrowserBridge(const BrowserBridge&) = delete;
  BrowserBridge& operator=(const BrowserBridge&) = delete;

  // Ends every call in flight with the browser-closed failure, closes the
  // backend's input (it then closes Chromium and exits), and kills it when
  // it is still there after a moment. Later calls fail at once. Idempotent.
  void Stop();

  // Serves the tools listing, sign-in and tool calls on `server`: calls whose
  // key `acceptKey` refuses get the bridge's 401 answer and go no further.
  void Install(fakes::BridgeServer& server, std::function<bool(const std::string&)> acceptKey);
  // "http://127.0.0.1:PORT" of the demo shop (the same across backend restarts).
  const std::string& ShopURL() const { return shopURL_; }

 private:
  struct Backend;
  explicit BrowserBridge(Options opts) : opts_(std::move(opts)) {}

  // One call ("tools" or "invoke") answered by the running backend, which is
  // started first when there is none.
  fakes::Reply call(const std::string& op, const std::string& body);
  base::Result<std::shared_ptr<Backend>> running();
  base::Result<std::shared_ptr<Backend>> launch();

  Options opts_;
  std::string shopURL_;
  int shopPort_ = 0;
  std::mutex mu_;  // guards current_ and stopped_; held while a backend starts
  std::shared_ptr<Backend> current_;
  bool stopped_ = false;
};

}  // namespace emulator

#include "browser_bridge.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <httplib.h>

#include "internal/text/format.h"
#include "internal/json/json.h"

namespace emulator {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the backend's start lines until both addresses are known, its output
// ends, or the deadline passes.
base::Error readAddresses(int fd, int& port, std::string& shop) {
  std::string out;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (port == 0 || shop.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return base::Errorf("the browser backend did not start within 30 s");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return base::Errorf("the browser backend ended before it was ready");
    out.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = out.find('\n')) != std::string::npos) {
      std::string line = out.substr(0, eol);
      out.erase(0, eol + 1);
      if (line.starts_with("backend http://127.0.0.1:")) port = std::atoi(line.c_str() + 25);
      if (line.starts_with("shop ")) shop = line.substr(5);
    }
  }
  return {};
}

fakes::Reply unauthorized() {
  return fakes::BridgeFailure(401, "UNAUTHORIZED", "invalid api key", std::nullopt, std::nullopt, 401);
}

}  // namespace

base::Result<std::unique_ptr<BrowserBridge>> BrowserBridge::Start(const Options& opts) {
  if (::access(opts.chromium.c_str(), X_OK) != 0) {
    return base::Fail(base::Errorf("Chromium not found at %s (Debian: apt-get install chromium)", opts.chromium));
  }
  std::unique_ptr<BrowserBridge> b(new BrowserBridge());
  base::process::SpawnOptions so;
  so.argv = {opts.node, opts.backendDir + "/backend.mjs", "--chromium", opts.chromium};
  // Its input stays open for as long as the emulator lives: when the emulator
  // ends in any way the backend sees end of input and closes Chromium.
  so.in = base::process::Stdio::Pipe();
  so.out = base::process::Stdio::Pipe();
  so.err = base::process::Stdio::Inherit();
  auto proc = base::process::Spawn(so);
  if (!proc) return base::Fail(base::Errorf("start the browser backend (%s): %v", opts.node, proc.error()));
  b->proc_ = std::move(*proc);
  if (base::Error e = readAddresses(b->proc_->StdoutFd(), b->backendPort_, b->shopURL_)) return base::Fail(e);
  b->proc_->CloseStdout();
  return b;
}

BrowserBridge::~BrowserBridge() {
  if (!proc_) return;
  proc_->CloseStdin();
  // Closing Chromium takes a moment; past a few seconds the backend is killed.
  for (int i = 0; i < 50; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(proc_->Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == proc_->Pid()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  (void)proc_->Kill(SIGKILL);
  (void)proc_->Wait();
}

fakes::Reply BrowserBridge::forward(const std::string& method, const std::string& path,
                                    const std::string& body) const {
  httplib::Client client("127.0.0.1", backendPort_);
  client.set_read_timeout(std::chrono::seconds(90));
  client.set_connection_timeout(std::chrono::seconds(5));
  httplib::Result res = method == "GET" ? client.Get(path) : client.Post(path, body, "application/json");
  if (!res) {
    return fakes::BridgeFailure(10, "BACKEND_DOWN",
                                base::Format("the browser backend is not answering (%s)", httplib::to_string(res.error())));
  }
  return fakes::Reply{.status = res->status, .body = res->body};
}

void BrowserBridge::Install(fakes::BridgeServer& server, std::function<bool(const std::string&)> acceptKey) {
  server.OnTools([this](const fakes::BridgeRequest&) { return forward("GET", "/tools", ""); });
  server.OnLogin([acceptKey](const fakes::BridgeRequest& req) {
    std::string key = req.json.is_object() ? req.json.value("apiKey", "") : "";
    if (!acceptKey(key)) return fakes::BridgeFailure(1, "LOGIN_FAILED", "invalid api key");
    return fakes::BridgeOK(base::Json{{"loggedIn", true}, {"browser", "chromium"}});
  });
  server.OnAnyTool([this, acceptKey](const fakes::BridgeRequest& req) {
    std::string auth = req.Header("Authorization");
    if (!auth.starts_with("Bearer ") || !acceptKey(auth.substr(7))) return unauthorized();
    return forward("POST", "/invoke", req.body);
  });
}

}  // namespace emulator

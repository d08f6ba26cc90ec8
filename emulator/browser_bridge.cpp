#include "browser_bridge.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include "internal/text/format.h"

namespace emulator {
namespace {

using Clock = std::chrono::steady_clock;

// The backend caps every wait below the CLI's 30 s request limit; this is the
// emulator's own bound on a backend that stops answering.
constexpr auto kAnswerLimit = std::chrono::seconds(40);
// How long a stopping backend gets to close Chromium before it is killed.
constexpr auto kStopGrace = std::chrono::milliseconds(1500);

constexpr std::int64_t kBrowserClosed = 10;
constexpr std::int64_t kBrowserStartFailed = 16;

fakes::Reply unauthorized() {
  return fakes::BridgeFailure(401, "UNAUTHORIZED", "invalid api key", std::nullopt, std::nullopt, 401);
}

fakes::Reply closed() {
  return fakes::BridgeFailure(kBrowserClosed, "BROWSER_CLOSED",
                              "the browser backend ended during the call; the next call starts it again");
}

// One request line: a JSON body's line breaks can only be white space between
// tokens, so turning them into blanks keeps its meaning.
std::string requestLine(std::uint64_t id, const std::string& op, const std::string& body) {
  std::string line = base::Format("%d\t%s\t", id, op);
  line.reserve(line.size() + body.size() + 1);
  for (char c : body) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  return line;
}

}  // namespace

// One running backend process and the calls waiting for its answers.
struct BrowserBridge::Backend {
  std::unique_ptr<base::process::Process> proc;
  std::thread reader;
  std::string buffered;  // output read past the start lines

  std::mutex mu;
  std::condition_variable cv;
  std::map<std::uint64_t, std::optional<std::string>> answers;  // waiting calls; nullopt until answered
  std::uint64_t nextId = 1;
  bool ended = false;   // no more answers will come
  std::atomic<bool> reaped{false};  // the process has been waited for

  std::mutex writeMu;  // one writer of the input at a time
  std::mutex procMu;   // Kill and Wait of `proc`

  ~Backend() {
    if (reader.joinable()) reader.join();
  }

  // Marks the backend ended and wakes every waiting call.
  void end() {
    {
      std::lock_guard<std::mutex> lk(mu);
      ended = true;
    }
    cv.notify_all();
  }

  bool send(const std::string& line) {
    std::lock_guard<std::mutex> lk(writeMu);
    int fd = proc->StdinFd();
    size_t done = 0;
    while (fd >= 0 && done < line.size()) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return done == line.size();
  }

  void closeInput() {
    std::lock_guard<std::mutex> lk(writeMu);
    proc->CloseStdin();
  }

  void kill() {
    std::lock_guard<std::mutex> lk(procMu);
    if (!reaped) (void)proc->Kill(SIGKILL);
  }

  void deliver(const std::string& line) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return;
    std::uint64_t id = std::strtoull(line.c_str(), nullptr, 10);
    {
      std::lock_guard<std::mutex> lk(mu);
      auto it = answers.find(id);
      if (it == answers.end()) return;  // its caller gave up
      it->second = line.substr(tab + 1);
    }
    cv.notify_all();
  }

  // Hands each answer line to its call until the output ends, then reaps the
  // process (killing what is left of it).
  void readLoop() {
    int fd = proc->StdoutFd();
    std::string pending = std::move(buffered);
    char buf[65536];
    for (;;) {
      size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        deliver(pending.substr(0, eol));
        pending.erase(0, eol + 1);
      }
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
    }
    end();
    std::lock_guard<std::mutex> lk(procMu);
    (void)proc->Kill(SIGKILL);
    (void)proc->Wait();
    {
      std::lock_guard<std::mutex> lk2(mu);
      reaped = true;
    }
    cv.notify_all();
  }
};

base::Result<std::unique_ptr<BrowserBridge>> BrowserBridge::Start(const Options& opts) {
  if (::access(opts.chromium.c_str(), X_OK) != 0) {
    return base::Fail(base::Errorf("Chromium not found at %s (Debian: apt-get install chromium)", opts.chromium));
  }
  // A backend that ended leaves a closed pipe behind; writing to it must fail
  // the call, not end the emulator.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<BrowserBridge> b(new BrowserBridge(opts));
  auto first = b->launch();
  if (!first) return base::Fail(first.error());
  b->current_ = std::move(*first);
  return b;
}

BrowserBridge::~BrowserBridge() { Stop(); }

base::Result<std::shared_ptr<BrowserBridge::Backend>> BrowserBridge::launch() {
  auto b = std::make_shared<Backend>();
  base::process::SpawnOptions so;
  so.argv = {opts_.node, opts_.backendDir + "/backend.mjs", "--chromium", opts_.chromium};
  // A restarted backend serves the shop where the first one did.
  if (shopPort_ > 0) so.argv.insert(so.argv.end(), {"--shop-port", std::to_string(shopPort_)});
  so.in = base::process::Stdio::Pipe();
  so.out = base::process::Stdio::Pipe();
  so.err = base::process::Stdio::Inherit();
  auto proc = base::process::Spawn(so);
  if (!proc) return base::Fail(base::Errorf("start the browser backend (%s): %v", opts_.node, proc.error()));
  b->proc = std::move(*proc);

  // The first line names the shop; answers follow.
  std::string out;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string shop;
  base::Error failed;
  while (shop.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      failed = base::Errorf("the browser backend did not start within 30 s");
      break;
    }
    pollfd p{b->proc->StdoutFd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(b->proc->StdoutFd(), buf, sizeof buf);
    if (n <= 0) {
      failed = base::Errorf("the browser backend ended before it was ready");
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    if (size_t eol = out.find('\n'); eol != std::string::npos) {
      std::string line = out.substr(0, eol);
      if (!line.starts_with("shop http://127.0.0.1:")) {
        failed = base::Errorf("the browser backend said %q instead of its shop address", line);
        break;
      }
      shop = line.substr(5);
      b->buffered = out.substr(eol + 1);
    }
  }
  if (failed) {
    (void)b->proc->Kill(SIGKILL);
    (void)b->proc->Wait();
    return base::Fail(failed);
  }
  if (shopURL_.empty()) {
    shopURL_ = shop;
    shopPort_ = std::atoi(shop.c_str() + std::string("http://127.0.0.1:").size());
  }
  b->reader = std::thread([raw = b.get()] { raw->readLoop(); });
  return b;
}

base::Result<std::shared_ptr<BrowserBridge::Backend>> BrowserBridge::running() {
  std::lock_guard<std::mutex> lk(mu_);
  if (stopped_) return base::Fail(base::Errorf("the emulator is stopping"));
  if (current_) {
    std::lock_guard<std::mutex> blk(current_->mu);
    if (!current_->ended) return current_;
  }
  auto fresh = launch();
  if (!fresh) return base::Fail(fresh.error());
  current_ = *fresh;
  return current_;
}

fakes::Reply BrowserBridge::call(const std::string& op, const std::string& body) {
  auto backend = running();
  if (!backend) {
    return fakes::BridgeFailure(kBrowserStartFailed, "BROWSER_START_FAILED", backend.error().message());
  }
  Backend& b = **backend;
  std::uint64_t id;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    if (b.ended) return closed();
    id = b.nextId++;
    b.answers[id] = std::nullopt;
  }
  bool sent = b.send(requestLine(id, op, body));
  std::unique_lock<std::mutex> lk(b.mu);
  if (sent) b.cv.wait_for(lk, kAnswerLimit, [&] { return b.answers[id].has_value() || b.ended; });
  std::optional<std::string> answer = std::move(b.answers[id]);
  b.answers.erase(id);
  if (answer) return fakes::Reply{.status = 200, .body = std::move(*answer)};
  if (b.ended || !sent) return closed();
  return fakes::BridgeFailure(kBrowserClosed, "BACKEND_TIMEOUT", "the browser backend did not answer within 40 s");
}

void BrowserBridge::Stop() {
  std::shared_ptr<Backend> b;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopped_ = true;
    b = std::move(current_);
  }
  if (!b) return;
  b->end();  // calls in flight answer now
  b->closeInput();
  {
    std::unique_lock<std::mutex> lk(b->mu);
    b->cv.wait_for(lk, kStopGrace, [&] { return b->reaped.load(); });
  }
  b->kill();
  if (b->reader.joinable()) b->reader.join();
}

void BrowserBridge::Install(fakes::BridgeServer& server, std::function<bool(const std::string&)> acceptKey) {
  server.OnTools([this](const fakes::BridgeRequest&) { return call("tools", ""); });
  server.OnLogin([acceptKey](const fakes::BridgeRequest& req) {
    std::string key = req.json.is_object() ? req.json.value("apiKey", "") : "";
    if (!acceptKey(key)) return fakes::BridgeFailure(1, "LOGIN_FAILED", "invalid api key");
    return fakes::BridgeOK(base::Json{{"loggedIn", true}, {"browser", "chromium"}});
  });
  server.OnAnyTool([this, acceptKey](const fakes::BridgeRequest& req) {
    std::string auth = req.Header("Authorization");
    if (!auth.starts_with("Bearer ") || !acceptKey(auth.substr(7))) return unauthorized();
    return call("invoke", req.body);
  });
}

}  // namespace emulator

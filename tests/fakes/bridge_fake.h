// A loopback fake of the desktop client's browser bridge: the tools listing,
// tool calls and sign-in, each answered by a programmable responder, with
// every request recorded. Replies for each way the bridge can fail are below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/platform_fake.h"
#include "fakes/tiny_http.h"
#include "internal/json/json.h"

namespace fakes {

inline constexpr const char* kBridgeToolsPath = "/kevra/tools";
inline constexpr const char* kBridgeInvokePath = "/kevra/tools/invoke";
inline constexpr const char* kBridgeLoginPath = "/kevra/auth/login";
// The port the desktop client's bridge listens on.
inline constexpr int kBridgePort = 9481;

// One request the bridge fake received.
struct BridgeRequest : PlatformRequest {
  // The "tool" member of a tool call ("" otherwise).
  std::string Tool() const;
  // Whether the body has an "args" member, and its value (null when absent).
  bool HasArgs() const;
  base::Json Args() const;
};

using BridgeResponder = std::function<Reply(const BridgeRequest&)>;

// {"ret":0,"data":data}; without data: {"ret":0}.
Reply BridgeOK(const std::optional<base::Json>& data = std::nullopt);
// A failure answer: {"ret":ret} plus "error" {code?, message?} when either is
// given, "msg" when given and "data" when given; HTTP status `status`.
Reply BridgeFailure(std::int64_t ret, std::optional<std::string> code = std::nullopt,
                    std::optional<std::string> message = std::nullopt, std::optional<std::string> msg = std::nullopt,
                    std::optional<base::Json> data = std::nullopt, int status = 200);
// A connection that is accepted and never answered (until the server stops).
Reply Silent();

// The fake bridge. Without responders: the tools listing answers an empty
// list, sign-in and tool calls answer {"ret":0} (an unknown tool included).
class BridgeServer {
 public:
  // Listens on 127.0.0.1:port (0 = a free port); see StartError().
  explicit BridgeServer(int port = 0);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const base::Error& StartError() const { return startError_; }
  // "http://127.0.0.1:PORT".
  std::string BaseURL() const;
  int Port() const { return http_.Port(); }

  // Answers the tools listing.
  void OnTools(BridgeResponder r);
  // Answers sign-in requests.
  void OnLogin(BridgeResponder r);
  // Answers calls of one tool.
  void OnTool(const std::string& tool, BridgeResponder r);
  // Answers calls of every tool without its own responder.
  void OnAnyTool(BridgeResponder r);
  // Shorthand: every call of `tool` gets the same reply.
  void RespondTool(const std::string& tool, Reply r);

  // Every request received so far, in arrival order.
  std::vector<BridgeRequest> Requests() const;
  // The tool calls (POST /kevra/tools/invoke) received so far.
  std::vector<BridgeRequest> Invocations() const;
  void Clear();
  // Keeps only the latest `n` requests (0: none): a long-lived server (the
  // emulator) must not hold every body it ever received.
  void KeepRequests(size_t n);

 private:
  HttpResponse handle(const HttpRequest& req);

  mutable std::mutex mu_;
  BridgeResponder tools_, login_, anyTool_;
  std::map<std::string, BridgeResponder> toolResponders_;
  std::vector<BridgeRequest> requests_;
  std::optional<size_t> keep_;
  base::Error startError_;
  TinyHttpServer http_;
};

}  // namespace fakes

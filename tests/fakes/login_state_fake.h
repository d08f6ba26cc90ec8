// A loopback fake of the desktop client's login-state service: GET
// "/login/state" answers who is signed in to the client, but only to
// requests whose Origin header is the sign-in page's origin.
//
// For a fleet of terminals on one machine it also plays one desktop client
// per terminal: "/terminals/<code>/login/state" answers as the client signed
// in on terminal <code> (one of the first `fleet` codes of FleetTerminal), so
// a daemon given that base address attaches as that terminal.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/platform_model.h"
#include "fakes/tiny_http.h"
#include "internal/base/error.h"

namespace fakes {

// The desktop client's fixed port.
inline constexpr int kLoginStatePort = 9480;

class LoginStateServer {
 public:
  struct Options {
    std::string origin;  // the only Origin answered
    std::string userId = "30001";
    std::string username = "boss";
    std::string machine = "EMU-MACHINE-0001";
    bool signedIn = true;
    int fleet = 0;  // terminals served under "/terminals/<code>"
  };
  // Listens on 127.0.0.1:port (0 = a free port); see StartError().
  explicit LoginStateServer(Options opts, int port = 0);
  ~LoginStateServer();
  LoginStateServer(const LoginStateServer&) = delete;
  LoginStateServer& operator=(const LoginStateServer&) = delete;

  const base::Error& StartError() const { return startError_; }
  std::string BaseURL() const;
  void SetSignedIn(bool on);
  // Answers every request with this body instead (nullopt: back to normal).
  void SetRawReply(std::optional<HttpResponse> r);
  std::vector<HttpRequest> Requests() const;

 private:
  HttpResponse handle(const HttpRequest& req);

  mutable std::mutex mu_;
  Options opts_;
  std::optional<HttpResponse> raw_;
  std::vector<HttpRequest> requests_;
  base::Error startError_;
  TinyHttpServer http_;
};

// The code of the fleet's terminal `i` (1-based): "EMU-FLEET-0001", ...
std::string FleetTerminal(int i);

// True for the sign-in outcomes the platform model knows.
bool IsSignInOutcome(const std::string& outcome);

// The emulator's login-state service on `port` (the desktop client's by
// default): signed in as the model's Boss, answering the build's sign-in page
// origin, and for `fleet` terminals under "/terminals/<code>".
std::unique_ptr<LoginStateServer> StartEmulatorLoginState(const PlatformModel::Options& model,
                                                          int port = kLoginStatePort, int fleet = 0);

}  // namespace fakes

#include "fakes/login_state_fake.h"

#include "internal/text/format.h"
#include "internal/build/build_config.h"
#include "internal/json/json.h"

namespace fakes {

LoginStateServer::LoginStateServer(Options opts, int port)
    : opts_(std::move(opts)), http_([this](const HttpRequest& r) { return handle(r); }) {
  startError_ = http_.Start(port);
}

LoginStateServer::~LoginStateServer() { http_.Stop(); }

std::string LoginStateServer::BaseURL() const { return base::Format("http://127.0.0.1:%d", http_.Port()); }

void LoginStateServer::SetSignedIn(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  opts_.signedIn = on;
}

void LoginStateServer::SetRawReply(std::optional<HttpResponse> r) {
  std::lock_guard<std::mutex> lk(mu_);
  raw_ = std::move(r);
}

std::vector<HttpRequest> LoginStateServer::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

HttpResponse LoginStateServer::handle(const HttpRequest& req) {
  std::lock_guard<std::mutex> lk(mu_);
  requests_.push_back(req);
  if (raw_) return *raw_;
  auto reply = [](int status, const base::OrderedJson& v) {
    return HttpResponse{.status = status, .body = base::MarshalJson(v, {.indent = 0})};
  };
  std::string machine = opts_.machine;
  if (req.path.starts_with("/terminals/")) {
    // "/terminals/EMU-FLEET-0042/login/state": the client of that terminal.
    std::string rest = req.path.substr(11);
    size_t slash = rest.find('/');
    machine = rest.substr(0, slash);
    int i = machine.starts_with("EMU-FLEET-") ? std::atoi(machine.c_str() + 10) : 0;
    if (slash == std::string::npos || rest.substr(slash) != "/login/state" || i < 1 || i > opts_.fleet ||
        machine != FleetTerminal(i)) {
      return reply(404, {{"ret", 404}, {"msg", "not found"}});
    }
  } else if (req.path != "/login/state") {
    return reply(404, {{"ret", 404}, {"msg", "not found"}});
  }
  if (req.Header("Origin") != opts_.origin) return reply(403, {{"ret", 403}, {"msg", "origin not allowed"}});
  if (!opts_.signedIn) return reply(200, {{"ret", -1}, {"msg", "not logged in"}});
  // The client sends the user id as a number.
  base::OrderedJson id = opts_.userId;
  if (!opts_.userId.empty() && opts_.userId.find_first_not_of("0123456789") == std::string::npos &&
      opts_.userId.size() < 19) {
    id = std::stoll(opts_.userId);
  }
  return reply(200, {{"ret", 0},
                     {"data", {{"user_id", id}, {"username", opts_.username}, {"machine_string", machine}}}});
}

std::string FleetTerminal(int i) { return base::Format("EMU-FLEET-%04d", i); }

bool IsSignInOutcome(const std::string& outcome) {
  for (const char* o : {"approved", "rejected", "disabled", "expired", "key_expired"}) {
    if (outcome == o) return true;
  }
  return false;
}

std::unique_ptr<LoginStateServer> StartEmulatorLoginState(const PlatformModel::Options& model, int port,
                                                          int fleet) {
  LoginStateServer::Options o;
  o.fleet = fleet;
  o.origin = build::config::kLoginOrigin;
  o.userId = model.userId;
  o.username = model.username;
  return std::make_unique<LoginStateServer>(std::move(o), port);
}

}  // namespace fakes

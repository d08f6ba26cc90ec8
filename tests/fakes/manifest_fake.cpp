#include "fakes/manifest_fake.h"

#include "internal/text/format.h"
#include "internal/json/json.h"

namespace fakes {

std::string ManifestServer::Body(const std::string& version) {
  base::OrderedJson j;
  j["version"] = version;
  j["download"] = {{"darwin-arm64", "https://release.plovex.example/plovex-cli/" + version + "/darwin-arm64.tar.gz"}};
  return base::MarshalJson(j, {.indent = 0});
}

ManifestServer::ManifestServer(std::string version, int port)
    : body_(Body(version)), http_([this](const HttpRequest& r) { return handle(r); }) {
  startError_ = http_.Start(port);
}

ManifestServer::~ManifestServer() { http_.Stop(); }

std::string ManifestServer::URL() const { return base::Format("http://127.0.0.1:%d%s", http_.Port(), kManifestPath); }

void ManifestServer::SetVersion(std::string version) { SetReply(200, Body(version)); }

void ManifestServer::SetReply(int status, std::string body) {
  std::lock_guard<std::mutex> lk(mu_);
  status_ = status;
  body_ = std::move(body);
}

void ManifestServer::SetDelay(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lk(mu_);
  delay_ = d;
}

int ManifestServer::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

bool ManifestServer::WaitForRequests(int n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return requests_ >= n; });
}

HttpResponse ManifestServer::handle(const HttpRequest& req) {
  std::lock_guard<std::mutex> lk(mu_);
  ++requests_;
  cv_.notify_all();
  HttpResponse res;
  res.delay = delay_;
  if (req.path != kManifestPath) {
    res.status = 404;
    res.body = "not found";
    res.contentType = "text/plain";
    return res;
  }
  res.status = status_;
  res.body = body_;
  return res;
}

}  // namespace fakes

#include "internal/telemetry/report.h"

#include <ctime>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/http.h"
#include "internal/base/json.h"
#include "internal/build/build_config.h"
#include "internal/build/version.h"

namespace telemetry {

namespace {

std::mutex& endpointMutex() {
  static std::mutex mu;
  return mu;
}

std::string& endpointValue() {
  static std::string value = build::config::kTelemetryURL;
  return value;
}

std::string rfc3339Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return std::string(buf) + base::Format("%s%02d:%02d", std::string(1, sign), off / 3600, (off % 3600) / 60);
}

}  // namespace

std::string Endpoint() {
  std::lock_guard lk(endpointMutex());
  return endpointValue();
}

void SetEndpoint(std::string url) {
  std::lock_guard lk(endpointMutex());
  endpointValue() = std::move(url);
}

std::string BuildOS() {
#if defined(__APPLE__)
  std::string os = "darwin";
#elif defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__aarch64__)
  return os + "-arm64";
#elif defined(__x86_64__)
  return os + "-amd64";
#else
  return os + "-unknown";
#endif
}

std::string EncodeRequestBody(const Event& ev) {
  base::OrderedJson e;
  e["@timestamp"] = ev.Timestamp;
  e["command"] = ev.Command;
  e["commandType"] = ev.CommandType;
  e["args"] = ev.Args;
  e["success"] = ev.Success;
  if (!ev.ErrorType.empty()) e["errorType"] = ev.ErrorType;
  if (!ev.ErrorMessage.empty()) e["errorMessage"] = ev.ErrorMessage;
  e["duration"] = ev.Duration;
  e["version"] = ev.Version;
  e["os"] = ev.OS;
  if (!ev.UserId.empty()) e["userId"] = ev.UserId;
  if (!ev.CompanyId.empty()) e["companyId"] = ev.CompanyId;
  base::OrderedJson body;
  body["data"] = base::OrderedJson::array({std::move(e)});
  return base::MarshalJson(body, {0, true});
}

base::Error send(const base::Context& ctx, const Event& ev) {
  base::http::ClientOptions opts;
  opts.timeout = std::chrono::milliseconds(0);
  base::http::Client client(opts);
  base::http::Request req;
  req.method = "POST";
  req.url = Endpoint();
  req.ctx = ctx;
  req.body = EncodeRequestBody(ev);
  req.headers = {{"Content-Type", "application/json"}};
  auto resp = client.RoundTrip(req);
  if (!resp) return resp.error();
  return {};
}

void Report(Event ev) {
  if (Endpoint().empty()) return;
  ev.Version = build::Version();
  ev.OS = BuildOS();
  ev.Timestamp = rfc3339Now();
  if (ev.ErrorMessage.size() > 500) ev.ErrorMessage.resize(500);
  std::thread task([ev = std::move(ev)] {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(3));
    (void)send(ctx, ev);
    cancel();
  });
  task.join();
}

}  // namespace telemetry

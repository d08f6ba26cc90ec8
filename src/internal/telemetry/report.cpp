/*
 * Turns one finished call into a JSON event and posts it to the configured collector. Report is
 * the entry point: it returns at once without an address, fills the fields it owns in its by-value
 * copy of the event, and moves that copy into a thread that runs send. send encodes the body and
 * makes a single request. The thread is joined before Report returns, so the caller waits for the
 * outcome but never learns it.
 */
#include "internal/telemetry/report.h"

#include <ctime>
#include <mutex>
#include <thread>

#include "internal/text/format.h"
#include "internal/net/http.h"
#include "internal/json/json.h"
#include "internal/text/rfc3339.h"
#include "internal/build/version.h"

namespace telemetry {

std::string RFC3339Local(base::Clock::TimePoint t) { return base::FormatRFC3339Local(t); }

bool Enabled(const core::Env& env) { return !env.Addr.TelemetryURL.empty(); }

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
  // Empty error and id fields are left out of the object altogether, while command and args are
  // sent even when empty.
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

// The platform's default client: proxy settings from the environment record
// (loopback collectors are reached directly).
base::Error send(const base::Context& ctx, const std::string& url, const Event& ev,
                 const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  base::http::ClientOptions opts;
  // The time limit travels in ctx, which Report creates with its deadline.
  opts.timeout = std::chrono::milliseconds(0);
  opts.proxyFromEnvironment = true;
  opts.proxyEnv = getenv;
  base::http::Client client(opts);
  base::http::Request req;
  req.method = "POST";
  req.url = url;
  req.ctx = ctx;
  req.body = EncodeRequestBody(ev);
  req.headers = {{"Content-Type", "application/json"}};
  auto resp = client.RoundTrip(req);
  if (!resp) return resp.error();
  return {};
}

void Report(const core::Env& env, Event ev) {
  if (!Enabled(env)) return;
  ev.Version = build::Version();
  ev.OS = BuildOS();
  ev.Timestamp = RFC3339Local(env.Clock->Now());
  // A configured address may hold a password; the collector never sees it.
  ev.ErrorMessage = base::http::RedactURLs(ev.ErrorMessage);
  // Cutting comes after redaction, because half a URL might no longer be recognised as one.
  if (ev.ErrorMessage.size() > 500) ev.ErrorMessage.resize(500);
  auto withTimeout = env.Clock->WithTimeout(base::Context::Background(), std::chrono::seconds(3));
  base::Context ctx = std::move(withTimeout.first);
  auto cancel = std::move(withTimeout.second);
  std::thread task([ctx, url = env.Addr.TelemetryURL, ev = std::move(ev), getenv = env.Getenv] {
    // Reporting is best effort: not even running out of memory ends the program.
    try {
      (void)send(ctx, url, ev, getenv);
    } catch (...) {
    }
  });
  // Joining must precede cancel(), which would otherwise end the request while it is still
  // running.
  task.join();
  cancel();
}

}  // namespace telemetry

// A small HTTP client over libcurl: whole-request time limit, cancellation
// through Context, streamed bodies, connection reuse, transparent
// decompression, system CAs plus extra PEM CAs, TLS >= 1.2, and proxies from
// the environment only when asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace base::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header lookup; nullopt when absent.
std::optional<std::string> GetHeader(const Headers& h, std::string_view name);
// Replaces every header of this name (case-insensitive) with one value.
void SetHeader(Headers& h, std::string_view name, std::string value);

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  Context ctx;  // cancellation and deadline; Background() by default
  // Streaming: when set, called once with status and headers before the body;
  // returning false aborts the transfer (the call then fails).
  std::function<bool(const Response& head)> onHead;
  // Streaming: when set, body bytes are passed here as they arrive instead of
  // being collected in Response::body; returning false aborts the transfer.
  std::function<bool(std::string_view chunk)> onBody;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

// Anything that performs a request (the client, or a wrapper around one).
class Transport {
 public:
  virtual ~Transport() = default;
  // Performs the request. Transport failures (connection refused, timeout,
  // cancellation, TLS) are errors; any HTTP status is a response.
  virtual Result<Response> RoundTrip(const Request& req) = 0;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{30000};  // whole request incl. body; 0 = none
  bool proxyFromEnvironment = false;
  // Where proxyFromEnvironment reads HTTP_PROXY, HTTPS_PROXY and NO_PROXY
  // (and their lower-case forms); null reads the process environment.
  std::function<std::optional<std::string>(std::string_view)> proxyEnv;
  size_t maxIdleConnections = 100;
  std::chrono::seconds idleTimeout{90};
  std::string extraCAPem;  // PEM certificates trusted on top of the system store
  bool insecureSkipVerify = false;
  // Most body bytes (after decompression) one answer may bring; past it the
  // request fails. 0 takes the build's limit (PLOVEX_MAX_RESPONSE_BYTES).
  std::uint64_t maxBodyBytes = 0;
};

// The build's limit on one answer's body (after decompression).
std::uint64_t DefaultMaxBodyBytes();

// The libcurl client. Safe to use from several threads at once.
class Client : public Transport {
 public:
  explicit Client(ClientOptions opts = {});
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> RoundTrip(const Request& req) override;
  const ClientOptions& options() const { return opts_; }

 private:
  struct Impl;
  ClientOptions opts_;
  std::unique_ptr<Impl> impl_;
};

// The proxy for `url` by the usual environment rules: HTTPS_PROXY for https,
// HTTP_PROXY for http (upper case first), "http://" added when the value has
// no scheme; "" (no proxy) for localhost and loopback addresses, for hosts
// NO_PROXY names (exact host, or a domain and its sub-domains, optionally
// with a port; "*" for all), and when the variable is unset or empty.
std::string ProxyForURL(std::string_view url,
                        const std::function<std::optional<std::string>(std::string_view)>& getenv);

// Why a request cannot be sent as given: a method that is not an HTTP token,
// or a header name that is not a token or a value holding CR, LF or NUL (the
// message names the header, never its value). Empty when it can be sent.
// RoundTrip refuses such requests before connecting.
Error ValidateRequest(const Request& req);

// `url` with the password of its user information shown as "xxxxx"
// ("http://user:xxxxx@host/"); other addresses unchanged.
std::string RedactURL(std::string_view url);
// Every address with a password inside `text` redacted as by RedactURL.
std::string RedactURLs(std::string_view text);

// Sentinel for a request that ran out of its time limit (found with Is).
const Error& ErrTimeout();
// Sentinel for a transfer stopped because onHead or onBody returned false.
const Error& ErrAborted();
// Sentinel for an answer whose body went past ClientOptions::maxBodyBytes.
const Error& ErrBodyTooLarge();

}  // namespace base::http

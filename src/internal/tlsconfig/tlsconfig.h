// Transport security of remote execution: which schemes the relay client and
// the daemon's MQTT connection accept, whether plain transports are refused
// (TLS_REQUIRED), which certificate authorities are trusted (the system's
// plus the PEM file named by TLS_CA_FILE), and the relay's HTTP client.
//
// Nothing is cached: the variables and the CA file are read at every call.
// Every refusal is an exit error with status 2 and type "validation",
// "tls_required" or "tls_ca".
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/net/http.h"
#include "internal/core/env.h"

namespace tlsconfig {

// TLS_REQUIRED, trimmed and lower-cased, is "1", "on", "yes" or "true".
bool Required(const core::Env& env);
// TLS_CA_FILE with surrounding white space removed ("" for none).
std::string CAFile(const core::Env& env);

// Accepts "https", and "http" unless Required; "" is accepted (the caller
// tests for a missing address itself).
base::Error CheckRelayURL(const core::Env& env, std::string_view url);
// Accepts "ssl" and "mqtts", and "tcp" and "mqtt" unless Required; "" is accepted.
base::Error CheckBrokerURL(const core::Env& env, std::string_view url);
// The broker URL's scheme is "mqtts" or "ssl" (any case); false when it does not parse.
bool BrokerUsesTLS(std::string_view url);

using X509Ptr = std::shared_ptr<X509>;

// The trusted authorities: the system's store (when it can be had) plus the
// certificates of TLS_CA_FILE.
struct CertPool {
  bool System = true;              // the system's default authorities are trusted
  std::vector<X509Ptr> Extra;      // certificates added on top of them
  std::string ExtraPem;            // the same certificates as PEM text

  // Adds every certificate of the store to an OpenSSL store.
  void AddTo(X509_STORE* store) const;
};

// The system's authorities plus those of TLS_CA_FILE. A file that cannot be
// read, or holds no PEM certificate, is a "tls_ca" error.
base::Result<CertPool> LoadRootCAs(const core::Env& env);

struct SSLCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SSLCtxPtr = std::unique_ptr<SSL_CTX, SSLCtxDeleter>;

// TLS client settings: the pool as root authorities, TLS 1.2 at least, peer
// verification on. Usable by both libraries the program speaks TLS through.
struct TLSConfig {
  CertPool RootCAs;
  int MinVersion = TLS1_2_VERSION;

  // A new OpenSSL client context with these settings (for libmosquitto and
  // other direct OpenSSL users). When `serverName` is not empty the peer's
  // certificate must name it (host name or IP address).
  base::Result<SSLCtxPtr> NewSSLContext(const std::string& serverName) const;
  // Applies these settings to options of the HTTP client.
  void ApplyTo(base::http::ClientOptions& opts) const;
};

// The settings above with the roots of LoadRootCAs; its error is returned.
base::Result<TLSConfig> ClientTLSConfig(const core::Env& env);

// The relay's HTTP client: ClientTLSConfig, proxies from the environment, and
// an overall limit per request (connecting, sending and reading the whole
// body) of `limit` on the environment's clock, 60 s when `limit` is not above zero.
inline constexpr std::chrono::seconds kDefaultHTTPTimeout{60};
base::Result<std::shared_ptr<base::http::Client>> NewHTTPClient(const core::Env& env,
                                                                std::chrono::milliseconds limit);

// The scheme of a URL as written, or an error with the parser's message
// ("parse %q: ..."). A text without a scheme has the scheme "".
base::Result<std::string> ParseScheme(std::string_view url);

}  // namespace tlsconfig

/*
 * Turns the environment's TLS settings into URL scheme checks, an OpenSSL client context and an
 * HTTP client. The URL checks go through ParseScheme, a partial parser that validates the scheme
 * and authority and returns the scheme as written; it is then lower-cased and classified.
 * Certificates flow from LoadRootCAs into a CertPool that holds them in two forms: X509 objects,
 * which NewSSLContext adds to a context's store, and PEM text, which ApplyTo hands to the HTTP
 * client.
 */
#include "internal/tlsconfig/tlsconfig.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include "internal/sys/file.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/output/errors.h"

namespace tlsconfig {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
  // from 0x80 up have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool truthy(const std::string& value) {
  const std::string v = lower(base::TrimSpace(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

base::Error parseError(std::string_view url, const std::string& why) {
  return base::Error::New(base::Format("parse %q: %s", base::http::RedactURL(url), why));
}

// Characters a host name may hold as written (letters, digits, the unreserved
// and sub-delimiter marks, and percent escapes).
bool hostChar(unsigned char c) {
  if (std::isalnum(c) || c >= 0x80) return true;
  // NUL is excluded first because strchr also matches the terminator of its string and would
  // accept it.
  return c != '\0' && std::strchr("-._~!$&'()*+,;=:[]<>\"%", c) != nullptr;
}

// Checks the authority part ("user@host:port") the way URL parsers do.
base::Error checkAuthority(std::string_view url, std::string_view authority) {
  // The last '@' ends the user part, so "a@b@host:1" has the host "host:1".
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view port;
  // An IPv6 literal contains colons itself, so its port is looked for only after the bracket:
  // "[::1]:8883" gives ":8883". In this branch host keeps its brackets and port, whose characters
  // hostChar accepts.
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return parseError(url, "missing ']' in host");
    port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') return parseError(url, base::Format("invalid port %q after host", port));
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) {
    // The port still carries its colon, which begin() + 1 skips. A bare colon as in "host:"
    // passes, since all_of is true for an empty range.
    bool digits = std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return parseError(url, base::Format("invalid port %q after host", port));
  }
  for (char c : host) {
    if (!hostChar(static_cast<unsigned char>(c))) {
      return parseError(url, base::Format("invalid character %q in host name", std::string(1, c)));
    }
  }
  return {};
}

enum class Verdict { Secure, Plain, Unknown };

// Shared by the relay and broker checks, which differ only in classifier and messages. invalidMsg
// is formatted with the parse error and unsupportedMsg with the scheme as written. An unknown
// scheme is refused whether or not TLS is required, and so is a text without one: "example.com/x"
// parses to an empty scheme, which both classifiers leave Unknown.
base::Error checkScheme(const core::Env& env, std::string_view raw, const char* invalidMsg,
                        Verdict (*classify)(const std::string&), output::ErrType requiredType,
                        const char* requiredMsg, const char* unsupportedMsg) {
  const std::string url = base::TrimSpace(raw);
  if (url.empty()) return {};
  auto scheme = ParseScheme(url);
  if (!scheme) return output::Errorf(output::ErrType::Validation, invalidMsg, scheme.error());
  switch (classify(lower(*scheme))) {
    case Verdict::Secure:
      return {};
    case Verdict::Plain:
      if (Required(env)) return output::Errorf(requiredType, requiredMsg);
      return {};
    case Verdict::Unknown:
      break;
  }
  return output::Errorf(output::ErrType::Validation, unsupportedMsg, *scheme);
}

Verdict relayScheme(const std::string& s) {
  if (s == "https") return Verdict::Secure;
  if (s == "http") return Verdict::Plain;
  return Verdict::Unknown;
}

Verdict brokerScheme(const std::string& s) {
  if (s == "ssl" || s == "mqtts") return Verdict::Secure;
  if (s == "tcp" || s == "mqtt") return Verdict::Plain;
  return Verdict::Unknown;
}

// Takes over the caller's reference: the last shared_ptr copy calls X509_free, so copies of a
// CertPool share their certificates.
X509Ptr adopt(X509* c) { return X509Ptr(c, X509_free); }

// The whole file; errors read "open PATH: reason" or "read PATH: reason".
base::Result<std::string> readFile(const std::string& path) { return base::ReadFile(path); }

}  // namespace

bool Required(const core::Env& env) { return truthy(env.Var("TLS_REQUIRED")); }

std::string CAFile(const core::Env& env) { return base::TrimSpace(env.Var("TLS_CA_FILE")); }

base::Result<std::string> ParseScheme(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return base::Fail(parseError(url, "net/url: invalid control character in URL"));
    }
  }
  std::string scheme;
  std::string_view rest = url;
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (std::isalpha(c)) continue;
    if ((std::isdigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    // Whatever precedes the first colon is the scheme if its characters fit, so "localhost:8080"
    // has the scheme "localhost".
    if (c == ':') {
      if (i == 0) return base::Fail(parseError(url, "missing protocol scheme"));
      scheme = std::string(url.substr(0, i));
      rest = url.substr(i + 1);
    }
    break;
  }
  if (scheme.empty()) {
    // Without a scheme a colon in the first path segment is ambiguous.
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    // "a_b:c" fails here because '_' ended the scheme scan, while "/a:b" passes because its slash
    // comes before the colon.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return base::Fail(parseError(url, "first path segment in URL cannot contain colon"));
    }
  }
  rest = rest.substr(0, std::min(rest.find('#'), rest.size()));
  rest = rest.substr(0, std::min(rest.find('?'), rest.size()));
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, std::min(authority.find('/'), authority.size()));
    if (base::Error e = checkAuthority(url, authority)) return base::Fail(e);
  }
  return scheme;
}

base::Error CheckRelayURL(const core::Env& env, std::string_view url) {
  return checkScheme(env, url, "Relay URL 无效: %v", relayScheme, output::ErrType::TlsRequired,
                     "Relay URL 必须为 https://（已设置 TLS_REQUIRED）",
                     "Relay URL scheme 不支持 %q（需要 http:// 或 https://）");
}

base::Error CheckBrokerURL(const core::Env& env, std::string_view url) {
  return checkScheme(env, url, "broker URL 无效: %v", brokerScheme, output::ErrType::TlsRequired,
                     "broker 必须为 mqtts:// 或 ssl://（已设置 TLS_REQUIRED）", "broker URL scheme 不支持 %q");
}

bool BrokerUsesTLS(std::string_view url) {
  // Trims as checkScheme does, so both judge the same text. TLS_REQUIRED plays no part here.
  auto scheme = ParseScheme(base::TrimSpace(url));
  if (!scheme) return false;
  const std::string s = lower(*scheme);
  return s == "mqtts" || s == "ssl";
}

void CertPool::AddTo(X509_STORE* store) const {
  // The store takes its own reference to each certificate, so the pool keeps its own and can fill
  // further stores.
  for (const X509Ptr& c : Extra) X509_STORE_add_cert(store, c.get());
  ERR_clear_error();  // a certificate already in the store is not a failure
}

base::Result<CertPool> LoadRootCAs(const core::Env& env) {
  CertPool pool;
  const std::string path = CAFile(env);
  if (path.empty()) return pool;
  auto text = readFile(path);
  if (!text) return base::Fail(output::Errorf(output::ErrType::TlsCA, "无法读取 TLS_CA_FILE %q: %v", path, text.error()));
  // The BIO reads the text in place, so text must outlive it. PEM_read_bio_X509 returns null at
  // the end of the data and also on a certificate it cannot parse; those read before that point
  // are kept. The end leaves an entry in the error queue, hence the clearing after the loop.
  BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) pool.Extra.push_back(adopt(c));
  BIO_free(bio);
  ERR_clear_error();
  if (pool.Extra.empty()) {
    return base::Fail(output::Errorf(output::ErrType::TlsCA, "无法解析 TLS_CA_FILE %q（需要 PEM 证书）", path));
  }
  for (const X509Ptr& c : pool.Extra) {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, c.get());
    char* data = nullptr;
    // data points into the BIO's own memory, so it must be appended before BIO_free. Writing the
    // certificates out again leaves any other text of the file out of ExtraPem.
    long n = BIO_get_mem_data(out, &data);
    pool.ExtraPem.append(data, static_cast<size_t>(n));
    BIO_free(out);
  }
  return pool;
}

base::Result<SSLCtxPtr> TLSConfig::NewSSLContext(const std::string& serverName) const {
  SSLCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::Fail(base::Error::New("cannot create a TLS context"));
  SSL_CTX_set_min_proto_version(ctx.get(), MinVersion);
  // Without the system's authorities the pool is only the extra ones.
  if (RootCAs.System) SSL_CTX_set_default_verify_paths(ctx.get());
  // The context owns this store, so it must not be freed here.
  RootCAs.AddTo(SSL_CTX_get_cert_store(ctx.get()));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // With an empty name the chain is still verified, but no name is compared.
  if (!serverName.empty()) {
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx.get());
    // URL hosts bracket IPv6 addresses, and OpenSSL expects them bare: "[::1]" becomes "::1".
    const std::string host = serverName.starts_with("[") && serverName.ends_with("]")
                                 ? serverName.substr(1, serverName.size() - 2)
                                 : serverName;
    // The address form is tried first because certificates list IP addresses apart from DNS names.
    // Failure here normally means the text is a host name, so its error is discarded.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      ERR_clear_error();
      // A whole-label wildcard such as "*.example.com" still matches; one like "www*.example.com"
      // does not.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
        return base::Fail(base::Error::New(base::Format("invalid TLS server name %q", host)));
      }
    }
  }
  // SSL_get_error consults the thread's error queue, so entries left by the setup could be
  // mistaken for a failure of a later connection.
  ERR_clear_error();
  return ctx;
}

void TLSConfig::ApplyTo(base::http::ClientOptions& opts) const { opts.extraCAPem = RootCAs.ExtraPem; }

base::Result<TLSConfig> ClientTLSConfig(const core::Env& env) {
  auto pool = LoadRootCAs(env);
  if (!pool) return base::Fail(pool.error());
  TLSConfig cfg;
  cfg.RootCAs = std::move(*pool);
  return cfg;
}

base::Result<std::shared_ptr<base::http::Client>> NewHTTPClient(const core::Env& env,
                                                                std::chrono::milliseconds limit) {
  auto tls = ClientTLSConfig(env);
  if (!tls) return base::Fail(tls.error());
  base::http::ClientOptions opts;
  std::chrono::milliseconds span = limit > std::chrono::milliseconds::zero()
                                       ? limit
                                       : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultHTTPTimeout);
  // RealSpan converts a span on the environment's clock to real time; without a clock the span is
  // used as it is.
  opts.timeout = env.Clock ? std::chrono::duration_cast<std::chrono::milliseconds>(env.Clock->RealSpan(span)) : span;
  // The cast to milliseconds truncates, so a shorter real span would become 0; the floor keeps the
  // timeout positive.
  if (opts.timeout <= std::chrono::milliseconds::zero()) opts.timeout = std::chrono::milliseconds(1);
  opts.proxyFromEnvironment = true;
  opts.maxBodyBytes = env.MaxResponseBytes;
  tls->ApplyTo(opts);
  return std::make_shared<base::http::Client>(std::move(opts));
}

}  // namespace tlsconfig

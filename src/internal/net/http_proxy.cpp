// Choosing a proxy for a request from the environment's proxy variables.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "internal/net/http.h"

namespace base::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Scheme, host (lower case, without brackets) and port of a URL.
struct UrlParts {
  std::string scheme, host, port;
};

UrlParts splitURL(std::string_view url) {
  UrlParts u;
  size_t p = url.find("://");
  if (p == std::string_view::npos) return u;
  u.scheme = lower(url.substr(0, p));
  std::string_view rest = url.substr(p + 3);
  // The path, query and fragment go first, so an '@' or ':' inside them cannot be mistaken for
  // user info or a port. When none of the three occurs, npos keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user info, so a password that itself holds '@' is dropped whole.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 host has colons of its own, so only a ':' right after the closing bracket starts a
  // port: "[::1]:8080" gives "::1" and "8080".
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    u.host = lower(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      u.port = std::string(rest.substr(close + 2));
    }
  } else {
    size_t colon = rest.find(':');
    u.host = lower(rest.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(rest.substr(colon + 1));
  }
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
  return u;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static const unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(buf, buf + 16, kLoop);
  }
  return false;
}

// True when one NO_PROXY entry covers the host and port.
bool noProxyMatches(std::string entry, const UrlParts& u) {
  entry = lower(trimmed(entry));
  if (entry.empty()) return false;
  if (entry == "*") return true;
  std::string port;
  if (entry.front() == '[') {
    size_t close = entry.find(']');
    if (close != std::string::npos && close + 1 < entry.size() && entry[close + 1] == ':') {
      port = entry.substr(close + 2);
    }
    entry = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else if (size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(':') == colon) {
    // Reached only when the entry has exactly one colon. A bare IPv6 address such as "fe80::1" has
    // several and stays whole as the host.
    port = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  // An entry without a port covers every port of the host.
  if (!port.empty() && port != u.port) return false;
  // "*.test.org" becomes ".test.org", so both spellings share the suffix rule below.
  if (entry.starts_with("*.")) entry = entry.substr(1);
  // A leading dot covers subdomains and the bare domain alike: ".test.org" matches "a.test.org"
  // and "test.org".
  if (entry.front() == '.') return u.host.ends_with(entry) || u.host == entry.substr(1);
  // The added dot keeps the match on a label boundary: "test.org" covers "a.test.org" but not
  // "mytest.org".
  return u.host == entry || u.host.ends_with("." + entry);
}

}  // namespace

std::string ProxyForURL(std::string_view url,
                        const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  // The upper-case name wins, and a variable that is set but empty counts as unset, so the
  // lower-case one is tried next. A supplied getenv fully replaces the process environment.
  auto get = [&getenv](const char* upper, const char* lowerName) -> std::string {
    for (const char* name : {upper, lowerName}) {
      std::optional<std::string> v;
      if (getenv) {
        v = getenv(name);
      } else if (const char* raw = std::getenv(name)) {
        v = std::string(raw);
      }
      if (v && !v->empty()) return *v;
    }
    return "";
  };
  UrlParts u = splitURL(url);
  if (u.host.empty() || isLoopback(u.host)) return "";
  std::string proxy;
  if (u.scheme == "https") {
    proxy = get("HTTPS_PROXY", "https_proxy");
  } else if (u.scheme == "http") {
    proxy = get("HTTP_PROXY", "http_proxy");
  }
  proxy = trimmed(proxy);
  if (proxy.empty()) return "";
  std::string noProxy = get("NO_PROXY", "no_proxy");
  size_t start = 0;
  // The bound is <= because a trailing comma leaves start equal to size(). That last entry is
  // empty and matches nothing, as do the blanks between doubled commas.
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    std::string entry = noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (noProxyMatches(entry, u)) return "";
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace base::http

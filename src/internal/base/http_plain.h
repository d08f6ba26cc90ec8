// A plain-HTTP client without libcurl, for services on this machine (the
// desktop client's loopback endpoints). A long-running process that talks to
// nothing else over HTTP (the daemon) then never loads libcurl with its TLS,
// directory and Kerberos libraries: about 6 MB of resident memory each.
//
// One connection per request (HTTP/1.1, "Connection: close"); "http" URLs
// only; no TLS, proxy, compression or redirects. Bodies with a length, in
// chunks, or up to the end of the connection. Errors read as the libcurl
// client's do ("Get \"URL\": dial tcp HOST:PORT: connect: connection
// refused", the ErrTimeout and ErrBodyTooLarge sentinels, "unexpected EOF").
#pragma once

#include <chrono>
#include <cstdint>

#include "internal/base/http.h"

namespace base::http {

struct PlainOptions {
  std::chrono::milliseconds timeout{30000};  // whole request incl. body; 0 = none
  std::uint64_t maxBodyBytes = 0;            // 0 takes the build's limit
};

class PlainClient : public Transport {
 public:
  explicit PlainClient(PlainOptions opts = {}) : opts_(opts) {}
  Result<Response> RoundTrip(const Request& req) override;

 private:
  PlainOptions opts_;
};

}  // namespace base::http

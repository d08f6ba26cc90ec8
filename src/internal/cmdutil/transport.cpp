#include "internal/cmdutil/transport.h"

#include "internal/text/format.h"

namespace cmdutil {

base::Result<base::http::Response> userAgentTransport::RoundTrip(const base::http::Request& req) {
  // The copy keeps the caller's context (Background() when none was given).
  base::http::Request copy = req;
  base::http::SetHeader(copy.headers, "User-Agent", base::Format("plovex-cli/%s", version));
  return base->RoundTrip(copy);
}

}  // namespace cmdutil

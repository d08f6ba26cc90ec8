// One plain GET of the skills store, with the body read up to a limit (or
// streamed to a sink), telling apart a failure before the answer began from
// one while its body was read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/net/http.h"

namespace skills {

struct GetOutcome {
  base::Error fetchErr;  // no answer (connection, time limit, bad address)
  int status = 0;        // the answer's status; the body is read only for 200
  base::Error readErr;   // the body broke off, or the sink refused it
  std::string body;      // the body, cut at the limit (empty with a sink)
};

// GETs `url` without extra headers. With `sink` the body goes there (its
// error stops the transfer and becomes readErr); without it, at most `limit`
// bytes are kept and the rest is not read.
GetOutcome getLimited(base::http::Transport& client, const std::string& url, size_t limit,
                      const std::function<base::Error(std::string_view)>& sink = nullptr);

}  // namespace skills

/*
 * Runs one GET through callbacks and sorts its ending into a GetOutcome. What the callbacks record
 * separates a failure before the answer from a broken body, and both from a deliberate stop.
 */
#include "internal/skills/fetch.h"

namespace skills {

GetOutcome getLimited(base::http::Transport& client, const std::string& url, size_t limit,
                      const std::function<base::Error(std::string_view)>& sink) {
  GetOutcome out;
  bool headSeen = false;
  bool stoppedAtLimit = false;
  base::Error sinkErr;
  base::http::Request req;
  req.url = url;
  req.onHead = [&](const base::http::Response& head) {
    headSeen = true;
    out.status = head.status;
    return head.status == 200;
  };
  req.onBody = [&](std::string_view chunk) {
    if (sink) {
      sinkErr = sink(chunk);
      return !sinkErr;
    }
    // The body never grows past the limit, so this cannot wrap: with limit 10 and 8 bytes held, a
    // chunk of 5 adds 2 and stops.
    size_t room = limit - out.body.size();
    out.body.append(chunk.substr(0, room));
    if (out.body.size() >= limit) {
      stoppedAtLimit = true;
      return false;
    }
    return true;
  };
  base::Result<base::http::Response> res = client.RoundTrip(req);
  if (res) {
    if (!headSeen) out.status = res->status;
    return out;
  }
  if (!headSeen) {
    out.fetchErr = res.error();
  } else if (out.status != 200 || stoppedAtLimit) {
    // Stopped on purpose: a refused status, or enough of the body.
  } else if (sinkErr) {
    out.readErr = sinkErr;
  } else {
    out.readErr = res.error();
  }
  return out;
}

}  // namespace skills

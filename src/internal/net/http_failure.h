// Why a request failed, as a caller sees it when it must tell the user what
// to do: nobody took the connection (start the service), the peer took the
// request but did not answer in time (it may still act on it), the caller
// cancelled, or something else broke after the connection was made.
#pragma once

#include "internal/base/error.h"

namespace base::http {

// Sentinel for a request that reached no server: the connection was refused
// or could not be made, or the host name did not resolve (found with Is).
// The request was never sent.
const Error& ErrNoConnection();

enum class Failure {
  NoConnection,  // ErrNoConnection: nothing was sent
  TimedOut,      // the client's limit or the context's deadline passed
  Cancelled,     // the context was cancelled
  Other,         // the connection broke or the answer could not be read
};

// The kind of a RoundTrip failure.
Failure ClassifyFailure(const Error& err);

}  // namespace base::http

/*
 * Builds errors that carry an exit status and an optional detail as the payload of a base::Error.
 * One table maps each kind to its type name and exit status, and the typed constructors look both
 * up there before handing over to NewExitError, which picks the message and attaches the cause.
 * AsExitError finds the payload again.
 */
#include "internal/output/errors.h"

#include <utility>

#include "internal/output/human.h"
#include "internal/text/utf8.h"

namespace output {

base::Error NewExitError(int code, std::optional<ErrDetail> detail, base::Error cause) {
  std::string message;
  if (detail) {
    // Copied rather than moved, because the detail itself travels on in the payload below and
    // still needs its message.
    message = detail->Message;
  } else if (cause) {
    message = cause.message();
  } else {
    message = base::Format("exit %d", code);
  }
  return base::Error::WithPayload(std::move(message), ExitError{code, std::move(detail)}, std::move(cause));
}

std::string PlainErrorText(std::string_view message) {
  // The cut comes before the escaping, so the limit counts bytes of the original message and the
  // escaped text can be longer.
  return HumanText(Abbreviate(message, kMaxPlainErrorBytes));
}

const ExitError* AsExitError(const base::Error& err) { return err.As<ExitError>(); }

namespace {

struct Kind {
  ErrType type;
  const char* name;
  int exitCode;
};

// The one table of error kinds and their exit statuses.
constexpr Kind kKinds[] = {
    {ErrType::Validation, "validation", 2}, {ErrType::TlsCA, "tls_ca", 2},   {ErrType::TlsRequired, "tls_required", 2},
    {ErrType::Auth, "auth", 3},             {ErrType::Network, "network", 4}, {ErrType::Tls, "tls", 4},
    {ErrType::Gateway, "gateway", 5},       {ErrType::Business, "business", 5}, {ErrType::Kevra, "kevra", 5},
    {ErrType::Relay, "relay", 5},
};

const Kind& kindOf(ErrType type) {
  for (const Kind& k : kKinds) {
    if (k.type == type) return k;
  }
  // A value with no row in the table is treated as validation, exit status 2. A new ErrType needs
  // a row of its own to avoid that.
  return kKinds[0];
}

}  // namespace

const char* TypeName(ErrType type) { return kindOf(type).name; }

int ExitCodeOf(ErrType type) { return kindOf(type).exitCode; }

base::Error NewTypedError(ErrType type, ErrDetail detail, base::Error cause) {
  // Overwrites whatever Type the caller had set, so name and exit status come from the same row:
  // Network gives "network" and 4.
  detail.Type = TypeName(type);
  return NewExitError(ExitCodeOf(type), std::move(detail), std::move(cause));
}

base::Error ErrorfList(ErrType type, std::string_view format, std::initializer_list<base::FmtArg> args) {
  // base::ErrorfList picks the first error argument as the cause; keep it.
  base::Error formatted = base::ErrorfList(format, args);
  ErrDetail d;
  d.Message = formatted.message();
  // Passes on the cause of the formatted error, not that error itself, which would repeat the same
  // message as an extra layer in the chain.
  return NewTypedError(type, std::move(d), formatted.cause());
}

}  // namespace output

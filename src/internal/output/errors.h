// Typed errors that carry a process exit status, and their constructors.
//
// An `ExitError` travels inside a base::Error as its payload, so it can be
// wrapped like any other error and still be found by the entry point, which
// prints its detail as an error envelope and exits with its code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/text/format.h"
#include "internal/json/json.h"

namespace output {

// What the caller sees in the error envelope's "error" object.
struct ErrDetail {
  std::string Type;                  // "type", always written
  std::int64_t Code = 0;             // "code", omitted when 0
  std::string Message;               // "message", always written
  std::string Hint;                  // "hint", omitted when empty
  std::optional<base::Json> Detail;  // "detail", omitted when absent or JSON null
  std::string RequestID;             // "requestId", omitted when empty
};

// The kinds of failure the error envelope names, each with its one exit status.
enum class ErrType {
  Validation,   // "validation", exit 2
  TlsCA,        // "tls_ca", exit 2
  TlsRequired,  // "tls_required", exit 2
  Auth,         // "auth", exit 3
  Network,      // "network", exit 4
  Tls,          // "tls", exit 4
  Gateway,      // "gateway", exit 5
  Business,     // "business", exit 5
  Kevra,        // "kevra", exit 5
  Relay,        // "relay", exit 5
};

// The envelope's "type" text of a kind.
const char* TypeName(ErrType type);
// The exit status of a kind.
int ExitCodeOf(ErrType type);

// The payload carried inside a base::Error: exit status plus optional detail.
struct ExitError {
  int Code = 0;
  std::optional<ErrDetail> Detail;
};

// A base::Error carrying an ExitError whose cause is `cause`. Its message is the
// detail's Message, else the cause's message, else "exit %d" with the code.
base::Error NewExitError(int code, std::optional<ErrDetail> detail, base::Error cause = {});

// The ExitError anywhere in err's wrapping chain, or nullptr.
const ExitError* AsExitError(const base::Error& err);

// An ExitError of `type`: its exit status, and `detail` with its type name
// filled in. Message, hint, code and the rest are the caller's.
base::Error NewTypedError(ErrType type, ErrDetail detail, base::Error cause = {});

// Errorf with the arguments already collected; see Errorf.
base::Error ErrorfList(ErrType type, std::string_view format, std::initializer_list<base::FmtArg> args);

// An ExitError of `type` whose message is the filled format; the cause is the
// first argument that is a non-empty base::Error.
template <class... A>
base::Error Errorf(ErrType type, std::string_view format, const A&... args) {
  return ErrorfList(type, format, {base::FmtArg(args)...});
}

// A "validation" ExitError (exit status 2).
template <class... A>
base::Error ErrValidation(std::string_view format, const A&... args) {
  return ErrorfList(ErrType::Validation, format, {base::FmtArg(args)...});
}

// The open-platform gateway refused a call: exit status 5, type "gateway",
// message "gateway error [code]: msg" plus " (sub: subCode - subMsg)" when subCode is set.
base::Error ErrGateway(const std::string& code, const std::string& msg, const std::string& subCode,
                       const std::string& subMsg, const std::string& requestID);

// A service answered with a non-zero business return code: exit status 5,
// type "business", detail code = ret, message "business error [ret]: msg".
base::Error ErrBusiness(std::int64_t ret, const std::string& msg, const std::string& requestID);

// Most bytes of an error message the plain-text form prints.
inline constexpr size_t kMaxPlainErrorBytes = 64u << 10;

// An error message as the plain-text form ("Error: %s") prints it: on one
// line, every control character escaped as HumanText does ("\n", "\x1b",
// "\u009b"; a message quoting a reply cannot add a line of its own),
// ill-formed bytes as "\xff", and a message longer than
// kMaxPlainErrorBytes cut there with "… (N bytes)" giving the full length.
std::string PlainErrorText(std::string_view message);

}  // namespace output

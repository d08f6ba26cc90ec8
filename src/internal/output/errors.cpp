#include "internal/output/errors.h"

#include <utility>

namespace output {

base::Error NewExitError(int code, std::optional<ErrDetail> detail, base::Error cause) {
  std::string message;
  if (detail) {
    message = detail->Message;
  } else if (cause) {
    message = cause.message();
  } else {
    message = base::Format("exit %d", code);
  }
  return base::Error::WithPayload(std::move(message), ExitError{code, std::move(detail)}, std::move(cause));
}

const ExitError* AsExitError(const base::Error& err) { return err.As<ExitError>(); }

base::Error ErrorfList(int code, std::string type, std::string_view format,
                       std::initializer_list<base::FmtArg> args) {
  // base::ErrorfList picks the first error argument as the cause; keep it.
  base::Error formatted = base::ErrorfList(format, args);
  ErrDetail d;
  d.Type = std::move(type);
  d.Message = formatted.message();
  return NewExitError(code, std::move(d), formatted.cause());
}

}  // namespace output

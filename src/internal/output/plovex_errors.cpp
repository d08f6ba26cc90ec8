// Errors raised when the open platform refuses a call.
#include "internal/output/errors.h"

namespace output {

base::Error ErrGateway(const std::string& code, const std::string& msg, const std::string& subCode,
                       const std::string& subMsg, const std::string& requestID) {
  ErrDetail d;
  d.Message = base::Format("gateway error [%s]: %s", code, msg);
  // subMsg is shown only together with a subCode; without one it is dropped.
  if (!subCode.empty()) d.Message += base::Format(" (sub: %s - %s)", subCode, subMsg);
  d.RequestID = requestID;
  return NewTypedError(ErrType::Gateway, std::move(d));
}

base::Error ErrBusiness(std::int64_t ret, const std::string& msg, const std::string& requestID) {
  ErrDetail d;
  // The numeric code is kept as a field besides the text, so it can be read without parsing the
  // message.
  d.Code = ret;
  d.Message = base::Format("business error [%d]: %s", ret, msg);
  d.RequestID = requestID;
  return NewTypedError(ErrType::Business, std::move(d));
}

}  // namespace output

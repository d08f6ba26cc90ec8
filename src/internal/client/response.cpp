#include <cmath>

#include "internal/client/client.h"
#include "internal/output/errors.h"

namespace client {

namespace {

std::string stringField(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// A JSON number as an integer, dropping any fraction; 0 for anything else.
std::int64_t integerField(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->get<std::uint64_t>());
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return 0;
}

}  // namespace

std::string ResponseRequestID(const base::Json& resp) {
  if (!resp.is_object()) return "";
  std::string id = stringField(resp, "request_id");
  if (!id.empty()) return id;
  return stringField(resp, "requestId");
}

base::Error CheckPlovexResponse(const base::Json& resp) {
  std::string code = resp.is_object() ? stringField(resp, "code") : "";
  std::string requestID = ResponseRequestID(resp);
  if (code == "0") {
    auto data = resp.find("data");
    if (data != resp.end() && data->is_object()) {
      auto ret = data->find("ret");
      if (ret != data->end() && ret->is_number()) {
        std::int64_t r = integerField(*data, "ret");
        bool nonZero = ret->is_number_float() ? ret->get<double>() != 0 : r != 0;
        if (nonZero) return output::ErrBusiness(r, stringField(*data, "msg"), requestID);
      }
    }
    return {};
  }
  if (!resp.is_object()) return output::ErrGateway("", "", "", "", "");
  return output::ErrGateway(code, stringField(resp, "msg"), stringField(resp, "sub_code"),
                            stringField(resp, "sub_msg"), requestID);
}

std::pair<base::Json, std::optional<output::Meta>> ExtractBusinessDataWithMeta(const base::Json& resp) {
  std::optional<output::Meta> meta;
  std::string requestID = ResponseRequestID(resp);
  if (!requestID.empty()) meta = output::Meta{0, requestID};
  auto data = resp.is_object() ? resp.find("data") : resp.end();
  if (!resp.is_object() || data == resp.end() || !data->is_object()) return {resp, meta};
  auto count = data->find("count");
  if (count != data->end() && count->is_number()) {
    if (!meta) meta = output::Meta{};
    meta->Count = integerField(*data, "count");
  }
  auto inner = data->find("data");
  if (inner != data->end() && !inner->is_null()) return {*inner, meta};
  return {*data, meta};
}

std::pair<base::Json, std::int64_t> ExtractBusinessData(const base::Json& resp) {
  auto [payload, meta] = ExtractBusinessDataWithMeta(resp);
  return {std::move(payload), meta ? meta->Count : 0};
}

}  // namespace client

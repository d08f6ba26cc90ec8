/*
 * Builds a key check that puts the portal's user query directly to the platform model, with the
 * key as bearer token. A key passes only if the reply is 200 and its JSON object has status "ok".
 */
#include "bridge_keys.h"

#include "fakes/platform_fake.h"
#include "internal/json/json.h"

namespace emulator {

// The returned check keeps a reference, so `model` must outlive it.
std::function<bool(const std::string&)> PortalKeyCheck(fakes::PlatformModel& model) {
  return [&model](const std::string& key) {
    if (key.empty()) return false;
    fakes::PlatformRequest req;
    req.method = "POST";
    req.path = fakes::PortalPath("/app/cli/user");
    req.headers["authorization"] = "Bearer " + key;
    req.headers["content-type"] = "application/json";
    req.body = "{}";
    req.jsonValid = true;
    req.json = base::Json::object();
    fakes::Reply reply = model.Handle(req);
    if (reply.status != 200) return false;
    auto parsed = base::ParseJson(reply.body);
    return parsed && parsed->is_object() && parsed->value("status", "") == "ok";
  };
}

}  // namespace emulator

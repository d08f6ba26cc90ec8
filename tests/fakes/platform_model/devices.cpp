// Device (proxy) endpoints: list, own proxies, plans, binding to stores,
// automatic renewal, purchases and renewals.
#include <algorithm>

#include "fakes/platform_model/state.h"
#include "internal/text/format.h"

namespace fakes::model {
// Handlers of this service, named by the routes below.
namespace devices_routes {

// Proxy passwords are accepted but never stored, so nothing can show them.
Json view(const Json& d) { return d; }

// Clears both sides of the link: the store leaves every device's list and its proxyId becomes
// null. A store without a device passes through unchanged.
void detachStore(State& st, const std::string& storeId) {
  for (auto& d : st.devices) {
    Json kept = Json::array();
    for (const auto& s : d["storeIds"]) {
      if (Text(s) != storeId) kept.push_back(s);
    }
    d["storeIds"] = kept;
  }
  if (Json* s = FindBy(st.stores, "id", storeId)) (*s)["proxyId"] = nullptr;
}

// Detaching first keeps a store on one device at most, and binding it again to the same device
// does not list it twice. The store must exist, as the lookup below is dereferenced unchecked. The
// device reference stays valid because detachStore edits records in place.
void attachStore(State& st, Json& device, const std::string& storeId) {
  detachStore(st, storeId);
  device["storeIds"].push_back(IdValue(storeId));
  (*FindBy(st.stores, "id", storeId))["proxyId"] = device["id"];
}

// "YYYY-MM-..." moved forward by `months` (an empty date starts from 2026-01-28).
std::string addMonths(const std::string& date, int months) {
  int y = 2026, m = 1;
  // Only the year and month are read, from positions 0 to 3 and 5 to 6; text shorter than seven
  // characters keeps the default start.
  if (date.size() >= 7) {
    y = std::stoi(date.substr(0, 4));
    m = std::stoi(date.substr(5, 2));
  }
  // The month is made zero-based for the carry, or December would roll into the next year. 2026-11
  // plus 3 gives m = 14, so y becomes 2027 and m becomes 13 % 12 + 1 = 2: 2027-02-28. Day 28
  // exists in every month, so no result needs clamping.
  m += months;
  y += (m - 1) / 12;
  m = (m - 1) % 12 + 1;
  return base::Format("%04d-%02d-28", y, m);
}

// The ids are codes, not month counts: "3" means 6 months. 0 marks an unknown code, and callers
// must refuse it before using the result.
int periodMonths(const std::string& period) {
  if (period == "1") return 1;
  if (period == "2") return 3;
  if (period == "3") return 6;
  if (period == "4") return 12;
  return 0;
}

// Copies only the fields present, so an edit leaves the others as they were. Values keep the JSON
// type they came with.
void applyProxy(Json& d, const Json& proxy) {
  if (!proxy.is_object()) return;
  if (Has(proxy, "type")) d["proxyType"] = proxy["type"];
  if (Has(proxy, "addr")) d["addr"] = proxy["addr"];
  if (Has(proxy, "port")) d["port"] = proxy["port"];
  if (Has(proxy, "username")) d["username"] = proxy["username"];
  if (Has(proxy, "isSetAccount")) d["isSetAccount"] = proxy["isSetAccount"];
}

Reply page(State& st, const Json& body) {
  std::vector<Json> out;
  for (const auto& d : st.devices) out.push_back(view(d));
  return ListPage(st, out, body);
}

Reply addSelf(State& st, const Json& body) {
  const Json& base = body.value("base", Json::object());
  const Json& proxy = body.value("proxy", Json::object());
  if (Member(base, "deviceName").empty()) return Fail(st, 6001, "设备名称不能为空");
  if (Member(proxy, "addr").empty()) return Fail(st, 6002, "代理地址不能为空");
  std::int64_t port = proxy.value("port", Json(0)).is_number_integer() ? proxy["port"].get<std::int64_t>() : 0;
  // A port sent as text such as "8080" counts as 0 and is refused here too.
  if (port < 1 || port > 65535) return Fail(st, 6003, "代理端口不合法");
  std::int64_t id = st.NewId();
  Json d = {{"id", id},
            {"deviceName", base["deviceName"]},
            {"ip", ""},
            {"region", ""},
            {"source", "self"},
            {"proxyType", 0},
            {"isDynamic", base.value("isDynamic", false)},
            {"isSetAccount", 0},
            {"autoRenew", 0},
            {"expireTime", ""},
            {"storeIds", Json::array()}};
  // Runs after the defaults are set, so the request's proxyType and isSetAccount win over the
  // zeros above. It also adds addr and port, which the defaults leave out.
  applyProxy(d, proxy);
  st.devices.push_back(d);
  return Ok(st, {{"id", id}, {"deviceName", d["deviceName"]}});
}

// Only devices whose source is "self" can be edited; purchased ones are refused with 6005. Fields
// left out of the request keep their value.
Reply editSelf(State& st, const Json& body) {
  Json* d = FindBy(st.devices, "id", Member(body, "proxyId"));
  if (!d) return Fail(st, 6004, "设备不存在");
  if (Text((*d)["source"]) != "self") return Fail(st, 6005, "只能修改自有设备");
  const Json& base = body.value("base", Json::object());
  if (Has(base, "deviceName")) (*d)["deviceName"] = base["deviceName"];
  if (Has(base, "isDynamic")) (*d)["isDynamic"] = base["isDynamic"];
  applyProxy(*d, body.value("proxy", Json::object()));
  return Ok(st, {{"id", (*d)["id"]}});
}

Reply plans(State& st, const Json&) { return Ok(st, st.plans, static_cast<std::int64_t>(st.plans.size())); }

Reply bind(State& st, const Json& body) {
  Json* d = FindBy(st.devices, "id", Member(body, "proxyId"));
  if (!d) return Fail(st, 6004, "设备不存在");
  std::vector<std::string> ids = TextList(body.value("storeIdList", Json()));
  if (ids.empty()) return Fail(st, 6006, "storeIdList 不能为空");
  // All stores are checked before the first is attached, both to avoid a half-done binding and
  // because attachStore needs each one to exist. A store bound to another device is moved, not
  // refused.
  for (const auto& id : ids) {
    if (!FindBy(st.stores, "id", id)) return Fail(st, 3004, "店铺不存在: " + id);
  }
  for (const auto& id : ids) attachStore(st, *d, id);
  return Ok(st, nullptr);
}

Reply unbind(State& st, const Json& body) {
  std::string id = Member(body, "storeId");
  Json* s = FindBy(st.stores, "id", id);
  if (!s) return Fail(st, 3004, "店铺不存在: " + id);
  // Unbinding the same store a second time is therefore refused with 6007.
  if ((*s)["proxyId"].is_null()) return Fail(st, 6007, "店铺未绑定设备");
  detachStore(st, id);
  return Ok(st, nullptr);
}

Reply renewal(State& st, const Json& body) {
  std::vector<std::string> ids = TextList(body.value("ids", Json()));
  if (ids.empty()) return Fail(st, 6006, "ids 不能为空");
  for (const auto& id : ids) {
    if (!FindBy(st.devices, "id", id)) return Fail(st, 6004, "设备不存在: " + id);
  }
  // Only 1 or "1" switches renewal on. Anything else, including true or a missing field, switches
  // it off for all the ids.
  int open = Member(body, "isOpen") == "1" ? 1 : 0;
  for (const auto& id : ids) (*FindBy(st.devices, "id", id))["autoRenew"] = open;
  return Ok(st, nullptr);
}

// The plan, period, quantity and stores are all checked before the first device is created, so a
// refused purchase uses up no ids.
Reply purchase(State& st, const Json& body) {
  const Json& p = body.value("purchase", Json::object());
  Json* plan = FindBy(st.plans, "packageId", Member(p, "packageId"));
  if (!plan) return Fail(st, 7001, "套餐不存在");
  std::string period = Member(p, "periodId");
  if (periodMonths(period) == 0) return Fail(st, 7002, "时长不合法");
  std::int64_t num = p.value("num", Json(1)).is_number_integer() ? p["num"].get<std::int64_t>() : 0;
  if (num < 1 || num > 50) return Fail(st, 7003, "购买数量不合法");
  std::vector<std::string> storeIds = TextList(p.value("storeIds", Json()));
  for (const auto& id : storeIds) {
    if (!FindBy(st.stores, "id", id)) return Fail(st, 3004, "店铺不存在: " + id);
  }
  // This is the price of one device; the amount multiplies it by num, so 30 for three devices
  // gives 90.
  std::int64_t price = 0;
  for (const auto& x : (*plan)["periods"]) {
    if (Text(x["periodId"]) == period) price = x["price"].get<std::int64_t>();
  }
  Json ipIds = Json::array();
  for (std::int64_t i = 0; i < num; ++i) {
    std::int64_t id = st.NewId();
    // The last part of the ip stays between 1 and 250: id 50001 gives 50001 % 250 + 1 = 2.
    // Addresses repeat once ids are 250 apart. The expiry counts from addMonths' fixed start, not
    // from the clock, so periodId "2" gives 2026-04-28 on any day.
    Json d = {{"id", id},
              {"deviceName", base::Format("%s-%d", Text((*plan)["name"]), id)},
              {"ip", base::Format("198.51.100.%d", id % 250 + 1)},
              {"region", (*plan)["region"]},
              {"source", "purchased"},
              {"proxyType", 0},
              {"addr", ""},
              {"port", 0},
              {"isDynamic", false},
              {"isSetAccount", 0},
              {"autoRenew", 0},
              {"expireTime", addMonths("", periodMonths(period))},
              {"storeIds", Json::array()}};
    st.devices.push_back(d);
    ipIds.push_back(id);
  }
  // Stores to bind are shared out over the new devices in order.
  for (size_t i = 0; i < storeIds.size(); ++i) {
    // Five stores on two devices go 0, 2, 4 to the first and 1, 3 to the second. num is at least
    // 1, so the modulo never divides by zero. Devices are looked up by id only now, since each
    // push_back could have moved the records.
    Json* d = FindBy(st.devices, "id", Text(ipIds[i % ipIds.size()]));
    attachStore(st, *d, storeIds[i]);
  }
  // Purchases and renewals draw on one counter, so PO00000001 may be followed by RO00000002.
  std::string order = base::Format("PO%08d", ++st.orderSeq);
  return Ok(st, {{"orderId", order}, {"ipIds", ipIds}, {"amount", price * num}});
}

Reply renew(State& st, const Json& body) {
  const Json& r = body.value("renew", Json::object());
  int months = periodMonths(Member(r, "periodId"));
  if (months == 0) return Fail(st, 7002, "时长不合法");
  std::vector<std::string> ids = TextList(r.value("ipIds", Json()));
  if (ids.empty()) return Fail(st, 6006, "ipIds 不能为空");
  // Devices of source "self" have no expiry to extend, and a single one refuses the whole request
  // before any date changes.
  for (const auto& id : ids) {
    Json* d = FindBy(st.devices, "id", id);
    if (!d) return Fail(st, 6004, "设备不存在: " + id);
    if (Text((*d)["source"]) != "purchased") return Fail(st, 6008, "自有设备无需续费: " + id);
  }
  for (const auto& id : ids) {
    // The months are added to the device's current expiry, not to today: 2026-11-28 with periodId
    // "2" becomes 2027-02-28.
    Json* d = FindBy(st.devices, "id", id);
    (*d)["expireTime"] = addMonths(Text((*d)["expireTime"]), months);
  }
  std::string order = base::Format("RO%08d", ++st.orderSeq);
  return Ok(st, {{"orderId", order}, {"ipIds", r["ipIds"]}});
}

}  // namespace devices_routes

void RegisterDevices(Routes& r) {
  using namespace devices_routes;
  r["/quendal/rest/v1/erp/ip/page"] = page;
  r["/quendal/rest/v1/erp/ip/self/add/new"] = addSelf;
  r["/quendal/rest/v1/erp/ip/self/edit/new"] = editSelf;
  r["/quendal/rest/v1/erp/package/new"] = plans;
  r["/quendal/rest/v1/erp/ip/bind"] = bind;
  r["/quendal/rest/v1/erp/ip/unbind"] = unbind;
  r["/quendal/rest/v1/erp/ip/renewal"] = renewal;
  r["/quendal/rest/v1/erp/purchase"] = purchase;
  r["/quendal/rest/v1/erp/renew"] = renew;
}

}  // namespace fakes::model

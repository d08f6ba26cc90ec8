// Internals of the in-memory platform shared by its per-service files.
// Every handler runs with State::mu held by the dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/platform_fake.h"
#include "fakes/platform_model.h"

namespace fakes::model {

using Json = base::Json;

struct State {
  PlatformModel::Options opts;
  std::mutex mu;
  std::int64_t nextId = 900001;
  std::int64_t seq = 0;
  std::int64_t orderSeq = 0;

  std::vector<Json> departments;  // id, name, parentId, hierarchy, sort
  std::vector<Json> staff;        // id, name, username, mobile, level, delflag, departmentIds, roleId, ...
  std::vector<Json> roles;        // roleId, roleName, desc, identityId, permissionIds
  std::vector<Json> permissions;  // id, name, identityIds
  std::vector<Json> stores;       // id, storeName, siteId, siteName, proxyId, groupId, remark, tagIds
  std::vector<Json> tags;         // id, tagName, isSystem
  std::vector<Json> devices;      // id, deviceName, ip, source, proxy..., storeIds, autoRenew, expireTime
  std::vector<Json> plans;        // packageId, name, region, periods
  std::vector<Json> terminals;    // machineCode, terminalAlias
  std::map<std::string, std::set<std::string>> storeAuth;  // store id -> staff ids
  // Every key the gateway and portal know, with its owner and status.
  struct IssuedKey {
    std::string userId;
    bool isBoss = false;
    std::string status = "ok";  // ok | key_expired | key_disabled
  };
  std::map<std::string, IssuedKey> keys;
  // Sign-in requests by id.
  struct SignIn {
    std::string userId;
    int polls = 0;
    bool opened = false;   // the user opened the link (approves at the next poll)
    std::string outcome;   // empty: the Options' outcome
    std::string key;       // minted on approval
  };
  std::map<std::string, SignIn> signIns;
  std::int64_t keySeq = 0;

  std::int64_t NewId() { return nextId++; }
  // A fresh request id ("emu-" + sequence).
  std::string RequestId();
};

// A handler of one open-platform path; `body` is the request's JSON object (or an empty object).
using Handler = std::function<Reply(State&, const Json& body)>;
using Routes = std::map<std::string, Handler>;

// Success answer with a fresh request id.
Reply Ok(State& st, const Json& payload, std::optional<std::int64_t> count = std::nullopt);
// Business refusal with a fresh request id.
Reply Fail(State& st, std::int64_t ret, const std::string& msg);
// List answer: the page of `items` selected by the body's page/limit, with the total as count.
Reply ListPage(State& st, const std::vector<Json>& items, const Json& body);

// A scalar as text: a string as is, an integer in decimal, anything else "".
std::string Text(const Json& v);
// Text(body[key]), "" when absent.
std::string Member(const Json& body, const char* key);
// True when the body has the member (any value, null included).
bool Has(const Json& body, const char* key);
// Every element of an array as text, empty ones dropped; a non-array gives nothing.
std::vector<std::string> TextList(const Json& v);
// The element whose `key` has the text `id`, or nullptr.
Json* FindBy(std::vector<Json>& items, const char* key, const std::string& id);
// A JSON integer when the text is all digits, otherwise the text.
Json IdValue(const std::string& id);
// Whether `hay` contains `needle` (empty needle matches).
bool Contains(const std::string& hay, const std::string& needle);
// The local time as "YYYY-MM-DD HH:MM:SS".
std::string Now();

void SeedOrganisation(State& st);  // departments, roles, permissions, staff
void SeedStores(State& st);        // tags, stores, devices, plans, terminals

void RegisterStaff(Routes& r);
void RegisterAccounts(Routes& r);
void RegisterTags(Routes& r);
void RegisterDepartments(Routes& r);
void RegisterRoles(Routes& r);
void RegisterDevices(Routes& r);

// The company query (below the router) and the portal queries.
Reply CompanyInfo(State& st, const PlatformRequest& req);
Reply PortalQuery(State& st, const std::string& portalPath, const PlatformRequest& req);
// The key of an "Authorization: Bearer <key>" header when the key is known and valid.
bool KeyAccepted(State& st, const PlatformRequest& req);
// The owner of the request's key (the Boss's id when unknown).
std::string KeyOwner(State& st, const PlatformRequest& req);
// Sign-in: "/app/cli/init" and "/app/cli/poll" below the portal.
Reply SignInInit(State& st, const PlatformRequest& req);
Reply SignInPoll(State& st, const PlatformRequest& req);
// The open-platform page a sign-in link opens ("/memberAuth").
Reply MemberAuthPage(State& st, const PlatformRequest& req);

}  // namespace fakes::model

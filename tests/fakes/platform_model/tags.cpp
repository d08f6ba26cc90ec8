// Store tag endpoints: the company's tags and their binding to stores.
#include <algorithm>

#include "fakes/platform_model/state.h"

namespace fakes::model {
// Handlers of this service, named by the routes below.
namespace tags_routes {

// Keeps the company's tags in st.tags and their use in the "tagIds" of each store, two places
// linked only by id. Except for the plain tag list, the handlers first check the caller's user id,
// then resolve the tags or stores they need, and write only when this has succeeded. The lookups
// return pointers into the State's vectors, so they must not be used after elements are added or
// removed. RegisterTags binds the paths, with several of them sharing bind.
bool hasTag(const Json& store, const std::string& tag) {
  return std::any_of(store["tagIds"].begin(), store["tagIds"].end(), [&](const Json& t) { return Text(t) == tag; });
}

// Rebuilds the array without the tag, which removes repeated entries too and keeps the order of
// the rest.
void dropTag(Json& store, const std::string& tag) {
  Json kept = Json::array();
  for (const auto& t : store["tagIds"]) {
    if (Text(t) != tag) kept.push_back(t);
  }
  store["tagIds"] = kept;
}

// The tag requests carry the caller's user id; it must be a known member.
bool knownUser(State& st, const Json& body) { return FindBy(st.staff, "id", Member(body, "userId")) != nullptr; }

// Resolves the stores of `key`; fails on an empty list or an unknown id.
std::optional<Reply> stores(State& st, const Json& body, const char* key, std::vector<Json*>& out) {
  std::vector<std::string> ids = TextList(body.value(key, Json()));
  if (ids.empty()) return Fail(st, 5001, std::string(key) + " 不能为空");
  for (const auto& id : ids) {
    Json* s = FindBy(st.stores, "id", id);
    if (!s) return Fail(st, 3004, "店铺不存在: " + id);
    // An id sent twice puts the same store in the list twice. After a failure the list may be
    // partly filled, so callers return at once.
    out.push_back(s);
  }
  return std::nullopt;
}

// The single tag of a one-element `tagIds`.
Json* oneTag(State& st, const Json& body) {
  std::vector<std::string> ids = TextList(body.value("tagIds", Json()));
  // No id, or more than one, gives nullptr just like an unknown id, and callers report a missing
  // tag.
  return ids.size() == 1 ? FindBy(st.tags, "id", ids[0]) : nullptr;
}

Reply list(State& st, const Json& body) {
  std::vector<Json> out(st.tags.begin(), st.tags.end());
  // Without "page" the full list goes out; the count is the total in both cases.
  Json page = Has(body, "page") ? PageOf(out, body) : Json(out);
  return Ok(st, page, static_cast<std::int64_t>(out.size()));
}

Reply add(State& st, const Json& body) {
  if (!knownUser(st, body)) return Fail(st, 5002, "用户不存在");
  std::string name = Member(body, "tagName");
  if (name.empty()) return Fail(st, 5003, "标签名称不能为空");
  // System tags are compared as well, so their names cannot be taken by a new tag.
  for (const auto& t : st.tags) {
    if (Text(t["tagName"]) == name) return Fail(st, 5004, "标签名称已存在");
  }
  Json tag = {{"id", st.NewId()}, {"tagName", name}, {"isSystem", 0}};
  st.tags.push_back(tag);
  return Ok(st, tag);
}

Reply rename(State& st, const Json& body) {
  if (!knownUser(st, body)) return Fail(st, 5002, "用户不存在");
  Json* t = FindBy(st.tags, "id", Member(body, "tid"));
  if (!t) return Fail(st, 5005, "标签不存在");
  if ((*t)["isSystem"] == 1) return Fail(st, 5006, "系统标签不可修改");
  if (Member(body, "name").empty()) return Fail(st, 5003, "标签名称不能为空");
  (*t)["tagName"] = Member(body, "name");
  return Ok(st, nullptr);
}

Reply remove(State& st, const Json& body) {
  if (!knownUser(st, body)) return Fail(st, 5002, "用户不存在");
  Json* t = oneTag(st, body);
  if (!t) return Fail(st, 5005, "标签不存在");
  if ((*t)["isSystem"] == 1) return Fail(st, 5006, "系统标签不可删除");
  // Copied before the erase, because t points into st.tags and removing elements there moves or
  // destroys what it points to.
  std::string id = Text((*t)["id"]);
  // Takes the tag off the stores as well, since a store would otherwise keep an id that no longer
  // resolves.
  for (auto& s : st.stores) dropTag(s, id);
  std::erase_if(st.tags, [&](const Json& x) { return Text(x["id"]) == id; });
  return Ok(st, nullptr);
}

// One body for both directions: on adds the tag to the named stores, off removes it. Both can be
// repeated without further effect.
Reply bind(State& st, const Json& body, bool on) {
  if (!knownUser(st, body)) return Fail(st, 5002, "用户不存在");
  Json* t = oneTag(st, body);
  if (!t) return Fail(st, 5005, "标签不存在");
  std::vector<Json*> targets;
  if (auto fail = stores(st, body, "storeIds", targets)) return *fail;
  std::string id = Text((*t)["id"]);
  for (Json* s : targets) {
    // Pushes the tag's stored id, not the request's text, so "tagIds" keeps the type used in
    // st.tags. The hasTag check prevents a second entry when the tag is already bound.
    if (on && !hasTag(*s, id)) (*s)["tagIds"].push_back((*t)["id"]);
    if (!on) dropTag(*s, id);
  }
  return Ok(st, nullptr);
}

Reply replace(State& st, const Json& body) {
  if (!knownUser(st, body)) return Fail(st, 5002, "用户不存在");
  std::vector<Json*> targets;
  if (auto fail = stores(st, body, "storeIds", targets)) return *fail;
  Json tags = Json::array();
  // An empty or missing "tagIds" is allowed and leaves the stores without tags. The ids are
  // resolved before the first store changes, so one unknown tag refuses the whole request.
  for (const auto& id : TextList(body.value("tagIds", Json()))) {
    Json* t = FindBy(st.tags, "id", id);
    if (!t) return Fail(st, 5005, "标签不存在: " + id);
    tags.push_back((*t)["id"]);
  }
  for (Json* s : targets) (*s)["tagIds"] = tags;
  return Ok(st, nullptr);
}

Reply clear(State& st, const Json& body) {
  if (!knownUser(st, body)) return Fail(st, 5002, "用户不存在");
  std::vector<Json*> targets;
  if (auto fail = stores(st, body, "storeIds", targets)) return *fail;
  // Empties the array instead of removing the member, because hasTag and dropTag expect "tagIds"
  // to be there.
  for (Json* s : targets) (*s)["tagIds"] = Json::array();
  return Ok(st, nullptr);
}

Reply ofStore(State& st, const Json& body) {
  if (!knownUser(st, body)) return Fail(st, 5002, "用户不存在");
  Json* s = FindBy(st.stores, "id", Member(body, "storeId"));
  if (!s) return Fail(st, 3004, "店铺不存在");
  // Read as text, so the number 1 and the string "1" both turn it on.
  bool withSystem = Member(body, "withSystem") == "1";
  std::vector<Json> out;
  for (const auto& id : (*s)["tagIds"]) {
    Json* t = FindBy(st.tags, "id", Text(id));
    // Ids without a tag record are skipped, and system tags appear only on request.
    if (t && (withSystem || (*t)["isSystem"] == 0)) out.push_back(*t);
  }
  return Ok(st, out, static_cast<std::int64_t>(out.size()));
}

}  // namespace tags_routes

void RegisterTags(Routes& r) {
  using namespace tags_routes;
  r["/quendal/rest/v1/erp/tag/list"] = list;
  r["/quendal/rest/v1/store-tag/add"] = add;
  r["/quendal/rest/v1/store-tag/rename"] = rename;
  r["/quendal/rest/v1/store-tag/delete"] = remove;
  // Handlers take two arguments, so these lambdas fix the direction that bind needs as its third.
  r["/quendal/rest/v1/store-tag/bind"] = [](State& st, const Json& b) { return bind(st, b, true); };
  r["/quendal/rest/v1/store-tag/unbind"] = [](State& st, const Json& b) { return bind(st, b, false); };
  r["/quendal/rest/v1/store-tag/replace"] = replace;
  r["/quendal/rest/v1/store-tag/clear"] = clear;
  // Removing a tag "from all stores" acts on the stores the caller names.
  r["/quendal/rest/v1/store-tag/remove"] = [](State& st, const Json& b) { return bind(st, b, false); };
  r["/quendal/rest/v1/store-tag/list"] = ofStore;
}

}  // namespace fakes::model

#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <string>

#include "fakes/platform_fake.h"
#include "fakes/platform_model.h"

namespace {

using base::Json;

class PlatformModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(srv_.StartError());
    model_.Install(srv_);
    client_.set_tcp_nodelay(true);
  }

  // The whole answer of one open-platform call with the demo key and company.
  Json call(const std::string& path, Json body, const std::string& key = "demo-key", const std::string& method = "POST") {
    if (body.is_object() && !body.contains("companyId")) body["companyId"] = "10001";
    httplib::Request req;
    req.method = method;
    req.path = fakes::APIPath(path);
    req.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    req.body = body.is_null() ? "" : body.dump();
    auto res = client_.send(req);
    if (!res) return Json("transport error");
    return Json::parse(res->body, nullptr, false);
  }
  // The business payload of a call that must succeed.
  Json ok(const std::string& path, Json body) {
    Json v = call(path, std::move(body));
    EXPECT_EQ(v["code"], "0") << v.dump();
    EXPECT_EQ(v["data"]["ret"], 0) << v.dump();
    return v["data"]["data"];
  }
  std::int64_t count(const std::string& path, Json body) { return call(path, std::move(body))["data"]["count"].get<std::int64_t>(); }

  fakes::PlatformServer srv_;
  fakes::PlatformModel model_;
  httplib::Client client_{srv_.BaseURL()};
};

constexpr const char* kStaffList = "/quendal/rest/v1/erp/staff/list";

TEST_F(PlatformModelTest, GatewayRefusesOtherKeysAndCompanies) {
  Json v = call(kStaffList, Json::object(), "other-key");
  EXPECT_EQ(v["code"], "401");
  EXPECT_FALSE(v.contains("data"));
  v = call(kStaffList, {{"companyId", "99999"}});
  EXPECT_EQ(v["code"], "403");

  httplib::Headers bad = {{"Authorization", "Bearer nope"}};
  auto portal = client_.Post(fakes::PortalPath("/app/cli/user"), bad, "{}", "application/json");
  ASSERT_TRUE(portal);
  EXPECT_EQ(Json::parse(portal->body)["status"], "key_invalid");

  httplib::Headers good = {{"Authorization", "Bearer demo-key"}};
  Json user = Json::parse(client_.Post(fakes::PortalPath("/app/cli/user"), good, "{}", "application/json")->body);
  EXPECT_EQ(user, Json({{"status", "ok"}, {"userId", "30001"}, {"companyId", "10001"}, {"username", "boss"}, {"isBoss", true}}));
  // The company query is a GET whose body holds only the company id.
  Json company = call("/app/builtin/company", Json::object(), "demo-key", "GET");
  EXPECT_EQ(company["data"]["data"]["companyId"], "10001");
  EXPECT_EQ(company["data"]["data"]["userId"], "30001");
}

TEST_F(PlatformModelTest, StaffPagesCoverEveryVisibleMemberOnce) {
  std::int64_t total = count(kStaffList, {{"page", 1}, {"limit", 1}});
  EXPECT_GT(total, 250);
  std::set<std::string> ids;
  for (int page = 1; static_cast<std::int64_t>(ids.size()) < total && page < 50; ++page) {
    Json items = ok(kStaffList, {{"page", page}, {"limit", 37}});
    ASSERT_FALSE(items.empty());
    for (const auto& s : items) {
      EXPECT_NE(s["delflag"], "2");
      ids.insert(s["id"].dump());
    }
  }
  EXPECT_EQ(static_cast<std::int64_t>(ids.size()), total);
}

TEST_F(PlatformModelTest, StaffWritesShowInLaterLists) {
  Json created = ok("/quendal/rest/v2/erp/staff/add", {{"nickname", "newbie"},
                                                        {"name", "测试新人"},
                                                        {"password", "pw"},
                                                        {"roleId", "70003"},
                                                        {"departmentIds", {"1005"}}});
  std::string id = created["id"].dump();
  Json found = ok(kStaffList, {{"page", 1}, {"limit", 20}, {"name", "测试新人"}, {"isAccurate", 1}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["departmentNames"], Json::array({"运营一组"}));
  EXPECT_FALSE(found[0].contains("password"));

  Json dup = call("/quendal/rest/v2/erp/staff/add", {{"nickname", "newbie"}, {"name", "x"}, {"password", "p"},
                                                      {"roleId", "70003"}, {"departmentIds", {"1005"}}});
  EXPECT_EQ(dup["data"]["ret"], 1002);

  ok("/quendal/rest/v1/erp/staff/status", {{"staffIds", {id}}, {"status", "1"}});
  EXPECT_EQ(ok(kStaffList, {{"name", "测试新人"}, {"delflag", "1"}}).size(), 1u);
  ok("/quendal/rest/v1/erp/staff/department", {{"staffIds", {id}}, {"departmentIds", {"1003", "1004"}}});
  ok("/quendal/rest/v1/erp/staff/change/role", {{"roleId", "70005"}, {"staffIds", {id}}});
  Json roles = ok("/quendal/rest/v1/erp/staff/role/list", {{"staffId", id}});
  EXPECT_EQ(roles[0]["roleName"], "财务");
  ok("/quendal/rest/v1/erp/staff/status", {{"staffIds", {id}}, {"status", "2"}});
  EXPECT_TRUE(ok(kStaffList, {{"name", "测试新人"}}).empty());
  EXPECT_EQ(call("/quendal/rest/v1/erp/staff/status", {{"staffIds", nullptr}, {"status", "0"}})["data"]["ret"], 1006);
}

TEST_F(PlatformModelTest, DepartmentDeleteTakesTheSubtreeAndMemberships) {
  const std::string list = "/quendal/rest/v1/erp/department/list";
  Json added = ok("/quendal/rest/v1/erp/department/add", {{"name", "直播组"}, {"parentId", "1005"}, {"hierarchy", "3"}});
  EXPECT_EQ(added["hierarchy"], 3);
  EXPECT_EQ(count(list, Json::object()), 9);
  EXPECT_EQ(call("/quendal/rest/v1/erp/department/add", {{"name", "x"}, {"parentId", "0"}})["data"]["ret"], 2002);

  std::int64_t inOps = count(kStaffList, {{"departmentIds", {"1005"}}});
  EXPECT_GT(inOps, 0);
  ok("/quendal/rest/v1/erp/department/delete", {{"id", "1002"}});
  // 1002 with 1005, 1006, 1007 and the new one are gone.
  EXPECT_EQ(count(list, Json::object()), 4);
  EXPECT_EQ(count(kStaffList, {{"departmentIds", {"1005"}}}), 0);
}

TEST_F(PlatformModelTest, StoreAuthorisationAndTagsChangeState) {
  const std::string users = "/quendal/rest/v1/erp/store/user/list";
  std::int64_t before = count(users, {{"storeIdList", {"50001"}}});
  Json r = call("/quendal/rest/v1/erp/store/auth/add", {{"storeIdList", {"50001"}}, {"staffId", "30200"}});
  EXPECT_EQ(r["data"]["status"], "success");
  EXPECT_EQ(count(users, {{"storeIdList", {"50001"}}}), before + 1);
  // An unknown employee is answered per item, not refused.
  r = call("/quendal/rest/v1/erp/store/auth/add", {{"storeIdList", {"50001"}}, {"staffId", "1"}});
  EXPECT_EQ(r["data"]["ret"], 0);
  EXPECT_EQ(r["data"]["status"], "failed");
  EXPECT_EQ(r["data"]["msg"], "员工不存在: 1");

  Json tag = ok("/quendal/rest/v1/store-tag/add", {{"tagName", "大促"}, {"userId", "30001"}});
  std::string tid = tag["id"].dump();
  ok("/quendal/rest/v1/store-tag/bind", {{"tagIds", {tid}}, {"storeIds", {"50002", "50003"}}, {"userId", "30001"}});
  Json tags = ok("/quendal/rest/v1/store-tag/list", {{"storeId", "50002"}, {"userId", "30001"}});
  EXPECT_EQ(tags.back()["tagName"], "大促");
  ok("/quendal/rest/v1/store-tag/delete", {{"tagIds", {tid}}, {"userId", "30001"}});
  tags = ok("/quendal/rest/v1/store-tag/list", {{"storeId", "50003"}, {"userId", "30001"}});
  for (const auto& t : tags) EXPECT_NE(t["tagName"], "大促");
}

TEST_F(PlatformModelTest, PurchaseCreatesDevicesAndUnbindIsRefusedTwice) {
  const std::string page = "/quendal/rest/v1/erp/ip/page";
  std::int64_t before = count(page, Json::object());
  Json order = ok("/quendal/rest/v1/erp/purchase",
                  {{"purchase", {{"packageId", "9001"}, {"periodId", "2"}, {"num", 2}, {"storeIds", {"50040"}}}}});
  EXPECT_TRUE(order["orderId"].get<std::string>().starts_with("PO"));
  ASSERT_EQ(order["ipIds"].size(), 2u);
  EXPECT_EQ(count(page, Json::object()), before + 2);
  Json store = ok("/quendal/rest/v1/erp/store/list", {{"storeName", "40号店"}});
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0]["proxyId"], order["ipIds"][0]);

  ok("/quendal/rest/v1/erp/ip/unbind", {{"storeId", "50040"}});
  EXPECT_EQ(call("/quendal/rest/v1/erp/ip/unbind", {{"storeId", "50040"}})["data"]["ret"], 6007);
  EXPECT_EQ(call("/quendal/rest/v1/erp/purchase", {{"purchase", {{"packageId", "1"}, {"periodId", "1"}, {"num", 1}}}})["data"]["ret"], 7001);
}

TEST_F(PlatformModelTest, EveryServicePathIsServed) {
  for (const auto& p : model_.APIPaths()) {
    Json v = call(p, Json::object());
    EXPECT_EQ(v["code"], "0") << p << ": " << v.dump();
  }
  EXPECT_EQ(model_.APIPaths().size(), 45u);
}

}  // namespace

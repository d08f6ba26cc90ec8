// The seeded company: deterministic, so every run shows the same data.
#include <array>

#include "fakes/platform_model/state.h"
#include "internal/text/format.h"

namespace fakes::model {
namespace {

// Fills an empty State with a fixed company: first departments, permissions, roles and staff, then
// tags, devices, stores, plans and terminals. Records are computed from constant tables, loop
// counters and the Options, with no clock or random source. They refer to each other by plain id,
// so an id changed in one table must be changed wherever it is repeated. Staff ids count up from
// the Boss's id, and SeedStores repeats that arithmetic to grant store access instead of reading
// the staff list.
constexpr std::array<const char*, 20> kSurnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                                   "徐", "孙", "马", "朱", "胡", "郭", "何", "林", "高", "罗"};
constexpr std::array<const char*, 30> kGivenNames = {
    "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "洋", "艳", "勇", "军", "杰", "娟", "涛",
    "明", "超", "秀英", "霞", "平", "刚", "桂英", "浩", "宇", "欣怡", "子涵", "梓轩", "思远", "雨桐", "俊杰"};

// One row of the department tree, linked upward by id.
struct DeptSeed {
  std::int64_t id;
  const char* name;
  // Id of the department above; 0 marks the root.
  std::int64_t parent;
  // Depth below the root, which itself is 0; it has to agree with the chain of parents.
  int hierarchy;
};
// The ids must stay consecutive from 1001: the sort value is id - 1000 (1 to 8), and staff are
// spread over 1002 to 1008 by arithmetic.
constexpr std::array<DeptSeed, 8> kDepartments = {{{1001, "总部", 0, 0},
                                                   {1002, "运营中心", 1001, 1},
                                                   {1003, "技术部", 1001, 1},
                                                   {1004, "财务部", 1001, 1},
                                                   {1005, "运营一组", 1002, 2},
                                                   {1006, "运营二组", 1002, 2},
                                                   {1007, "客服部", 1002, 2},
                                                   {1008, "产品组", 1003, 2}}};

struct PermSeed {
  std::int64_t id;
  const char* name;
  const char* identities;  // identity ids that may hold it, as one string of digits
};
// The role table in SeedOrganisation names these ids, and the role handlers refuse ids that are
// not in this list.
constexpr std::array<PermSeed, 10> kPermissions = {{{101, "店铺查看", "123"},
                                                    {102, "店铺管理", "13"},
                                                    {103, "员工查看", "123"},
                                                    {104, "员工管理", "13"},
                                                    {105, "部门管理", "13"},
                                                    {106, "角色管理", "3"},
                                                    {107, "设备管理", "13"},
                                                    {108, "设备购买与续费", "3"},
                                                    {109, "订单查看", "123"},
                                                    {110, "财务报表", "13"}}};

// The vector member is why roles are built at run time, unlike the constexpr tables above.
struct RoleSeed {
  std::int64_t id;
  const char* name;
  const char* desc;
  const char* identity;
  std::vector<std::int64_t> perms;
};

// Turns the ids into text, the same form the role handlers store, so seeded and added roles look
// alike.
Json permissionList(const std::vector<std::int64_t>& ids) {
  Json a = Json::array();
  for (auto p : ids) a.push_back(std::to_string(p));
  return a;
}

}  // namespace

void SeedOrganisation(State& st) {
  for (const auto& d : kDepartments) {
    st.departments.push_back(
        {{"id", d.id}, {"name", d.name}, {"parentId", d.parent}, {"hierarchy", d.hierarchy}, {"sort", d.id - 1000}});
  }
  for (const auto& p : kPermissions) {
    Json ids = Json::array();
    // Each character is one identity id, so "13" becomes ["1", "3"]; an id of two digits would not
    // fit this encoding.
    for (const char* c = p.identities; *c != 0; ++c) ids.push_back(std::string(1, *c));
    st.permissions.push_back({{"id", p.id}, {"name", p.name}, {"identityIds", ids}});
  }
  const std::vector<RoleSeed> roles = {
      {70001, "超级管理员", "拥有全部权限", "3", {101, 102, 103, 104, 105, 106, 107, 108, 109, 110}},
      {70002, "运营经理", "管理店铺与运营人员", "1", {101, 102, 103, 104, 107, 109}},
      {70003, "运营专员", "日常店铺运营", "2", {101, 103, 109}},
      {70004, "客服", "处理客户咨询", "2", {101, 109}},
      {70005, "财务", "查看订单与报表", "1", {109, 110}},
      {70006, "技术支持", "维护设备与网络", "2", {101, 107}},
  };
  for (const auto& r : roles) {
    st.roles.push_back({{"roleId", r.id},
                        {"roleName", r.name},
                        {"desc", r.desc},
                        {"identityId", r.identity},
                        {"permissionIds", permissionList(r.perms)},
                        {"createTime", "2024-06-01 09:00:00"}});
  }

  // The configured user id must be a decimal number, since std::stoll throws when it cannot
  // convert the text.
  const std::int64_t bossId = std::stoll(st.opts.userId);
  for (int i = 0; i < st.opts.staffCount; ++i) {
    // Surnames repeat every 20 members, and i / 20 moves the given name on by one each round.
    // Member 0 computes the pair (0, 0) and member 20 the pair (0, 61 % 30 = 1), so computed pairs
    // first repeat after 600 members.
    std::string name = std::string(kSurnames[static_cast<size_t>(i) % kSurnames.size()]) +
                       kGivenNames[static_cast<size_t>(i / 20 + i * 3) % kGivenNames.size()];
    std::string level = "2";
    // Cycles through 1002 to 1008; the root department is left to the Boss.
    std::int64_t dept = 1002 + i % 7;
    // The default role rotates by threes: index 3 gets 70003, index 4 gets 70004 and index 5 gets
    // 70006. The special cases below overwrite it.
    std::int64_t role = i % 3 == 0 ? 70003 : (i % 3 == 1 ? 70004 : 70006);
    // Indexes 1, 26, 51 and so on become managers with level 1.
    if (i % 25 == 1) {
      level = "1";
      role = 70002;
    }
    if (i == 2) {
      level = "3";
      role = 70001;
    }
    std::string username = base::Format("staff%03d", i);
    // The first member is the Boss. Its id equals the configured user id, which is how the staff
    // and sign-in code recognise it, and its login name comes from the Options.
    if (i == 0) {
      name = "张总";
      level = "0";
      dept = 1001;
      role = 70001;
      username = st.opts.username;
    }
    std::string delflag = "0";
    // Disables indexes 5, 42, 79 and so on. Neither this rule nor the next one hits index 0, so
    // the Boss stays active.
    if (i % 37 == 5) delflag = "1";
    // Deletes indexes 7, 60, 113 and so on. It runs second, so deletion wins where both rules
    // match, first at index 1226.
    if (i % 53 == 7) delflag = "2";
    // The mobile number is 138 plus eight padded digits, so index 0 gets 13800001000.
    st.staff.push_back({{"id", bossId + i},
                        {"name", name},
                        {"username", username},
                        {"nickname", username},
                        {"mobile", base::Format("138%08d", 1000 + i)},
                        {"level", level},
                        {"delflag", delflag},
                        {"departmentIds", Json::array({dept})},
                        {"roleId", role},
                        {"createTime", "2024-06-01 09:00:00"}});
  }
}

void SeedStores(State& st) {
  const std::array<const char*, 6> tagNames = {"重点店铺", "新店", "欧洲站", "美国站", "待审核", "高风险"};
  // The ordinary tags take ids 60001 to 60006 in the order of the names; the store loop below
  // picks some of them by number.
  for (size_t i = 0; i < tagNames.size(); ++i) {
    st.tags.push_back({{"id", 60001 + static_cast<std::int64_t>(i)}, {"tagName", tagNames[i]}, {"isSystem", 0}});
  }
  // System tags have "isSystem" 1, which makes the tag handlers refuse to rename or delete them.
  st.tags.push_back({{"id", 60101}, {"tagName", "系统-已冻结"}, {"isSystem", 1}});
  st.tags.push_back({{"id", 60102}, {"tagName", "系统-即将到期"}, {"isSystem", 1}});

  // Devices and stores both pick their site by index modulo 5, so a store and the device bound to
  // it share a region.
  struct Site {
    const char* id;
    const char* name;
    const char* region;
  };
  const std::array<Site, 5> sites = {{{"1", "亚马逊美国站", "美国"},
                                      {"2", "亚马逊日本站", "日本"},
                                      {"3", "Shopee 新加坡", "新加坡"},
                                      {"4", "TikTok Shop 英国", "英国"},
                                      {"5", "Lazada 马来西亚", "马来西亚"}}};

  // Devices first: the first 30 stores are bound one-to-one to the first 30 devices.
  for (int i = 0; i < 36; ++i) {
    const Site& s = sites[static_cast<size_t>(i) % sites.size()];
    // The last six devices, indexes 30 to 35, are self-owned: they carry a proxy address and port,
    // have no expiry date and stay unbound.
    bool self = i >= 30;
    // Self-owned names restart at 01, as index 30 gives 30 - 29 = 1. Expiry months of purchased
    // devices run from 01 to 12 and then start again.
    st.devices.push_back({{"id", 80001 + i},
                          {"deviceName", self ? base::Format("自有代理-%02d", i - 29)
                                              : base::Format("%s静态住宅IP-%02d", s.region, i + 1)},
                          {"ip", base::Format("203.0.113.%d", 10 + i)},
                          {"region", s.region},
                          {"source", self ? "self" : "purchased"},
                          {"proxyType", self ? 2 : 0},
                          {"addr", self ? base::Format("proxy%d.example.net", i) : ""},
                          {"port", self ? 1080 : 0},
                          {"isDynamic", false},
                          {"isSetAccount", 0},
                          {"autoRenew", i % 4 == 0 ? 1 : 0},
                          {"expireTime", self ? "" : base::Format("2026-%02d-28", 1 + i % 12)},
                          {"storeIds", Json::array()}});
  }
  for (int i = 0; i < 40; ++i) {
    const Site& s = sites[static_cast<size_t>(i) % sites.size()];
    std::int64_t id = 50001 + i;
    Json tagIds = Json::array();
    // The tags follow from the index, so the mix is predictable: store 0 gets 60001, 60002 and
    // 60004, while store 9 gets 60001, 60003 and 60101.
    if (i % 3 == 0) tagIds.push_back(60001);
    if (i < 5) tagIds.push_back(60002);
    // Wrapping the literal in std::string compares the characters; two plain char pointers would
    // be compared by address.
    tagIds.push_back(s.id == std::string("1") ? 60004 : 60003);
    if (i % 10 == 9) tagIds.push_back(60101);
    // Stores from index 30 on keep this null, which gives the data ten stores without a device.
    Json proxy = nullptr;
    if (i < 30) {
      proxy = 80001 + i;
      // The binding is written on both sides, "proxyId" here and "storeIds" there. Position i must
      // hold device 80001 + i, so the device list has to be empty when seeding starts.
      st.devices[static_cast<size_t>(i)]["storeIds"].push_back(id);
    }
    st.stores.push_back({{"id", id},
                         {"storeName", base::Format("%s-%02d号店", s.name, i + 1)},
                         {"siteId", s.id},
                         {"siteName", s.name},
                         {"proxyId", proxy},
                         {"groupId", i % 2 == 0 ? "1" : "2"},
                         {"remark", ""},
                         {"tagIds", tagIds},
                         {"createTime", "2024-06-01 09:00:00"}});
    // The Boss sees every store; operators of the first groups see a few each.
    auto& auth = st.storeAuth[std::to_string(id)];
    auth.insert(st.opts.userId);
    std::int64_t first = std::stoll(st.opts.userId);
    // Spreads access over staff indexes 3 to 62, three per store: store 0 gets 3, 4 and 5, store 1
    // gets 6, 7 and 8, and store 20 starts again at 3. Over 40 stores each of these members gets
    // two.
    for (int k = 0; k < 3; ++k) auth.insert(std::to_string(first + 3 + (i * 3 + k) % 60));
  }

  const std::array<std::pair<const char*, const char*>, 6> plans = {{{"美国静态住宅 IP", "美国"},
                                                                     {"日本静态住宅 IP", "日本"},
                                                                     {"英国静态住宅 IP", "英国"},
                                                                     {"新加坡数据中心 IP", "新加坡"},
                                                                     {"马来西亚静态住宅 IP", "马来西亚"},
                                                                     {"美国动态住宅 IP", "美国"}}};
  for (size_t i = 0; i < plans.size(); ++i) {
    // The monthly price rises by 10 per plan, from 49 to 99. Longer periods take a fixed amount
    // off the multiple: for the first plan 137, 264 and 508.
    std::int64_t base = 49 + static_cast<std::int64_t>(i) * 10;
    Json periods = Json::array({{{"periodId", "1"}, {"name", "1个月"}, {"price", base}},
                                {{"periodId", "2"}, {"name", "3个月"}, {"price", base * 3 - 10}},
                                {{"periodId", "3"}, {"name", "6个月"}, {"price", base * 6 - 30}},
                                {{"periodId", "4"}, {"name", "12个月"}, {"price", base * 12 - 80}}});
    st.plans.push_back({{"packageId", std::to_string(9001 + i)},
                        {"name", plans[i].first},
                        {"region", plans[i].second},
                        {"periods", periods}});
  }

  // One terminal has an alias and the other a null one, so both shapes occur in the data.
  st.terminals.push_back({{"machineCode", "DEMO-MAC-0001"}, {"terminalAlias", "办公室 Mac"}});
  st.terminals.push_back({{"machineCode", "DEMO-MAC-0002"}, {"terminalAlias", nullptr}});
}

}  // namespace fakes::model

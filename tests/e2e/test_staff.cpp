// The staff shortcuts run as a user would, against the loopback platform
// fake: the bodies they send, what they print, and their refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/service_fixture.h"
#include "fakes/platform_fake.h"
#include "internal/text/format.h"
#include "internal/text/utf8.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;

// The add and modify paths are under v2, the other three under v1, so each keeps its own version.
// Tests wrap a path in fakes::APIPath to set or count replies on the fake, but hand the bare path
// to body() and to the `api` command.
constexpr const char* kList = "/quendal/rest/v1/erp/staff/list";
constexpr const char* kAdd = "/quendal/rest/v2/erp/staff/add";
constexpr const char* kModify = "/quendal/rest/v2/erp/staff/modify";
constexpr const char* kStatus = "/quendal/rest/v1/erp/staff/status";
constexpr const char* kDepartment = "/quendal/rest/v1/erp/staff/department";

// Gives the write paths one accepting reply, so a test sets up a reply only for the list or for a
// refusal. The commands really run, and the checks read both what they printed and the body that
// reached the fake.
class StaffE2E : public ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    writeProfile("30001", "k-staff");
    // kList is left out because each list test sets its own rows. The id 555 comes back in the
    // output of `staff create`, while the other write commands print nothing on stdout.
    for (const char* p : {kAdd, kModify, kStatus, kDepartment}) {
      server.Respond(fakes::APIPath(p), fakes::Success(Json{{"id", 555}}));
    }
  }
};

// The local date as YYYY-MM-DD, the default login start date that `staff create` is expected to
// send. tm_year counts from 1900 and tm_mon from 0, so 125, 2 and 7 give 2025-03-07.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return base::Format("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

TEST_F(StaffE2E, ListFiltersAndTranslatesCodes) {
  // The three rows probe the translation: string codes that are known, a numeric level with an
  // unknown delflag "9", and an element that is no object. The 7 is the platform's total and
  // differs from the row count on purpose, to show that meta.count is taken from the reply.
  server.Respond(fakes::APIPath(kList),
                 fakes::Success(Json::array({Json{{"id", 1}, {"level", "2"}, {"delflag", "0"}},
                                             Json{{"id", 2}, {"level", 2}, {"delflag", "9"}}, "odd"}),
                                7, "req-list"));
  RunResult r = run({"staff", "list", "--role", "admin", "--status", "disabled", "--department-id", "11,12",
                     "--exact", "--name", "张"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // The role and status words go out as codes: admin is "3", disabled is "1". "11,12" stays one
  // string inside a one-element array here, unlike in `staff transfer`, which splits it. Page 1
  // and limit 20 are sent without being asked for.
  EXPECT_EQ(body(kList), (Json{{"page", 1}, {"limit", 20}, {"level", "3"}, {"delflag", "1"},
                               {"departmentIds", {"11,12"}}, {"isAccurate", 1}, {"name", "张"}}));
  // Only string codes with a known meaning gain a display field: "2" becomes 员工, while the number
  // 2 and the delflag "9" add nothing. "odd" passes through unchanged. The whole text is compared,
  // so key order and indentation count too.
  EXPECT_EQ(r.Stdout,
            "{\n  \"ok\": true,\n  \"data\": [\n"
            "    {\n      \"delflag\": \"0\",\n      \"id\": 1,\n      \"level\": \"2\",\n"
            "      \"role_display\": \"员工\",\n      \"status_display\": \"正常\"\n    },\n"
            "    {\n      \"delflag\": \"9\",\n      \"id\": 2,\n      \"level\": 2\n    },\n"
            "    \"odd\"\n  ],\n"
            "  \"meta\": {\n    \"count\": 7,\n    \"requestId\": \"req-list\"\n  }\n}\n");
  EXPECT_EQ(r.Stderr, "");
}

TEST_F(StaffE2E, ListPageSizeRules) {
  server.Respond(fakes::APIPath(kList), fakes::Success(Json::array(), 0));
  // Zero means the default size, so the body carries 20 and not 0.
  RunResult zero = run({"staff", "list", "--page-size", "0"});
  ASSERT_EQ(zero.ExitCode, 0) << zero.Stderr;
  EXPECT_EQ(body(kList)["limit"], 20);

  // Forgets the request of the run above; otherwise the empty-list checks below could not show
  // that a refused command sends nothing.
  server.Clear();
  RunResult big = run({"staff", "list", "--page-size", "201"});
  EXPECT_EQ(big.ExitCode, 2);
  EXPECT_EQ(big.Stdout, "");
  EXPECT_NE(big.Stderr.find("\"message\": \"--page-size 不能超过 200，需要全量数据请使用 --page-all\""),
            std::string::npos)
      << big.Stderr;
  EXPECT_TRUE(server.Requests().empty());

  // An unknown role is refused like an oversized page, with status 2 and before any request. The
  // message lists the accepted words.
  RunResult bad = run({"staff", "list", "--role", "owner"});
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_NE(bad.Stderr.find("--role must be one of: boss, manager, employee, admin"), std::string::npos)
      << bad.Stderr;
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(StaffE2E, ListPageAllCollectsAndFormatsTable) {
  std::vector<Json> staff;
  for (int i = 0; i < 5; ++i) staff.push_back(Json{{"id", 100 + i}, {"level", "1"}, {"delflag", "0"}});
  server.ServeList(fakes::APIPath(kList), staff);
  RunResult r = run({"staff", "list", "--page-all", "--page-size", "2", "--page-delay", "0", "--format", "table"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // Five rows in pages of two arrive as 2 + 2 + 1, hence three requests.
  EXPECT_EQ(server.RequestsTo(fakes::APIPath(kList)).size(), 3u);
  // Every cell is padded to its column's width, the last one too.
  EXPECT_EQ(r.Stdout,
            "DELFLAG  ID   LEVEL  ROLE_DISPLAY  STATUS_DISPLAY\n"
            "0        100  1      经理          正常          \n"
            "0        101  1      经理          正常          \n"
            "0        102  1      经理          正常          \n"
            "0        103  1      经理          正常          \n"
            "0        104  1      经理          正常          \n");
}

// The reply is raw text because a 30-digit id fits no standard C++ integer type, so a Json value
// built from a number could not carry it.
TEST_F(StaffE2E, ListKeepsLargeIdsExactInEveryFormat) {
  // One id past 64 bits, one just past 2^53 (a double would print it as ...992).
  server.Respond(fakes::APIPath(kList),
                 fakes::Raw(200, R"({"code":"0","msg":"success","request_id":"req-big","data":{"ret":0,"msg":"ok",)"
                                 R"("count":2,"data":[{"id":123456789012345678901234567890,"level":"0","delflag":"1"},)"
                                 R"({"id":9007199254740993,"level":"9","delflag":"2"}]}})"));
  const std::string json =
      "{\n  \"ok\": true,\n  \"data\": [\n"
      "    {\n      \"delflag\": \"1\",\n      \"id\": 123456789012345678901234567890,\n      \"level\": \"0\",\n"
      "      \"role_display\": \"Boss\",\n      \"status_display\": \"禁用\"\n    },\n"
      "    {\n      \"delflag\": \"2\",\n      \"id\": 9007199254740993,\n      \"level\": \"9\",\n"
      "      \"status_display\": \"已删除\"\n    }\n  ],\n"
      "  \"meta\": {\n    \"count\": 2,\n    \"requestId\": \"req-big\"\n  }\n}\n";
  // The second row has level "9", which has no role name. JSON leaves the key out, but csv and
  // table need a cell in each column and show <nil>.
  const std::string csv =
      "delflag,id,level,role_display,status_display\n"
      "1,123456789012345678901234567890,0,Boss,禁用\n"
      "2,9007199254740993,9,<nil>,已删除\n";
  // Padding counts display columns, not bytes or characters: 禁用 takes 4 of the 14 columns under
  // STATUS_DISPLAY and gets 10 spaces, 已删除 takes 6 and gets 8.
  const std::string table =
      "DELFLAG  ID                              LEVEL  ROLE_DISPLAY  STATUS_DISPLAY\n"
      "1        123456789012345678901234567890  0      Boss          禁用          \n"
      "2        9007199254740993                9      <nil>         已删除        \n";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The fake gives the same two rows to each request, so the --page-all cases also show that
  // paging stops once the count of 2 is reached: another page would repeat the rows. The jq filter
  // starts at the data array, not at the envelope, and its result is printed as JSON, quotes
  // included.
  const std::vector<Case> cases = {
      {{"staff", "list"}, json},
      {{"staff", "list", "--format", "csv"}, csv},
      {{"staff", "list", "--format", "table"}, table},
      {{"staff", "list", "--page-all", "--format", "csv"}, csv},
      {{"staff", "list", "--page-all", "--format", "table"}, table},
      {{"staff", "list", "--jq", ".[0].status_display"}, "\"禁用\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    ASSERT_EQ(r.ExitCode, 0) << base::Join(c.args, " ") << "\n" << r.Stderr;
    EXPECT_EQ(r.Stdout, c.want) << base::Join(c.args, " ");
  }
}

TEST_F(StaffE2E, PageAllStoppedByThePageLimitSaysHowMuchWasFetched) {
  // 294 rows in pages of 20 need 15 requests, the last one bringing 14. That is more than the
  // default limit of ten pages and exactly the limit of 15 tried below.
  std::vector<Json> staff;
  for (int i = 0; i < 294; ++i) staff.push_back(Json{{"id", 1000 + i}});
  server.ServeList(fakes::APIPath(kList), staff);
  // Ten pages of 20 by default: 200 of the 294.
  RunResult r = run({"staff", "list", "--page-all", "--page-delay", "0", "--format", "csv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(server.RequestsTo(fakes::APIPath(kList)).size(), 10u);
  // One header line and 200 rows; the warning goes to stderr, so it never mixes with the csv.
  EXPECT_EQ(std::count(r.Stdout.begin(), r.Stdout.end(), '\n'), 201);
  EXPECT_EQ(r.Stderr, "⚠ 已达翻页上限 10 页：已获取 200 / 294 条，使用 --page-limit 调大上限（0 为不限）\n");

  // Everything fetched, with no limit or within it: no word.
  for (const char* limit : {"0", "15"}) {
    // Drops the recorded requests but keeps the served list, so each round counts its own 15. With
    // limit 15 the last allowed page also completes the list, and reaching the limit that way must
    // stay silent.
    server.Clear();
    r = run({"staff", "list", "--page-all", "--page-delay", "0", "--page-limit", limit, "--format", "csv"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(server.RequestsTo(fakes::APIPath(kList)).size(), 15u) << limit;
    EXPECT_EQ(std::count(r.Stdout.begin(), r.Stdout.end(), '\n'), 295) << limit;
    EXPECT_EQ(r.Stderr, "") << limit;
  }

  // The api command pages through the same loop.
  r = run({"api", kList, "--page-all", "--page-delay", "0", "--page-size", "50", "--page-limit", "2"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // Two pages of 50 make the 100; the total is still the platform's 294.
  EXPECT_EQ(r.Stderr, "⚠ 已达翻页上限 2 页：已获取 100 / 294 条，使用 --page-limit 调大上限（0 为不限）\n");
}

TEST_F(StaffE2E, CreateBodyDefaultsAndClients) {
  RunResult r = run({"staff", "create", "--username", "u1", "--name", "N", "--password", "pw-1", "--role-id", "70001",
                     "--department-id", "5,6", "--allow-clients", "web, ios,fax", "--device-auth", "phone"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "✓ 员工已创建\n");
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": {\n    \"id\": 555\n  },\n"
                      "  \"meta\": {\n    \"requestId\": \"req-fake-1\"\n  }\n}\n");
  // Client names are trimmed, so " ios" counts, and the unknown "fax" is dropped without an error.
  // Clients not named are sent as "0" rather than left out. Keys are compared as sent, authDevide
  // included, and phone is sent as 4.
  Json want = {{"nickname", "u1"},
               {"name", "N"},
               {"password", "pw-1"},
               {"roleId", "70001"},
               {"departmentIds", {"5,6"}},
               {"authClient",
                {{"allowLoginWindows", "0"}, {"allowLoginMac", "0"}, {"allowLoginAndroid", "0"},
                 {"allowLoginWeb", "1"}, {"allowLoginIos", "1"}, {"allowLoginMiniprog", "0"},
                 {"allowLoginLinux", "0"}}},
               {"authDevide", 4},
               {"loginLimitStartDate", Today()},
               {"loginLimitEndDate", "2099-12-31"},
               {"isUpdatePersonInfo", 1},
               {"isLimitLogin", 0},
               {"isTwoStepVerify", 0},
               {"enablePhoneLogin", 0},
               {"loginLimitStartTime", "00:00"},
               {"loginLimitEndTime", "23:30"}};
  EXPECT_EQ(body(kAdd), want);

  server.Clear();
  // Without --allow-clients each client is "1", and without --device-auth the value is 1. An empty
  // department list is sent as [], not as an array holding an empty string.
  RunResult all = run({"staff", "create", "--username", "u2", "--name", "N", "--password", "p", "--role-id", "1",
                       "--department-id", "", "--login-start-date", "2025-01-02", "--login-end-date", "2026-01-01"});
  ASSERT_EQ(all.ExitCode, 0) << all.Stderr;
  Json b = body(kAdd);
  for (const auto& [k, v] : b["authClient"].items()) EXPECT_EQ(v, "1") << k;
  EXPECT_EQ(b["authDevide"], 1);
  EXPECT_EQ(b["departmentIds"], Json::array());
  EXPECT_EQ(b["loginLimitStartDate"], "2025-01-02");
  EXPECT_EQ(b["loginLimitEndDate"], "2026-01-01");
  EXPECT_FALSE(b.contains("mobile"));

  RunResult missing = run({"staff", "create", "--username", "u"});
  EXPECT_EQ(missing.ExitCode, 1);
  // rfind from position 0 matches only at the very start. A missing required flag gives a plain
  // "Error: " line and status 1, not the status 2 of a bad value.
  EXPECT_EQ(missing.Stderr.rfind("Error: ", 0), 0u) << missing.Stderr;
}

TEST_F(StaffE2E, UpdateSendsOnlyGivenFlags) {
  RunResult r = run({"staff", "update", "--id", "30002"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "✓ 员工信息已更新\n");
  EXPECT_EQ(r.Stdout, "");
  // None of the defaults of `staff create` may appear here, or an update would overwrite settings
  // the user did not mention.
  EXPECT_EQ(body(kModify), (Json{{"id", "30002"}}));

  server.Clear();
  // An empty --name was still given, so it is sent as "". Naming one client sets the others to
  // "0": the client list is replaced, not added to.
  ASSERT_EQ(run({"staff", "update", "--id", "30002", "--name", "", "--allow-clients", "mac"}).ExitCode, 0);
  Json b = body(kModify);
  EXPECT_EQ(b["name"], "");
  EXPECT_EQ(b["authClient"]["allowLoginMac"], "1");
  EXPECT_EQ(b["authClient"]["allowLoginWeb"], "0");
  EXPECT_FALSE(b.contains("mobile"));
  EXPECT_FALSE(b.contains("password"));
}

TEST_F(StaffE2E, StatusShortcutsSplitIds) {
  struct Case {
    std::string command, ids, code, line;
    Json staffIds;
  };
  // Ids are split at commas, trimmed, and blanks dropped: "a, ,b," leaves a and b, and the printed
  // number counts what is left. With nothing left, staffIds is null and the request is still sent.
  // The codes 0, 1 and 2 are those the list shows as 正常, 禁用 and 已删除.
  const std::vector<Case> cases = {
      {"enable", "a, ,b,", "0", "✓ 已启用 (2 人)\n", {"a", "b"}},
      {"disable", "x", "1", "✓ 已禁用 (1 人)\n", {"x"}},
      {"enable", " , ,", "0", "✓ 已启用 (0 人)\n", nullptr},
      {"remove", "7,8", "2", "✓ 已删除 (2 人)\n", {"7", "8"}},  // no terminal: no prompt
  };
  for (const auto& c : cases) {
    server.Clear();
    RunResult r = run({"staff", c.command, "--id", c.ids});
    ASSERT_EQ(r.ExitCode, 0) << c.command << ": " << r.Stderr;
    EXPECT_EQ(r.Stderr, c.line);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(body(kStatus), (Json{{"staffIds", c.staffIds}, {"status", c.code}})) << c.command;
  }
  EXPECT_NE(run({"staff", "enable", "--id", "1", "--yes"}).ExitCode, 0);  // only remove has --yes
}

TEST_F(StaffE2E, TransferSplitsBothLists) {
  RunResult r = run({"staff", "transfer", "--staff-id", "1,2", "--department-id", "11,12"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "✓ 部门变更完成\n");
  // Both lists are split here, one array element for each id.
  EXPECT_EQ(body(kDepartment), (Json{{"staffIds", {"1", "2"}}, {"departmentIds", {"11", "12"}}}));
}

TEST_F(StaffE2E, PlatformRefusalIsReturnedWithoutSuccessLine) {
  // Replaces the accepting reply from SetUp for this path.
  server.Respond(fakes::APIPath(kStatus), fakes::BusinessRefusal(1008, "不能禁用或删除 Boss 账号", "req-b"));
  RunResult r = run({"staff", "disable", "--id", "30001"});
  EXPECT_EQ(r.ExitCode, 5);
  EXPECT_EQ(r.Stdout, "");
  // The success line may be printed only after the platform has accepted; a refusal has its own
  // status, 5.
  EXPECT_EQ(r.Stderr.find("✓"), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("\"type\": \"business\""), std::string::npos) << r.Stderr;
}

}  // namespace
}  // namespace e2e

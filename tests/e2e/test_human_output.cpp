// Server text on a terminal: table cells, the department tree, per-item
// status lines and plain error lines show control characters as escapes, so a
// reply can neither drive the terminal nor start a line of its own; JSON and
// CSV keep the exact bytes.
#include <gtest/gtest.h>

#include "e2e/service_fixture.h"

namespace e2e {
namespace {

using base::Json;

// A value that would recolour the text, forge an "Error:" line and clear the
// screen through a C1 control sequence introducer.
const std::string kHostile = "a\x1b[31mb\r\nError: forged\xc2\x9b" "2J\x07";
const std::string kShown = "a\\x1b[31mb\\r\\nError: forged\\u009b2J\\x07";

class HumanOutputE2E : public ServiceE2E {};

TEST_F(HumanOutputE2E, TableCellsAndHeadersAreEscapedAndAligned) {
  server.ServeList(fakes::APIPath("/quendal/rest/v1/erp/staff/list"),
                   {Json{{"id", 1}, {"name", kHostile}, {"k\x1b[8m", "x"}}});
  RunResult r = run({"staff", "list", "--format", "table"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  const std::string nameHeader = "NAME" + std::string(kShown.size() - 4, ' ');
  EXPECT_EQ(r.Stdout, "ID  K\\x1b[8M  " + nameHeader + "\n" + "1   x         " + kShown + "\n");

  // CSV and JSON keep the reply's bytes as data.
  r = run({"staff", "list", "--format", "csv"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "id,k\x1b[8m,name\n1,x,\"" + kHostile + "\"\n");
  r = run({"staff", "list"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find(R"("name": "a\u001b[31mb\r\nError: forged)" "\xc2\x9b" R"(2J\u0007")"),
            std::string::npos)
      << r.Stdout;
}

TEST_F(HumanOutputE2E, DepartmentTreeKeepsOneDepartmentPerLine) {
  server.Respond(fakes::APIPath("/quendal/rest/v1/erp/department/list"),
                 fakes::Success(Json::array({Json{{"id", 1}, {"name", kHostile}, {"parentId", 0}}})));
  RunResult r = run({"department", "list", "--tree"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "└── " + kShown + " (id: 1)\n");
}

TEST_F(HumanOutputE2E, PerItemFailureLinesQuoteTheRefusalOnOneLine) {
  server.Respond(fakes::APIPath("/quendal/rest/v1/erp/store/auth/add"), fakes::BusinessRefusal(1005, kHostile));
  server.Respond(fakes::APIPath("/quendal/rest/v1/erp/store/auth/delete"), fakes::BusinessRefusal(1005, kHostile));
  server.Respond(fakes::APIPath("/quendal/rest/v1/erp/ip/unbind"), fakes::BusinessRefusal(6007, kHostile));
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"account", "auth-add", "--store-id", "s1", "--staff-id", "7"}, "✗ 授权失败 staffId=7: "},
      {{"account", "auth-remove", "--store-id", "s1", "--staff-id", "7"}, "✗ 撤销失败 staffId=7: "},
      {{"device", "unbind", "--store-id", "s1"}, "✗ 解绑失败 storeId=s1: "},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.ExitCode, 5) << c.args[1];
    const std::string code = c.args[0] == "device" ? "6007" : "1005";
    EXPECT_EQ(r.Stderr.rfind(c.line + "business error [" + code + "]: " + kShown + "\n{", 0), 0u)
        << r.Stderr;
  }
}

TEST_F(HumanOutputE2E, PlainErrorLineCannotBeFollowedByAForgedOne) {
  server.Respond(fakes::APIPath("/x"), fakes::HttpError(502, "bad gateway\nError: forged\r\n"));
  RunResult r = run({"api", "/x"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: HTTP 502: bad gateway\\nError: forged\\r\\n\n");
}

TEST_F(HumanOutputE2E, ErrorPageIsQuotedByItsStartAndSize) {
  const std::string page = "<html><body>" + std::string(3'000'000, 'x') + "</body></html>";
  server.Respond(fakes::APIPath("/x"), fakes::HttpError(502, page));
  RunResult r = run({"api", "/x"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: HTTP 502: " + page.substr(0, 256) + "… (3000026 bytes)\n");
}

}  // namespace
}  // namespace e2e

// The MCP tools: their list, descriptions and schemas from the shortcut
// records, the text of a captured run, and how errors are shown to agents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/mcp/mcp.h"
#include "internal/text/format.h"
#include "internal/output/errors.h"

namespace cmd::mcp {
namespace {

using shortcuts::common::Flag;
using shortcuts::common::Shortcut;

// Puts a value on one line, so that a whole schema can be compared as text.
std::string compact(const base::Json& v) { return base::MarshalJson(v, {.indent = 0}); }

TEST(ToolDefinitions, LoginFirstThenTheBrowserGroupsInOrder) {
  std::vector<toolDef> tools = toolDefinitions();
  // Fatal, because tools[0] is read next.
  ASSERT_GT(tools.size(), 10u);
  EXPECT_EQ(tools[0].name, "login");
  EXPECT_EQ(tools[0].description, "开始或继续千问的Plovex授权，并返回浏览器链接。已有有效 API Key 时不会新建应用。");
  EXPECT_EQ(compact(tools[0].inputSchema), R"({"properties":{},"type":"object"})");

  // Each group is one block, in this order, and nothing else is listed.
  const std::vector<std::string> order = {"store", "page", "automation", "utility"};
  // Only moves forward. A "store" tool after a "page" one would push it past the end of the list
  // and fail the assertion, which also catches a service not in the list at all.
  size_t group = 0;
  std::vector<std::string> automation;
  for (size_t i = 1; i < tools.size(); ++i) {
    // The service is the name up to the first '_': "page_exec" gives "page".
    std::string service = tools[i].name.substr(0, tools[i].name.find('_'));
    while (group < order.size() && order[group] != service) ++group;
    ASSERT_LT(group, order.size()) << tools[i].name << " is out of order";
    if (service == "automation") automation.push_back(tools[i].name);
    // Every listed name must lead back to its shortcut, or an agent would be offered a tool that
    // cannot be called.
    auto found = findShortcut(tools[i].name);
    ASSERT_TRUE(found) << tools[i].name;
    EXPECT_EQ(tools[i].description, toolDescription(*found));
  }
  EXPECT_EQ(automation, std::vector<std::string>{"automation_run"});
  auto run = findShortcut("automation_run");
  ASSERT_TRUE(run);
  EXPECT_EQ(compact(inputSchema(*run)),
            R"({"properties":{"steps":{"description":"步骤 JSON 数组","type":"string"}},"required":["steps"],"type":"object"})");

  auto exec = findShortcut("page_exec");
  ASSERT_TRUE(exec);
  EXPECT_EQ(toolDescription(*exec), exec->Description + "。会在店铺页面里执行脚本。需要本机Plovex浏览器已启动");
  EXPECT_FALSE(findShortcut("staff_list")) << "open-platform shortcuts are not tools";
  // login is listed as a tool but has no shortcut record, so whoever runs tools by name has to
  // handle it apart.
  EXPECT_FALSE(findShortcut("login"));
}

// The sentence about running a script goes only to page exec; store exec does without it. The
// browser sentence is left out once the description says Plovex浏览器已启动 in some form: both such
// cases lack the 本机 of the appended text. An empty description still gets the separator, so its
// result starts with 。.
TEST(ToolDescription, AppendsTheBridgeSentencesUnlessMentioned) {
  struct Case {
    std::string service, command, description, want;
  };
  const Case cases[] = {
      {"page", "exec", "跑脚本", "跑脚本。会在店铺页面里执行脚本。需要本机Plovex浏览器已启动"},
      {"page", "exec", "需要Plovex浏览器已启动", "需要Plovex浏览器已启动。会在店铺页面里执行脚本"},
      {"store", "exec", "d", "d。需要本机Plovex浏览器已启动"},
      {"store", "list", "先确认Plovex浏览器已启动", "先确认Plovex浏览器已启动"},
      {"utility", "wait", "", "。需要本机Plovex浏览器已启动"},
  };
  for (const Case& c : cases) {
    Shortcut s{.Service = c.service, .Command = c.command, .Description = c.description};
    EXPECT_EQ(toolDescription(s), c.want) << c.service << " " << c.command;
  }
}

// Properties come out sorted by name, while "required" keeps the order of the flags: zeta before
// alpha. The hidden flag appears in neither, although it is marked required. The unknown type
// "odd" falls back to string, enum values keep their order, and defaults are not shown.
TEST(InputSchema, TypesEnumsHiddenAndRequiredFlags) {
  Shortcut s{.Service = "page",
             .Command = "x",
             .Flags = {
                 Flag{.Name = "zeta", .Type = "string", .Default = "dflt", .Desc = "z", .Required = true},
                 Flag{.Name = "files", .Type = "string_array", .Desc = "f"},
                 Flag{.Name = "secret", .Type = "string", .Desc = "h", .Required = true, .Hidden = true},
                 Flag{.Name = "count", .Type = "int", .Default = "3", .Desc = "c"},
                 Flag{.Name = "on", .Type = "bool", .Desc = "b"},
                 Flag{.Name = "mode", .Type = "odd", .Desc = "m", .Enum = {"b", "a"}},
                 Flag{.Name = "alpha", .Type = "int", .Desc = "<&>", .Required = true},
             }};
  EXPECT_EQ(compact(inputSchema(s)),
            R"({"properties":{"alpha":{"description":"<&>","type":"integer"},)"
            R"("count":{"description":"c","type":"integer"},)"
            R"("files":{"description":"f","items":{"type":"string"},"type":"array"},)"
            R"("mode":{"description":"m","enum":["b","a"],"type":"string"},)"
            R"("on":{"description":"b","type":"boolean"},)"
            R"("zeta":{"description":"z","type":"string"}},)"
            R"("required":["zeta","alpha"],"type":"object"})");

  // The only required flag is hidden, so the "required" member is absent altogether instead of an
  // empty list.
  Shortcut none{.Flags = {Flag{.Name = "a", .Type = "string", .Desc = "d"},
                          Flag{.Name = "h", .Type = "string", .Required = true, .Hidden = true}}};
  EXPECT_EQ(compact(inputSchema(none)), R"({"properties":{"a":{"description":"d","type":"string"}},"type":"object"})");
}

// The data is taken out only when "ok" is the boolean true; with "yes", or with no "ok", the whole
// output is returned. A success without data, or with null, gives an empty text. Outer blanks are
// trimmed, but numbers keep their spelling: 1.50e3 is not turned into 1500.
TEST(CapturedText, DataOfASuccessElseTheWholeOutput) {
  struct Case {
    std::string captured, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \n\t", ""},
      {R"({"ok":true,"data":{"a":1}})", R"({"a":1})"},
      // The data on its own, compact: none of the envelope's indentation, the
      // literals and the blanks inside strings as printed.
      {"{\n  \"ok\": true,\n  \"data\": {\n    \"a\": 1,\n    \"s\": \"x  y\\\"\\n\",\n    \"n\": 1.50e3,\n"
       "    \"l\": [\n      1,\n      {}\n    ]\n  }\n}\n",
       R"({"a":1,"s":"x  y\"\n","n":1.50e3,"l":[1,{}]})"},
      {R"({"ok":true})", ""},
      {R"({"ok":true,"data":null})", ""},
      {R"({"ok":true,"data":"s"})", R"("s")"},
      {R"({"ok":true,"data":[]})", "[]"},
      {"\n" R"({"ok":false,"error":{"type":"kevra"}})" "\n", R"({"ok":false,"error":{"type":"kevra"}})"},
      {R"({"ok":"yes","data":1})", R"({"ok":"yes","data":1})"},
      {R"({"data":1})", R"({"data":1})"},
      {"[1]", "[1]"},
      {"plain text\n", "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(capturedText(c.captured), c.want) << c.captured;
}

TEST(PublicError, DetailMessageAndHintWithTheSecretRedacted) {
  // The message always contains KEY-1, so each case built here tests the redaction of the message
  // as well as that of the hint.
  auto withHint = [](std::string hint) {
    return output::NewExitError(5, output::ErrDetail{.Type = "kevra", .Message = "bridge said KEY-1", .Hint = hint});
  };
  struct Case {
    const char* name;
    base::Error err;
    std::string secret, want;
  };
  // The detail is found through a wrapping error too, and the "run: " prefix is then dropped.
  // Without a detail the inner error's text is used. A blank hint adds no second line. A secret of
  // blanks alone is ignored; otherwise the two blanks in "a  b" would be replaced.
  const Case cases[] = {
      {"plain error", base::Error::New("refused for KEY-1 and KEY-1"), "KEY-1", "refused for [redacted] and [redacted]"},
      {"detail and hint", withHint("check KEY-1"), "KEY-1", "bridge said [redacted]\ncheck [redacted]"},
      {"blank hint", withHint(" \t"), "KEY-1", "bridge said [redacted]"},
      {"wrapped exit error", base::Errorf("run: %w", withHint("")), "KEY-1", "bridge said [redacted]"},
      {"exit error without detail", output::NewExitError(3, std::nullopt, base::Error::New("KEY-1 bad")), "KEY-1",
       "[redacted] bad"},
      {"no secret", base::Error::New("KEY-1"), "", "KEY-1"},
      {"blank secret", base::Error::New("a  b"), "  ", "a  b"},
  };
  for (const Case& c : cases) EXPECT_EQ(publicError(c.err, c.secret), c.want) << c.name;
}

TEST(Redact, ReplacesEveryOccurrence) {
  // Matches are taken from the left and do not overlap: the first two letters of kkk are replaced
  // and one k is left.
  EXPECT_EQ(redact("kkk", "kk"), "[redacted]k");
  // The secret is trimmed before the search; with its blanks, " abc " does not occur in this text
  // at all.
  EXPECT_EQ(redact("key=abc abc", " abc "), "key=[redacted] [redacted]");
  EXPECT_EQ(redact("abc", "abcd"), "abc");
}

}  // namespace
}  // namespace cmd::mcp

#include <gtest/gtest.h>

#include "shortcuts/page/page.h"

namespace shortcuts::page {
namespace {

using base::Json;

// Members of the wrong type count as absent; only an object "data" is unwrapped.
TEST(ClickReport, IgnoresMembersOfTheWrongType) {
  struct Case {
    std::string name;
    std::optional<Json> data;
    bool waitNav;
    bool failed;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"data is a list", Json::array({{{"click", {{"dispatch", "failed"}}}}}), false, false,
       "✓ 鼠标指令：已发送\n! DOM 点击事件：Bridge 未返回回执\n- 导航观察：未请求\n"},
      {"flags that are not booleans",
       Json{{"click", {{"dispatch", "succeeded"},
                       {"event", {{"status", "confirmed"}, {"isTrusted", "true"}, {"targetMatched", 1}}}}}},
       false, false, "✓ 鼠标指令：已发送\n✓ DOM 点击事件：已确认（isTrusted=false, targetMatched=false）\n- 导航观察：未请求\n"},
      {"click that is not an object", Json{{"click", "succeeded"}, {"navigation", {{"status", 3}}}}, true, true,
       "✗ 鼠标指令：发送失败\n- DOM 点击事件：未执行\n- 导航观察：未执行\n"},
      {"inner data that is not an object", Json{{"data", "x"}, {"clickDispatched", true}}, false, true,
       "✓ 鼠标指令：已发送\n- DOM 点击事件：未执行\n- 导航观察：未请求\n"},
      {"clickDispatched false", Json{{"clickDispatched", false}}, false, true,
       "✗ 鼠标指令：发送失败\n- DOM 点击事件：未执行\n- 导航观察：未请求\n"},
      {"no data on a failed call", std::nullopt, true, true,
       "✗ 鼠标指令：发送失败\n- DOM 点击事件：未执行\n- 导航观察：未执行\n"},
  };
  for (const auto& c : cases) {
    ClickReport r = ParseClickReport(c.data, c.waitNav);
    FillClickReport(r, c.failed);
    EXPECT_EQ(ClickReportText(r), c.text) << c.name;
  }
}

}  // namespace
}  // namespace shortcuts::page

// The page shortcuts: tabs, snapshots, navigation, reading, clicking, typing,
// scrolling, capturing, scripting, extraction, waiting and uploads in one
// store browser, each through one bridge tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/json/json.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::page {

// The fifteen page shortcuts in their order.
std::vector<shortcuts::common::Shortcut> Shortcuts();

// What a click answer says happened: the mouse command, the DOM click event
// and the navigation, with the event's two flags.
struct ClickReport {
  std::string Dispatch;
  std::string Event;
  std::string Navigation;
  bool IsTrusted = false;
  bool TargetMatched = false;
};

// Reads the report from the answer's data (also under one extra "data"
// level); an unset navigation is "not_requested" when no wait was asked for.
ClickReport ParseClickReport(const std::optional<base::Json>& data, bool waitNav);
// Fills what the answer left empty, by whether the call failed.
void FillClickReport(ClickReport& r, bool callFailed);
// The three report lines, each ending with a line break.
std::string ClickReportText(const ClickReport& r);

}  // namespace shortcuts::page

// The account group as a whole and the helpers its files share.
#include "shortcuts/account/account.h"

namespace shortcuts::account {

base::Json oneElement(const std::string& value) { return base::Json::array({value}); }

std::vector<common::Shortcut> Shortcuts() {
  std::vector<common::Shortcut> all = storeShortcuts();
  for (auto* group : {&authShortcuts, &tagShortcuts}) {
    auto more = (*group)();
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

}  // namespace shortcuts::account

// Skills the maker has withdrawn: the only skill folders this program ever
// deletes, and only during an update whose package no longer has them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace skills {

// "plovex-workflow-store-patrol" and "plovex-kevra", sorted.
const std::vector<std::string>& RetiredSkills();

// True for a retired skill name.
bool IsRetired(std::string_view name);

// The retired names found both in `previous` and in `missing`, sorted, once each.
std::vector<std::string> RetiredMissing(const std::vector<std::string>& previous,
                                        const std::vector<std::string>& missing);

// Deletes root/name (a link itself, never its target; a missing path is fine)
// after checking the root is set, the name is one plain retired name, and the
// path stays inside the root.
base::Error RemoveManagedSkill(const std::string& root, const std::string& name);

}  // namespace skills

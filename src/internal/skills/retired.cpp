/*
 * Holds the fixed list of withdrawn skill names and deletes their folders. RetiredMissing picks
 * the names that an update may drop, and RemoveManagedSkill checks each name again for itself, so
 * a wrong caller cannot make it delete another skill.
 */
#include "internal/sys/file.h"
#include "internal/skills/retired.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "internal/text/format.h"
#include "internal/skills/agents.h"
#include "internal/skills/state.h"
#include "internal/validate/entryname.h"
#include "internal/validate/atomicwrite.h"

namespace skills {

const std::vector<std::string>& RetiredSkills() {
  // Built once on first use; the returned reference stays valid afterwards.
  static const std::vector<std::string> names = {"plovex-kevra", "plovex-workflow-store-patrol"};
  return names;
}

bool IsRetired(std::string_view name) {
  const auto& r = RetiredSkills();
  return std::find(r.begin(), r.end(), name) != r.end();
}

std::vector<std::string> RetiredMissing(const std::vector<std::string>& previous,
                                        const std::vector<std::string>& missing) {
  std::set<std::string> prev(previous.begin(), previous.end());
  // The set gives the sorted order and drops a name repeated in `missing`.
  std::set<std::string> found;
  for (const std::string& m : missing) {
    if (IsRetired(m) && prev.contains(m)) found.insert(m);
  }
  return {found.begin(), found.end()};
}

base::Error RemoveManagedSkill(const std::string& root, const std::string& name) {
  if (root.empty()) return base::Error::New("managed skill root is empty");
  if (!validate::AdmitEntryName(name)) return base::Errorf("invalid managed skill name %q", name);
  if (!IsRetired(name)) return base::Errorf("skill %q is not explicitly retired", name);
  std::string absRoot = AbsolutePath(root);
  std::string absPath = AbsolutePath(JoinPath(root, name));
  std::string rel;
  if (absPath == absRoot) {
    rel = ".";
  } else if (absPath.starts_with(absRoot == "/" ? "/" : absRoot + "/")) {
    // With root "/srv/s" and path "/srv/s/a", 7 characters are cut and "a" remains. The slash in
    // the prefix keeps "/srv/s2" from passing as inside; root "/" already ends in one, so just 1
    // is cut.
    rel = absPath.substr(absRoot == "/" ? 1 : absRoot.size() + 1);
  } else {
    rel = "..";
  }
  if (rel == ".." || rel.starts_with("../")) return base::Errorf("managed skill path escapes root: %q", absPath);
  std::error_code ec;
  // A path that is already gone sets no error, so a repeated removal succeeds.
  std::filesystem::remove_all(absPath, ec);
  if (ec) {
    return base::Errorf("remove managed skill %q: %w", name, base::PathError("unlinkat", absPath, ec.value()));
  }
  return {};
}

}  // namespace skills

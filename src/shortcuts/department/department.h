// Shortcuts of the "department" group: list (optionally as a text tree),
// create with the depth worked out from the parent, update, delete, reorder.
#pragma once

#include <string>
#include <vector>

#include "internal/json/json.h"
#include "internal/json/jsondoc.h"
#include "shortcuts/common/shortcut.h"

namespace shortcuts::department {

// The five department shortcuts, in their listing order.
std::vector<common::Shortcut> Shortcuts();

// The text form of a list item's member: strings as they are, integers
// exactly, other numbers in short %g form, "<nil>" for null or a missing member.
std::string valueText(const base::Json& item, const char* key);

// The department tree of a list (an array of objects with id, name and
// parentId), one line per department with its connectors; roots are the
// departments under "0", else those without a parent. A department that
// would become its own ancestor is not drawn again below itself.
std::string renderTree(const base::Json& list);
std::string renderTree(const base::JsonRef& list);

// The depth of the department with this id text in a list: its "hierarchy"
// (a number's integer part, a string's leading decimal integer, else 0).
// Fails when the list is no array or holds no such department.
base::Result<long long> lookupHierarchy(const base::Json& list, const std::string& parentId);
base::Result<long long> lookupHierarchy(const base::JsonRef& list, const std::string& parentId);

}  // namespace shortcuts::department

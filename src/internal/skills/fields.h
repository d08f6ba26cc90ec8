// Members of the small JSON files the skills code reads (its state files and
// the catalog's manifest), with the messages a wrongly typed member gets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/json/json.h"

namespace skills {

// Reads key `k` of `obj` as text; absent or null leaves `out` as it is.
base::Error ReadStringField(const base::Json& obj, const char* k, std::string& out);

// Reads key `k` of `obj` as a list of texts; absent or null is nullopt.
base::Result<std::optional<std::vector<std::string>>> ReadStringListField(const base::Json& obj, const char* k);

}  // namespace skills

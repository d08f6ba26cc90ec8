/*
 * Reads optional fields from a JSON object, treating a missing key like null and naming the key
 * when a type is wrong.
 */
#include "internal/skills/fields.h"

#include "internal/text/format.h"

namespace skills {

base::Error ReadStringField(const base::Json& obj, const char* k, std::string& out) {
  auto it = obj.find(k);
  // `out` stays untouched here, so the caller's default survives.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Errorf("cannot decode %s of type %s as a string", k, it->type_name());
  out = it->get<std::string>();
  return {};
}

base::Result<std::optional<std::vector<std::string>>> ReadStringListField(const base::Json& obj, const char* k) {
  auto it = obj.find(k);
  // An absent list gives nullopt, while "[]" gives an empty vector.
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return base::Fail(base::Errorf("cannot decode %s of type %s as a list", k, it->type_name()));
  std::vector<std::string> out;
  for (const base::Json& v : *it) {
    if (!v.is_string()) {
      return base::Fail(base::Errorf("cannot decode an element of %s of type %s as a string", k, v.type_name()));
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace skills

#include "internal/skills/fields.h"

#include "internal/text/format.h"

namespace skills {

base::Error ReadStringField(const base::Json& obj, const char* k, std::string& out) {
  auto it = obj.find(k);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Errorf("cannot decode %s of type %s as a string", k, it->type_name());
  out = it->get<std::string>();
  return {};
}

}  // namespace skills

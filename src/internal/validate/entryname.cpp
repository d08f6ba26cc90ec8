#include "internal/validate/entryname.h"

namespace validate {

bool AdmitEntryName(std::string_view name) {
  constexpr std::string_view kSeparatorsAndNul("/\\\0", 3);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(kSeparatorsAndNul) != std::string_view::npos) {
    return false;
  }
  return !IsReservedEntryName(name);
}

}  // namespace validate

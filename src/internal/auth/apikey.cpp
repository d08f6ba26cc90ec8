/*
 * Copies the trimmed key byte by byte without its backslashes, so `ab\_c` becomes `ab_c`.
 */
#include "internal/auth/apikey.h"

#include "internal/text/utf8.h"

namespace auth {

std::string NormalizeAPIKey(std::string_view key) {
  std::string trimmed = base::TrimSpace(key);
  std::string out;
  out.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != '\\') out.push_back(c);
  }
  return out;
}

}  // namespace auth

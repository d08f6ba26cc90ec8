// Entry names of a skills archive: a name that maps is relative, has no ".."
// element, starts with its skill's folder, and joins to a path inside any
// staging root; a name that would climb out is refused.
#include "fuzz/fuzz_support.h"
#include "internal/skills/archive.h"

using fuzzsupport::AsText;

namespace {

bool hasDotDotElement(std::string_view p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    std::string_view elem = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name = AsText(data, size);
  auto m = skills::mapArchivePath(name);
  if (hasDotDotElement(name)) {
    // "a/../b" may clean to a harmless name, but one that climbs above the
    // archive's top is always refused.
    int depth = 0;
    bool climbs = !name.empty() && name[0] == '/';
    size_t start = 0;
    while (start <= name.size() && !climbs) {
      size_t slash = name.find('/', start);
      std::string_view e = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (e == "..") {
        if (--depth < 0) climbs = true;
      } else if (!e.empty() && e != ".") {
        ++depth;
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (climbs) FUZZ_CHECK(!m.has_value(), name);
  }
  if (!m || m->skip) return 0;
  FUZZ_CHECK(!m->rel.empty() && m->rel[0] != '/' && !hasDotDotElement(m->rel), m->rel);
  FUZZ_CHECK(!m->skill.empty() && m->rel.starts_with(m->skill + "/"), m->rel);
  for (const char* root : {"/tmp/stage", "/tmp/stage/", "stage", "/"}) {
    auto joined = skills::secureJoin(root, m->rel);
    FUZZ_CHECK(joined.has_value(), m->rel);
    std::string clean = std::string(root) == "/tmp/stage/" ? "/tmp/stage" : root;
    FUZZ_CHECK(clean == "/" ? joined->starts_with("/") : joined->starts_with(clean + "/"), *joined);
    FUZZ_CHECK(!hasDotDotElement(*joined), *joined);
  }
  // Refusals of the join itself: whatever the text, a result stays inside.
  if (auto raw = skills::secureJoin("/tmp/stage", std::string(name))) {
    FUZZ_CHECK(*raw == "/tmp/stage" || raw->starts_with("/tmp/stage/"), *raw);
  }
  return 0;
}

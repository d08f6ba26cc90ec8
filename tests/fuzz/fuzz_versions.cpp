// Version comparison of the update check and of the skills package: a total
// order on any texts (antisymmetric, reflexive, transitive on three versions
// cut from the input at line breaks).
#include "cmd/skills/skills.h"
#include "fuzz/fuzz_support.h"
#include "internal/update/check.h"

using fuzzsupport::AsText;

namespace {

template <class Cmp>
void checkOrder(Cmp cmp, std::string_view a, std::string_view b, std::string_view c) {
  for (std::string_view x : {a, b, c}) FUZZ_CHECK(cmp(x, x) == 0, x);
  int ab = cmp(a, b), bc = cmp(b, c), ac = cmp(a, c);
  FUZZ_CHECK(ab >= -1 && ab <= 1, a);
  FUZZ_CHECK(cmp(b, a) == -ab, std::string(a) + " <> " + std::string(b));
  if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0, std::string(a) + " <= " + std::string(b) + " <= " + std::string(c));
  if (ab == 0 && bc == 0) FUZZ_CHECK(ac == 0, std::string(a) + " = " + std::string(b) + " = " + std::string(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = AsText(data, size);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    size_t nl = text.find('\n');
    parts[i] = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  checkOrder(update::compareVersions, parts[0], parts[1], parts[2]);
  checkOrder(cmd::skills::compareVersions, parts[0], parts[1], parts[2]);
  (void)update::IsPrerelease(parts[0]);
  (void)update::sameReleaseChannel(parts[0], parts[1]);
  return 0;
}

/*
 * Runs one table of names and expected verdicts through AdmitEntryName, which accepts a single
 * path component and refuses separators, dot entries, embedded NULs and the reserved dotted
 * prefix.
 */
#include "internal/validate/entryname.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AdmitEntryName, OnePlainNameThatIsNotTheProgramsOwn) {
  struct Case {
    // The NUL row passes an explicit length of 3, because building from the bare literal would
    // stop at "a".
    std::string name;
    bool admitted;
  } cases[] = {
      {"plovex-page", true},
      {".hidden-skill", true},
      {"plovex-install-incomplete", true},  // only the dotted prefix is reserved
      {"..x", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"../x", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {".plovex-install-incomplete", false},
      {".plovex-staging-x", false},
      {".plovex-replaced-plovex-page-123456", false},
      {".PLOVEX-Install-Incomplete", false},  // one entry on a case-insensitive file system
      {".plovex-", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validate::AdmitEntryName(c.name), c.admitted) << "[" << c.name << "]";
}

}  // namespace

#include <gtest/gtest.h>

#include "internal/base/format.h"

namespace base {
namespace {

TEST(Sprintf, GoVerbs) {
  Error e = Error::New("boom");
  EXPECT_EQ(Format("profile %q not found", "a\"b"), "profile \"a\\\"b\" not found");
  EXPECT_EQ(Format("accepts %d arg(s), received %d", 1, 0), "accepts 1 arg(s), received 0");
  EXPECT_EQ(Format("%v|%t|%s|%w", 1.5, true, std::string("x"), e), "1.5|true|x|boom");
  // %v of a double is Go's shortest %g: exponent from 1e+06 on and below 1e-4.
  EXPECT_EQ(Format("%v %v %v %v %v", 100000.0, 1000000.0, 1.5e7, 0.0001, 0.00001), "100000 1e+06 1.5e+07 0.0001 1e-05");
  EXPECT_EQ(Format("%-4s|%04d|%%", "ab", 7), "ab  |0007|%");
  EXPECT_EQ(Format("%s %s", "only"), "only %!s(MISSING)");
  EXPECT_EQ(Format("%q", "中\n\x01"), "\"中\\n\\x01\"");
}

TEST(Errorf, KeepsFirstErrorArgumentAsCause) {
  Error sentinel = Error::New("credential not found");
  Error wrapped = Errorf("get key: %w", sentinel);
  Error outer = Error::Wrap("load", wrapped);
  EXPECT_EQ(outer.message(), "load: get key: credential not found");
  EXPECT_TRUE(outer.Is(sentinel));
  EXPECT_FALSE(Error::New("credential not found").Is(sentinel));
  EXPECT_FALSE(Errorf("no cause %s", "x").cause());
}

TEST(Error, PayloadFoundThroughWrapping) {
  struct Code {
    int code;
  };
  Error inner = Error::WithPayload("inner", Code{7});
  Error outer = Error::Wrap("ctx", inner);
  ASSERT_NE(outer.As<Code>(), nullptr);
  EXPECT_EQ(outer.As<Code>()->code, 7);
  EXPECT_EQ(outer.Payload<Code>(), nullptr);
}

TEST(FloatForms, CellAndJsonRules) {
  struct C {
    double v;
    const char* g;
    const char* json;
  } cases[] = {{1234567, "1.234567e+06", "1234567"}, {123456, "123456", "123456"},
               {0.0001, "0.0001", "0.0001"},        {0.00001, "1e-05", "0.00001"},
               {1.5e-5, "1.5e-05", "0.000015"},    {1e21, "1e+21", "1e+21"},
               {1e-7, "1e-07", "1e-7"},           {-2.5, "-2.5", "-2.5"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloatG(c.v), c.g) << c.v;
    EXPECT_EQ(FormatFloatJSON(c.v), c.json) << c.v;
  }
}

}  // namespace
}  // namespace base

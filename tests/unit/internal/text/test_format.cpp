#include <gtest/gtest.h>

#include "internal/text/format.h"
#include "internal/text/utf8.h"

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

// Every character that is not printable (letter, mark, number, punctuation,
// symbol or the ASCII blank) is escaped, so a name holding an invisible or
// look-alike space cannot pass for another in a message.
TEST(Quote, EscapesWhatIsNotPrintable) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain ASCII ~", R"("plain ASCII ~")"},
      {"tab\t\"q\"\\", R"("tab\t\"q\"\\")"},
      {"\x01\x1b[31m\x7f", R"("\x01\x1b[31m\x7f")"},
      {"a\xff" "b\xe4\xb8", R"("a\xffb\xe4\xb8")"},                     // ill-formed bytes one by one
      {"中文 é ǎ ⓐ 😀 \xef\xbf\xbd", "\"中文 é ǎ ⓐ 😀 \xef\xbf\xbd\""},  // printable, kept (U+FFFD itself too)
      {"no\xc2\xa0" "break", R"("no\u00a0break")"},                       // U+00A0 no-break space
      {"zero\xe2\x80\x8bwidth", R"("zero\u200bwidth")"},               // U+200B zero-width space
      {"ideo\xe3\x80\x80space", R"("ideo\u3000space")"},               // U+3000 ideographic space
      {"\xc2\x85\xc2\xad\xe2\x80\xa8\xef\xbb\xbf", R"("\u0085\u00ad\u2028\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},                                 // private use
      {"\xcd\xb8", R"("\u0378")"},                                      // unassigned
      {"\xf4\x8f\xbf\xbf \xf3\xb0\x80\x80", R"("\U0010ffff \U000f0000")"},  // above the BMP
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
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

// A line quoting outside text keeps no control character, not even a line
// break: a "\r" could rewrite the line, a "\n" forge the next one.
TEST(EscapeControls, LinesForPeopleKeepNoControl) {
  const std::pair<const char*, const char*> cases[] = {
      {"boss", "boss"},
      {"ev\r* fake\nx\ty", R"(ev\r* fake\nx\ty)"},
      {"\x1b[2J\x1b]0;t\x07\x7f", R"(\x1b[2J\x1b]0;t\x07\x7f)"},
      {"csi \xc2\x9b" "31m 店铺 é", R"(csi \u009b31m )" "店铺 é"},
      {"raw \xff", R"(raw \xff)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapeControls(in), want) << want;
  EXPECT_EQ(EscapeControls("a\nb\tc\r", KeepControls::LineFeedAndTab), "a\nb\tc\\r");
}

}  // namespace
}  // namespace base

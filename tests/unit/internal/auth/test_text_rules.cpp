// The text rules of sign-in: ids read from numbers or strings without
// rounding, pasted keys, masked ids, request ids and the sign-in link.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "internal/auth/apikey.h"
#include "internal/auth/init_flow.h"
#include "internal/auth/scalar.h"
#include "internal/auth/uuid.h"

namespace auth {
namespace {

TEST(ScalarRule, RawFieldTextTable) {
  struct Case {
    const char* raw;
    bool hasValue;
    RawScalar::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {"", false, RawScalar::Kind::Number, ""},
      {"null", true, RawScalar::Kind::Number, ""},
      {"12345", true, RawScalar::Kind::Number, "12345"},
      {"123456789012345678901234567890", true, RawScalar::Kind::Number, "123456789012345678901234567890"},
      {"1.50", true, RawScalar::Kind::Number, "1.50"},
      {"-2e3", true, RawScalar::Kind::Number, "-2e3"},
      {"\"678\"", true, RawScalar::Kind::Number, "678"},
      {"\"u1\"", true, RawScalar::Kind::String, "u1"},
      {"\"12a\"", true, RawScalar::Kind::String, "12a"},
      {"\"\"", true, RawScalar::Kind::String, ""},
      {"\"01\"", true, RawScalar::Kind::String, "01"},  // not a number literal
      {"true", false, RawScalar::Kind::Number, ""},
      {"{\"a\":1}", false, RawScalar::Kind::Number, ""},
      {"[1]", false, RawScalar::Kind::Number, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto v = decodeRawScalar(c.raw);
    ASSERT_EQ(v.has_value(), c.hasValue);
    if (!v) continue;
    EXPECT_EQ(v->kind, c.kind);
    EXPECT_EQ(jsonScalarString(v), c.text);
  }
}

TEST(ScalarRule, DecodedValueTextTable) {
  struct Case {
    base::Json value;
    const char* text;
  };
  const Case cases[] = {
      {base::Json(nullptr), ""},
      {base::Json("abc"), "abc"},
      {base::Json(12345), "12345"},
      {base::Json(-7), "-7"},
      {base::Json(18446744073709551615ULL), "18446744073709551615"},
      {base::Json(1e21), "1000000000000000000000"},  // never an exponent
      {base::Json(1234567.0), "1234567"},            // whole numbers without a point
      {base::Json(0.1), "0.1"},
      {base::Json(1.5e-7), "0.00000015"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto text = jsonScalarString(&c.value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
  }
  EXPECT_EQ(jsonScalarString(static_cast<const base::Json*>(nullptr)).value(), "");
  for (const base::Json& bad : {base::Json(true), base::Json::array(), base::Json::object()}) {
    auto text = jsonScalarString(&bad);
    ASSERT_FALSE(text.has_value()) << bad.dump();
    EXPECT_EQ(text.error().message(), std::string("unexpected JSON scalar type ") + bad.type_name());
  }
}

TEST(ScalarRule, TopLevelFirstThenData) {
  struct Case {
    const char* reply;
    const char* text;
  };
  const Case cases[] = {
      {R"({"userId":12345})", "12345"},
      {R"({"userId":null,"data":{"userId":"u1"}})", "u1"},
      {R"({"userId":0,"data":{"userId":"u1"}})", "0"},  // 0 is a value, not a gap
      {R"({"userId":"","data":{"userId":99}})", "99"},
      {R"({"userId":true,"data":{"userId":"x"}})", "x"},
      {R"({"data":"not an object"})", ""},
      {R"({"data":{"userId":123456789012345678901}})", "123456789012345678901"},
      {R"({})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto reply = decodeKeepingLiterals(c.reply);
    ASSERT_TRUE(reply.has_value());
    const base::Json* data = reply->contains("data") ? &(*reply)["data"] : nullptr;
    EXPECT_EQ(firstRawScalar(*reply, data, "userId"), c.text);
  }
}

TEST(APIKeyText, NormalizeTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  sk-abc\\def  \n", "sk-abcdef"},
      {"sk-plain", "sk-plain"},
      {" \\ \\\\ ", " "},  // trimmed first, then the backslashes go: the inner blank stays
      {"\t\\\\\t", ""},
      {"\u3000sk-1\u00a0", "sk-1"},  // Unicode white space around the key
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeAPIKey(c.in), c.out) << c.in;
}

TEST(MaskID, KeepsAThirdAtEachEnd) {
  struct Case {
    const char* id;
    const char* masked;
  };
  const Case cases[] = {
      {"", ""},
      {"1234", "1234"},
      {"12345", "12*45"},
      {"123456789", "123***789"},
      {"123456789012", "1234****9012"},
      {"1234567", "12***67"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskID(c.id), c.masked) << c.id;
}

TEST(RequestID, IsARandomVersion4UUID) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = NewRequestID();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(CreateAppLink, EscapesTheIdAndKeepsTheURLAsGiven) {
  EXPECT_EQ(BuildCreateAppURL("https://open.example/", "a b&c=d/é"),
            "https://open.example//memberAuth?cliRequestId=a+b%26c%3Dd%2F%C3%A9&from=cli");
  EXPECT_EQ(BuildCreateAppURL("http://h", "0f-A_.~"), "http://h/memberAuth?cliRequestId=0f-A_.~&from=cli");
}

}  // namespace
}  // namespace auth

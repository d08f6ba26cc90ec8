/*
 * Pins down the JSON text layer in both directions: the exact bytes written for a value, and what
 * the parser makes of ill-formed UTF-8 and broken syntax. Mostly these are tables of input and
 * wanted text compared as whole strings, so a change of a single byte in number format, escaping
 * or key order fails a case. Parser errors are checked for their wording, their length and for
 * being valid UTF-8 themselves.
 */
#include <gtest/gtest.h>

#include "internal/json/json.h"
#include "internal/text/utf8_repair.h"

namespace base {
namespace {

// In opts the indent comes first, then HTML escaping. Empty braces take the defaults, which the
// wanted texts show to be a two-space indent without HTML escaping; indent 0 writes everything on
// one line.
struct Case {
  const char* name;
  const char* input;
  JsonOptions opts;
  const char* want;
};

TEST(JsonWriter, RoundTripsParsedValuesByteExact) {
  // Some limits worth knowing: 9007199254740993 is 2^53+1, which a double cannot hold, so integers
  // must not pass through one. 1e20 is written out in full but 1e21 with an exponent, and likewise
  // 0.000001 against 1e-7. Keys sort by byte, so "B" (0x42) precedes "a" (0x61) and "é" (0xC3...)
  // comes last.
  const Case cases[] = {
      {"html not escaped", R"({"a":"<b>&</b>"})", {}, "{\n  \"a\": \"<b>&</b>\"\n}"},
      {"html escaped", R"({"a":"<b>&</b>"})", {0, true}, R"({"a":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
      {"line separators", "[\"a\u2028b\u2029\"]", {0, false}, R"(["a\u2028b\u2029"])"},
      {"control chars", R"(["\u0001\n\t\r\b\f\"\\"])", {0, false}, R"(["\u0001\n\t\r\b\f\"\\"])"},
      {"keys sorted by byte order", R"({"b":1,"a":2,"B":3,"é":4})", {0, false}, R"({"B":3,"a":2,"b":1,"é":4})"},
      {"integers exact", R"([1234567,9007199254740993,-9007199254740993,18446744073709551615])", {0, false},
       "[1234567,9007199254740993,-9007199254740993,18446744073709551615]"},
      {"floats shortest", R"([1e-7,1e21,0.000001,123456.789,1.5,-0.0,1e20,100.0])", {0, false},
       "[1e-7,1e+21,0.000001,123456.789,1.5,-0,100000000000000000000,100]"},
      {"empty containers", R"({"a":[],"b":{}})", {}, "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"nested indent", R"({"a":[1,{"b":null}]})", {},
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ]\n}"},
      {"cjk kept", R"(["张三"])", {0, false}, R"(["张三"])"},
  };
  for (const auto& c : cases) {
    Json v = Json::parse(c.input);
    EXPECT_EQ(MarshalJson(v, c.opts), c.want) << c.name;
  }
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementEscape) {
  std::string out;
  // The literal is split because "\xffb" would be read as one hex escape. The stray 0xff gives one
  // replacement, the cut sequence e4 b8 gives two, one for each byte.
  AppendJsonString(out, std::string("a\xff") + "b\xe4\xb8", false);
  EXPECT_EQ(out, R"("a\ufffdb\ufffd\ufffd")");
}

// A store name cut inside an emoji, a stray byte, a cut sequence: each
// ill-formed piece reads as U+FFFD and the rest of the value is kept.
TEST(ParseJson, IllFormedUtf8ReadsAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    std::string want;  // the decoded string
  } cases[] = {
      {"lone high surrogate", R"("shop\ud83d")", "shop" + fffd},
      {"lone low surrogate", R"("\ude00x")", fffd + "x"},
      {"high then a pair", R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {"high then a plain escape", R"("\ud83d\u0041")", fffd + "A"},
      {"raw 0xff", "\"a\xff b\"", "a" + fffd + " b"},
      {"truncated sequence", "\"\xe4\xb8\"", fffd + fffd},
      {"surrogate in UTF-8 form", "\"\xed\xa0\xbd\"", fffd + fffd + fffd},
      {"escaped backslash is not an escape", R"("\\ud83d")", "\\ud83d"},
      {"valid pair untouched", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.input);
    ASSERT_TRUE(v.has_value()) << c.name << ": " << v.error().message();
    EXPECT_EQ(v->get<std::string>(), c.want) << c.name;
  }
  // Keys are repaired as well, and the rest of the document is kept.
  auto obj = ParseJson("{\"k\xff\":[1,\"\\ud800\"]}");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(MarshalJson(*obj, {0, false}), "{\"k\xEF\xBF\xBD\":[1,\"\xEF\xBF\xBD\"]}");
}

TEST(ParseJson, ErrorsNeverQuoteAnIllFormedByte) {
  // Each text breaks the syntax at or beside an ill-formed byte, the place a parser error quotes
  // from.
  for (std::string text : {std::string("{\"a\":\xff}"), std::string("[1,\"\xc3\"") , std::string("\xfe\xff")}) {
    auto v = ParseJson(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_TRUE(IsValidUtf8(v.error().message())) << v.error().message();
  }
  EXPECT_EQ(ValidUtf8("ok\xff\xe4\xb8!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(ValidUtf8("张三"), "张三");
}

// A document cut inside a long string: the parser stops in that string and
// would quote all of it.
TEST(ParseJson, ErrorsQuoteOnlyAShortPieceOfTheInput) {
  // The text before the a's is 14 characters long, so the input ends at column 70014 and the error
  // is reported one past it. The quoted piece is the opening quote and 39 a's, 40 bytes, followed
  // by dots.
  auto v = ParseJson(R"({"download": ")" + std::string(70000, 'a'));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(),
            "parse error at line 1, column 70015: syntax error while parsing value - invalid string: missing closing "
            "quote; last read: '\"" + std::string(39, 'a') + "...'");
  // Cut on a character boundary: 40 bytes would end inside the ninth 张三.
  auto cjk = ParseJson("[\"" + std::string(13, 'x') + "张三张三张三张三张三张三张三张三张三张三");
  // The string token starts with a quote and 13 x's, 14 bytes. Eight characters of three bytes
  // reach 38, so a cut at 40 would leave two bytes of the next one.
  ASSERT_FALSE(cjk.has_value());
  EXPECT_TRUE(IsValidUtf8(cjk.error().message())) << cjk.error().message();
  EXPECT_TRUE(cjk.error().message().ends_with("...'")) << cjk.error().message();
  // A short piece is quoted whole, without dots. It starts at the last number, not at the bad
  // word.
  auto shortToken = ParseJson("[1, tru");
  ASSERT_FALSE(shortToken.has_value());
  EXPECT_TRUE(shortToken.error().message().ends_with("last read: '1, tru'")) << shortToken.error().message();
}

TEST(JsonWriter, OrderedRecordsKeepDeclarationOrder) {
  OrderedJson o;
  o["ok"] = true;
  // The outer record keeps insertion order, "ok" before "data", while the plain Json inside it
  // still sorts its keys, so "a" is printed before "z".
  o["data"] = Json::parse(R"({"z":1,"a":2})");
  EXPECT_EQ(MarshalJson(o, {0, false}), R"({"ok":true,"data":{"a":2,"z":1}})");
}

}  // namespace
}  // namespace base

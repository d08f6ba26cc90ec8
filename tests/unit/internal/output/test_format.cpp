/*
 * Checks how JSON values become output text: single cells, display widths, upper-cased headers,
 * aligned tables, CSV, and the choice of format by name. Tables and CSV write the same cell texts
 * with columns in key order, then part ways: a table upper-cases headers, escapes controls and
 * pads by display width, while CSV keeps the bytes and quotes where needed. Values that don't fit
 * rows and columns come out of both as plain JSON. Write failures are injected through a recording
 * writer, which also shows how the output is cut into chunks.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <vector>

#include "internal/text/utf8.h"
#include "internal/output/format.h"

namespace output {
namespace {

using base::Json;

// Records every chunk written; can be told to fail from a given call on.
class RecordingWriter : public base::Writer {
 public:
  // The default of -1 never fails; 0 fails from the first call on, 1 from the second.
  explicit RecordingWriter(int failFrom = -1) : failFrom_(failFrom) {}
  base::Error Write(std::string_view data) override {
    // The number of chunks recorded so far serves as a zero-based call number, so it must be read
    // before this chunk is added.
    int call = static_cast<int>(chunks.size());
    chunks.emplace_back(data);
    // A refused chunk is already in chunks but never reaches out: chunks counts attempts, out
    // holds what was accepted.
    if (failFrom_ >= 0 && call >= failFrom_) return base::Error::New("disk full");
    out.append(data);
    return {};
  }
  std::vector<std::string> chunks;
  std::string out;

 private:
  int failFrom_;
};

TEST(Cell, TextOfEachValueKind) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Integers keep every digit, even 9007199254740993 (2^53 + 1), which a double cannot hold.
  // Numbers written with a fraction or exponent are floats and may switch to exponent form:
  // 1234567.5 does while 123456.7 does not, and 0.000015 does while 0.0001 does not. Object keys
  // come out sorted whatever their order in the input.
  const Case cases[] = {
      {"null", "<nil>"},
      {R"("张三 <a>")", "张三 <a>"},
      {"true", "true"},
      {"false", "false"},
      {"1234567", "1234567"},
      {"-42", "-42"},
      {"9007199254740993", "9007199254740993"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"1e6", "1e+06"},
      {"1234567.5", "1.2345675e+06"},
      {"123456.7", "123456.7"},
      {"0.0001", "0.0001"},
      {"0.000015", "1.5e-05"},
      {"[1,\"a\",null,[2.5]]", "[1 a <nil> [2.5]]"},
      {"[]", "[]"},
      {R"({"b":1,"a":[true],"c":{"z":null}})", "map[a:[true] b:1 c:map[z:<nil>]]"},
      {"{}", "map[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatCell(Json::parse(c.json)), c.want) << c.json;
}

TEST(Cell, DisplayWidthAndPadding) {
  struct Case {
    const char* text;
    std::size_t width;
  };
  // Width is added up per code point, 2 for the wide ones and 1 for the rest, so "张三" is 2 + 2 and
  // the letter e with its combining accent is 1 + 1.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"张三", 4},
      {"ｱ", 2},                  // half-width katakana lies in U+FF00-U+FFEF
      {"한글", 4},
      {"\xe1\x84\x80", 2},       // U+1100 Hangul initial consonant
      {"\xf0\xa0\x80\x80", 2},   // U+20000 supplementary ideograph
      {"e\xcc\x81", 2},          // combining mark counts 1
      {"\xf0\x9f\x98\x80", 1},   // emoji counts 1
      {"a\xff", 2},              // invalid byte counts 1
      {"Ünïcödé", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;

  // The character fills two columns, so three spaces make five; counting its three bytes would add
  // only two.
  EXPECT_EQ(padRight("张", 5), "张   ");
  EXPECT_EQ(padRight("abc", 3), "abc");
  EXPECT_EQ(padRight("abcdef", 3), "abcdef");  // never truncated
}

TEST(Cell, UpperCase) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Each code point maps to one code point, so ß stays as it is instead of growing into two
  // letters. An invalid byte comes out as U+FFFD, the bytes ef bf bd.
  const Case cases[] = {
      {"user_id", "USER_ID"},   {"姓名", "姓名"},     {"straße", "STRAßE"},   {"ünïcödé", "ÜNÏCÖDÉ"},
      {"αβγ ς", "ΑΒΓ Σ"},       {"привет ё", "ПРИВЕТ Ё"}, {"việt", "VIỆT"},  {"ｆｕｌｌ", "ＦＵＬＬ"},
      {"ıſÿµ", "ISŸΜ"},
      // Every cased script, not only the common blocks.
      {"pīnyīn_ǎ", "PĪNYĪN_Ǎ"}, {"ǆ ɐ ⓐ", "Ǆ Ɐ Ⓐ"}, {"ａ\xff", "Ａ\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(toUpper(c.in), c.want) << c.in;
}

// The built-in case table must agree with the C library's Unicode mapping over
// every code point of the blocks it covers.
TEST(Cell, UpperCaseAgreesWithCLibraryOnCoveredBlocks) {
  // A locale object passed to towupper_l leaves the process-wide locale alone, so other tests in
  // the same run are not affected.
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no C.UTF-8 locale";
  const std::pair<char32_t, char32_t> blocks[] = {
      {0x20, 0x17F}, {0x370, 0x3FF}, {0x400, 0x52F}, {0x531, 0x58F}, {0x1E00, 0x1EFF}, {0xFF00, 0xFFEF}};
  int mismatches = 0;
  for (auto [lo, hi] : blocks) {
    for (char32_t r = lo; r <= hi; ++r) {
      std::string in;
      base::Utf8Append(in, r);
      std::string want;
      base::Utf8Append(want, static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc)));
      // The counter goes up only on a difference, because && stops at the first false operand. The
      // first nine are reported singly, which keeps a badly broken table from flooding the log.
      if (toUpper(in) != want && ++mismatches < 10) {
        ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(r);
      }
    }
  }
  freelocale(loc);
  EXPECT_EQ(mismatches, 0);
}

TEST(Table, AlignsWideTextAndKeepsIntegersExact) {
  Json v = Json::parse(R"([
    {"id": 1234567, "名字": "a", "score": 1.5},
    {"id": 9007199254740993, "名字": "张三丰", "score": 1e6},
    {"id": 7, "score": null}
  ])");
  base::StringWriter w;
  ASSERT_FALSE(FormatAsTable(w, v));
  // Columns follow the sorted keys, not the order in the input. The last row's null score and its
  // absent third key both show as <nil>. The first column is as wide as the 16-digit id plus two
  // spaces, and the last column is padded too, hence the trailing spaces.
  EXPECT_EQ(w.str(),
            "ID                SCORE  名字  \n"
            "1234567           1.5    a     \n"
            "9007199254740993  1e+06  张三丰\n"
            "7                 <nil>  <nil> \n");
}

// Cells and headers quoting controls are shown escaped, measured as shown
// (columns stay aligned), and never break a row; CSV keeps the exact bytes.
TEST(Table, ControlCharactersAreEscapedAndMeasuredAsShown) {
  const std::string text = "[{\"name\": \"a\\nb\", \"k\\u001b[31m\": \"x\"},"
                           " {\"name\": \"\\u001b]0;t\\u0007\", \"k\\u001b[31m\": \"\\u009b2J\"}]";
  // Headers are upper-cased before they are escaped: the m of [31m turns into M, yet the escape
  // itself stays \x1b and not \X1B. The first header is then 1 + 4 + 4 = 9 columns wide, counted
  // on the escaped text.
  const std::string want =
      "K\\x1b[31M  NAME        \n"
      "x          a\\nb        \n"
      "\\u009b2J   \\x1b]0;t\\x07\n";
  auto tree = base::ParseJson(text);
  ASSERT_TRUE(tree.has_value());
  base::StringWriter t;
  ASSERT_FALSE(FormatAsTable(t, *tree));
  EXPECT_EQ(t.str(), want);
  // A parsed document must give the same table as the tree built from the same text.
  auto doc = base::JsonDoc::Parse(text);
  ASSERT_TRUE(doc.has_value());
  base::StringWriter fromDoc;
  ASSERT_FALSE(FormatAsTable(fromDoc, doc->Root()));
  EXPECT_EQ(fromDoc.str(), want);

  base::StringWriter c;
  ASSERT_FALSE(FormatAsCSV(c, *tree));
  EXPECT_EQ(c.str(), "k\x1b[31m,name\nx,\"a\nb\"\n\xc2\x9b" "2J,\x1b]0;t\x07\n");
}

TEST(Table, TwoCharacterChineseKeyGivesWidthFour) {
  base::StringWriter w;
  // The columns come from the first object, so "extra" in the second gets none.
  ASSERT_FALSE(FormatAsTable(w, Json::parse(R"([{"名字":"a"},{"名字":"b","extra":1}])")));
  EXPECT_EQ(w.str(), "名字\na   \nb   \n");
}

TEST(TableAndCsv, NonTabularValuesFallBackToRawJson) {
  // One element that is not an object, like the 2 in the fourth row, sends the whole array to JSON
  // rather than being dropped. This fallback has no ok/data envelope around it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1})", "{\n  \"a\": 1\n}\n"},
      {"[]", "[]\n"},
      {R"(["text"])", "[\n  \"text\"\n]\n"},
      {R"([{"a":1},2])", "[\n  {\n    \"a\": 1\n  },\n  2\n]\n"},
      {"null", "null\n"},
  };
  for (const auto& [in, want] : cases) {
    base::StringWriter t;
    ASSERT_FALSE(FormatAsTable(t, Json::parse(in)));
    EXPECT_EQ(t.str(), want) << in;
    base::StringWriter c;
    ASSERT_FALSE(FormatAsCSV(c, Json::parse(in)));
    EXPECT_EQ(c.str(), want) << in;
  }
}

TEST(Csv, QuotesOnlyWhereNeeded) {
  struct Case {
    const char* cell;
    const char* want;
  };
  // A comma, quote, CR or LF anywhere forces quotes, and inner quotes are doubled. Leading white
  // space does too, including U+3000 and U+00A0, but a trailing space does not. The two characters
  // \. are quoted only when they are the whole cell.
  const Case cases[] = {
      {"plain", "plain"},
      {"a b", "a b"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {" x", "\" x\""},
      {"\tx", "\"\tx\""},
      {"\u3000全角", "\"\u3000全角\""},
      {"\u00a0nbsp", "\"\u00a0nbsp\""},
      {"x ", "x "},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"张三", "张三"},
  };
  for (const auto& c : cases) {
    Json v = Json::array({Json{{"k", c.cell}}});
    base::StringWriter w;
    ASSERT_FALSE(FormatAsCSV(w, v));
    EXPECT_EQ(w.str(), std::string("k\n") + c.want + "\n") << c.cell;
  }
}

TEST(Csv, HeaderAsIsAndCellTexts) {
  Json v = Json::parse(R"([
    {"Id": 1234567, "name, full": "A", "tags": ["x", "y"]},
    {"Id": 9007199254740993, "tags": {"k": 1.5e-5}}
  ])");
  base::StringWriter w;
  ASSERT_FALSE(FormatAsCSV(w, v));
  // Headers keep their case and follow the same quoting rule as cells. The list cell needs no
  // quotes because its elements are joined by spaces, not commas.
  EXPECT_EQ(w.str(),
            "Id,\"name, full\",tags\n"
            "1234567,A,[x y]\n"
            "9007199254740993,<nil>,map[k:1.5e-05]\n");
}

TEST(Csv, WritesInBufferSizedChunksAndReturnsFirstError) {
  Json v = Json::array();
  // Rows take 15 to 18 bytes, so the output is 34898 bytes with the header: eight full chunks of
  // 4096 and a rest of 2130.
  for (int i = 0; i < 2000; ++i) v.push_back(Json{{"id", i}, {"name", "名字名字"}});
  RecordingWriter ok;
  ASSERT_FALSE(FormatAsCSV(ok, v));
  ASSERT_GT(ok.chunks.size(), 2u);
  // Chunks are cut by byte count and not at row ends, so only the joined text can be compared with
  // rows.
  for (std::size_t i = 0; i + 1 < ok.chunks.size(); ++i) EXPECT_EQ(ok.chunks[i].size(), 4096u);
  EXPECT_LE(ok.chunks.back().size(), 4096u);
  EXPECT_TRUE(ok.out.starts_with("id,name\n0,名字名字\n1,"));

  // The first chunk is accepted and the second refused.
  RecordingWriter failing(1);
  base::Error err = FormatAsCSV(failing, v);
  EXPECT_EQ(err.message(), "disk full");
  EXPECT_EQ(failing.chunks.size(), 2u);  // nothing written after the failure

  RecordingWriter small(0);  // output smaller than the buffer fails on the final flush
  EXPECT_EQ(FormatAsCSV(small, Json::parse(R"([{"a":1}])")).message(), "disk full");
}

TEST(Table, ReturnsWriteError) {
  RecordingWriter failing(0);
  EXPECT_EQ(FormatAsTable(failing, Json::parse(R"([{"a":1}])")).message(), "disk full");
}

TEST(FormatValue, DispatchesByExactName) {
  Json v = Json::parse(R"([{"a":1}])");
  struct Case {
    const char* format;
    const char* want;
    const char* wantErr;
  };
  // An empty wantErr stands for success. The empty name acts like "json", and only these two add
  // the envelope. Names are case-sensitive, and an unknown one must fail before anything is
  // written.
  const Case cases[] = {
      {"csv", "a\n1\n", ""},
      {"table", "A\n1\n", ""},
      {"json", "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"a\": 1\n    }\n  ]\n}\n", ""},
      {"", "{\n  \"ok\": true,\n  \"data\": [\n    {\n      \"a\": 1\n    }\n  ]\n}\n", ""},
      {"TABLE", "", "unsupported format: TABLE"},
      {"yaml", "", "unsupported format: yaml"},
  };
  for (const auto& c : cases) {
    base::StringWriter w;
    base::Error err = FormatValue(w, v, c.format);
    EXPECT_EQ(err.message(), c.wantErr) << c.format;
    EXPECT_EQ(w.str(), c.want) << c.format;
  }
}

}  // namespace
}  // namespace output

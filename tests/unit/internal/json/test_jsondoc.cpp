/*
 * Holds the compact JsonDoc, read through JsonRef views, to the behaviour of the tree that
 * ParseJson builds. Two helpers print a value in five forms, one from the tree and one from the
 * document, and the results are compared with the tree as the reference. Other tests cover
 * integers the tree cannot hold, matching error messages, several pages viewed as one list,
 * members added while printing, and a buffer filled in pieces. Joined lists and added members are
 * handed over by address, so the tests keep them in named locals until printing is done.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/sys/io.h"
#include "internal/json/json.h"
#include "internal/json/jsondoc.h"
#include "internal/output/envelope.h"
#include "internal/output/format.h"

namespace base {
namespace {

// Every form a value is printed in: compact and indented JSON, the envelope
// with meta, table and CSV.
struct Printed {
  std::string compact, indented, envelope, table, csv;
};

// The options and the meta must be the same here as in printDoc, or a difference would no longer
// point at the reader. A printer that fails is recorded by EXPECT, and the text written so far is
// still returned.
Printed printTree(const Json& v) {
  Printed p;
  p.compact = MarshalJson(v, {0, false});
  p.indented = MarshalJson(v, {2, false});
  StringWriter env, table, csv;
  EXPECT_FALSE(output::PrintJSON(env, v, output::Meta{57, "rq"}));
  EXPECT_FALSE(output::FormatAsTable(table, v));
  EXPECT_FALSE(output::FormatAsCSV(csv, v));
  p.envelope = env.str();
  p.table = table.str();
  p.csv = csv.str();
  return p;
}

// The two JsonWriters write straight into the strings of the result, while envelope, table and CSV
// go through StringWriters and are copied out afterwards.
Printed printDoc(const JsonRef& v) {
  Printed p;
  JsonWriter compact(p.compact, {0, false});
  compact.View(v);
  JsonWriter indented(p.indented, {2, false});
  indented.View(v);
  StringWriter env, table, csv;
  EXPECT_FALSE(output::PrintJSONDoc(env, &v, output::Meta{57, "rq"}));
  EXPECT_FALSE(output::FormatAsTable(table, v));
  EXPECT_FALSE(output::FormatAsCSV(csv, v));
  p.envelope = env.str();
  p.table = table.str();
  p.csv = csv.str();
  return p;
}

// Compares each form on its own with EXPECT, so one mismatch does not hide the others.
void expectSame(const Printed& want, const Printed& got, const std::string& name) {
  EXPECT_EQ(got.compact, want.compact) << name;
  EXPECT_EQ(got.indented, want.indented) << name;
  EXPECT_EQ(got.envelope, want.envelope) << name;
  EXPECT_EQ(got.table, want.table) << name;
  EXPECT_EQ(got.csv, want.csv) << name;
}

// nested(2) gives "[[1]]": the brackets balance, so only the depth can make the text unacceptable.
std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// A reply envelope with unsorted and duplicate keys around a page large
// enough that its members are ordered by a key list instead of being moved.
std::string largeEnvelope() {
  std::string page = "[";
  // "z" stands before "a" in every record, so no record is in key order as it arrives.
  for (int i = 0; i < 3000; ++i) page += (i ? "," : "") + std::string(R"({"z":1,"a":")") + std::to_string(i) + "\"}";
  page += "]";
  // "msg" occurs twice at the top level, and "y" twice inside "b", where the first value is the
  // whole page and the second an empty list. Both readers must settle on the same one.
  return R"({"msg":"first","data":{"ret":0,"data":)" + page + R"(,"count":3000,"msg":"x"},"code":"0","msg":"last",)" +
         R"("b":{"y":)" + page + R"(,"x":1,"y":[]}})";
}

// The compact documents print every byte as the decoded trees do.
TEST(JsonDoc, PrintsTheSameBytesAsTheDecodedTree) {
  // The cases sit at the edges where two readers could part: the ends of the 64-bit ranges,
  // 1e-400, which is too small for a double, escaped and raw line separators, broken surrogates,
  // repeated keys, and nesting on both sides of the fast path. The records differ in their keys,
  // their order and their value types, because table and CSV have to derive columns from them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"64-bit integers", "[18446744073709551615,-9223372036854775808,9223372036854775808,0,-0,1234567]"},
      {"floats", "[1e21,1e-7,1e20,123456.789,0.1,1.5e-5,100.0,1E2,-0.0,5e-324,1.7976931348623157e308,1e-400]"},
      {"escapes", R"(["a\"b\\c\/\b\f\n\r\t\u0001\u001f","\u00e9\ud83d\ude00","\u0000x"])"},
      {"line separators", "[\"\\u2028\", \"raw\u2028\u2029\"]"},
      {"html", R"({"a":"<b>&</b>"})"},
      {"ill-formed UTF-8", "[\"a\xff\", \"\xe4\xb8\", \"shop\\ud83d\", \"\\udc00\\ud83d\\ud83d\\ude00\"]"},
      {"ill-formed key", "{\"k\xff\":1,\"a\":2}"},
      {"duplicate keys", R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":[2]}})"},
      {"byte order of keys", "{\"\xc3\xa9\":1,\"Z\":2,\"a\":3,\"_\":4,\"aa\":5,\"\":6}"},
      {"nested empty containers", R"({"a":[],"b":{},"c":[[],[{}],{"d":[]}]})"},
      {"top-level string", R"(  "text"  )"},
      {"top-level number", " 42 "},
      {"top-level null", "null"},
      {"top-level true", "true"},
      {"deep (fast path)", nested(900)},
      {"deep (beyond the fast path)", nested(3000)},
      {"records", R"([{"id":1234567,"name":"张三","tags":["x",1.5,null],"m":{"k":null,"b":true}},
                     {"name":" a,b","id":-0,"extra":1,"score":1e-7},
                     {"名字":"列","id":"\"q\"","tags":{}}])"},
      {"records with unsorted keys", R"([{"z":1,"a":"x","m":2},{"m":"mm","z":"zz"}])"},
      {"records without keys", "[{},{}]"},
      {"not tabular", R"([{"a":1},2])"},
      {"large unsorted envelope", largeEnvelope()},
  };
  for (const auto& [name, text] : cases) {
    auto tree = ParseJson(text);
    ASSERT_TRUE(tree.has_value()) << name << ": " << tree.error().message();
    auto doc = JsonDoc::Parse(text);
    ASSERT_TRUE(doc.has_value()) << name << ": " << doc.error().message();
    expectSame(printTree(*tree), printDoc(doc->Root()), name);
    // Converting the document back to a tree also compares the values themselves, which equal
    // printouts alone would not prove.
    EXPECT_EQ(doc->Root().ToJson(), *tree) << name;
  }
}

// A promise the trees cannot keep: integers beyond 64 bits keep their digits.
TEST(JsonDoc, IntegersBeyond64BitsKeepTheirLiteralText) {
  // The wanted texts are written out because printTree cannot serve as the reference here. The
  // largest unsigned 64-bit value has 20 digits; the id has 30.
  auto doc = JsonDoc::Parse(
      R"([{"id":123456789012345678901234567890,"n":-99999999999999999999}])");
  ASSERT_TRUE(doc.has_value());
  Printed p = printDoc(doc->Root());
  EXPECT_EQ(p.compact, R"([{"id":123456789012345678901234567890,"n":-99999999999999999999}])");
  EXPECT_EQ(p.csv, "id,n\n123456789012345678901234567890,-99999999999999999999\n");
  // Each column is as wide as its longest cell, 30 characters for the id and 21 for n with its
  // sign, with two spaces between. The last header is padded too.
  EXPECT_EQ(p.table,
            "ID                              N                    \n"
            "123456789012345678901234567890  -99999999999999999999\n");
}

TEST(JsonDoc, RefusesWhatParseJsonRefusesWithItsMessage) {
  // Depth 10001 must be refused although 3000 is accepted above. The integers of 320 digits fail
  // for another reason than the 30-digit one that is accepted: they exceed the largest double,
  // about 1.8e308, just as 1e400 does.
  const std::vector<std::string> cases = {
      "",      "{\"a\":}", "[1,]",          "[01]",        "[1] [2]",     "{\"a\":1} x", "[1e400]",
      "[-]",   "[1.]",     "[.5]",          "[tru]",       "[nulls]",     "\"\\x\"",     "\"abc",
      "[\"a\x01\"]",       "{\"a\" 1}",     "{1:2}",       "[\"\\u12\"]", "[1 2]",       "\xff",
      nested(10001),       "[" + std::string(320, '4') + "]", "[-" + std::string(320, '9') + "]",
  };
  for (const auto& text : cases) {
    // The wanted message comes from ParseJson itself, so its wording may change as long as both
    // readers change together. The labels are cut to 40 bytes because some inputs run to thousands
    // of brackets.
    auto want = ParseJson(text);
    ASSERT_FALSE(want.has_value()) << text.substr(0, 40);
    auto got = JsonDoc::Parse(text);
    ASSERT_FALSE(got.has_value()) << text.substr(0, 40);
    EXPECT_EQ(got.error().message(), want.error().message()) << text.substr(0, 40);
  }
}

TEST(JsonDoc, PagesPrintAsOneList) {
  auto a = JsonDoc::Parse(R"([{"id":1,"n":"x"},{"id":2,"n":"y"}])");
  auto b = JsonDoc::Parse(R"([{"n":"z","id":123456789012345678901234567890}])");
  ASSERT_TRUE(a && b);
  // The views refer to the two documents and Concat receives the address of this vector, so all
  // three stay in scope while the joined list is used. The second page has its keys in the other
  // order, yet prints "id" first like the first page.
  std::vector<JsonRef> parts = {a->Root(), b->Root()};
  JsonRef all = JsonRef::Concat(&parts);
  EXPECT_EQ(all.size(), 3u);
  StringWriter csv;
  ASSERT_FALSE(output::FormatAsCSV(csv, all));
  EXPECT_EQ(csv.str(), "id,n\n1,x\n2,y\n123456789012345678901234567890,z\n");
  std::string compact;
  JsonWriter w(compact, {0, false});
  w.View(all);
  EXPECT_EQ(compact, R"([{"id":1,"n":"x"},{"id":2,"n":"y"},{"id":123456789012345678901234567890,"n":"z"}])");
}

// Adds "b_tag" (the record's "id" text when it has one) and "z_last"; the
// record's own "b_tag" is shown with the added value.
class Tags : public AddedMembers {
 public:
  explicit Tags(const JsonDoc& texts) : texts_(texts) {}
  // Writes at most two members to out and returns how many, so the caller must provide room for
  // both. They are written in key order, "b_tag" before "z_last". A record without "id" gets only
  // "z_last".
  std::size_t Of(const JsonRef& record, Member* out) const override {
    std::size_t n = 0;
    JsonRef a = texts_.Root().first();
    if (record.find("id")) out[n++] = {"b_tag", a};
    out[n++] = {"z_last", a};
    return n;
  }

 private:
  // Held by reference, and the added values are views into it, so the document must outlive this
  // object and whatever is printed through it.
  const JsonDoc& texts_;
};

TEST(JsonDoc, AddedMembersPrintAsIfTheRecordsHeldThem) {
  auto texts = JsonDoc::Parse(R"(["标记"])");
  ASSERT_TRUE(texts);
  Tags tags(*texts);
  // The first record has a "b_tag" deeper down, which must stay as it is, since only the records
  // themselves gain members. The second has its own, which the added value replaces. The string
  // and the list are not objects and pass through unchanged.
  const std::string page1 = R"([{"id":1,"c":"x","a":[1,{"b_tag":"deep"}]},{"b_tag":"own","id":2},"odd",[3]])";
  const std::string page2 = R"([{"zz":1,"id":123456789012345678901234567890}])";
  // What printing the tree gives once the members are set on every object record.
  Json want = Json::parse(page1);
  for (Json& rec : want) {
    if (!rec.is_object()) continue;
    if (rec.contains("id")) rec["b_tag"] = "标记";
    rec["z_last"] = "标记";
  }
  auto doc = JsonDoc::Parse(page1);
  ASSERT_TRUE(doc);
  const JsonRef list = JsonRef::WithAddedMembers(doc->Root(), &tags);
  expectSame(printTree(want), printDoc(list), "one page");
  // All four elements count, also the two that gain nothing. The first record has three members of
  // its own plus two added ones, five in all.
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.first().size(), 5u);
  EXPECT_EQ(list.first().find("z_last")->str(), "标记");
  EXPECT_EQ(list.ToJson(), want);

  // Pages seen as one list gain the members on every page.
  auto doc2 = JsonDoc::Parse(page2);
  ASSERT_TRUE(doc2);
  std::vector<JsonRef> parts = {doc->Root(), doc2->Root()};
  const JsonRef all = JsonRef::WithAddedMembers(JsonRef::Concat(&parts), &tags);
  StringWriter csv;
  ASSERT_FALSE(output::FormatAsCSV(csv, JsonRef::WithAddedMembers(doc2->Root(), &tags)));
  EXPECT_EQ(csv.str(), "b_tag,id,z_last,zz\n标记,123456789012345678901234567890,标记,1\n");
  std::string compact;
  JsonWriter w(compact, {0, false});
  w.View(all);
  // The expected list is the first page without its closing bracket, followed by the second page's
  // record written by hand, because its 30-digit id would not survive in a tree.
  std::string firstPage = MarshalJson(want, {0, false});
  firstPage.pop_back();  // its closing bracket
  EXPECT_EQ(compact, firstPage + R"(,{"b_tag":"标记","id":123456789012345678901234567890,"z_last":"标记","zz":1}])");
}

// A reply arrives in pieces: small ones stay in their first blocks, one of
// several megabytes outgrows them (text and tape move to blocks of their own).
TEST(JsonDoc, BufferGrownInPiecesParses) {
  for (int records : {5000, 120000}) {
    std::string text = R"({"code":"0","data":{"data":[)";
    for (int i = 0; i < records; ++i) {
      // The ids pass 2^53 (9007199254740992) at i = 992, so a reader that went through a double
      // would get some of the later ones wrong.
      text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(9007199254740000 + i) +
              R"(,"name":"员工\"一\"","tags":["a","b"]})";
    }
    text += "]}}";
    if (records > 5000) {
      // Makes sure the large run really outgrows the first blocks; if the block size were raised,
      // this would fail instead of the test quietly covering less.
      ASSERT_GT(text.size(), 3 * kBigBlock);
    }
    PaddedBuffer buf;
    // Pieces of 777 bytes end without regard to tokens or characters, and substr shortens the
    // final one. The joined buffer must equal the text before it is parsed.
    for (size_t i = 0; i < text.size(); i += 777) buf.Append(std::string_view(text).substr(i, 777));
    ASSERT_EQ(buf.view(), text) << records;
    JsonDocParser parser;
    auto doc = parser.Parse(buf);
    ASSERT_TRUE(doc.has_value()) << records;
    auto list = doc->Root().find("data")->find("data");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), static_cast<size_t>(records));
    std::string last;
    // Each call overwrites last, so the final record remains. literal() gives the digits as
    // written and str() the decoded name, with its quotes no longer escaped.
    list->forEachElement([&](JsonRef e) { last = std::string(e.find("id")->literal()) + std::string(e.find("name")->str()); });
    EXPECT_EQ(last, std::to_string(9007199254740000 + records - 1) + "员工\"一\"");
    auto again = parser.Parse(buf);  // the buffer was taken: what is left is empty
    EXPECT_FALSE(again.has_value());
  }
}

}  // namespace
}  // namespace base

#include <gtest/gtest.h>

#include "internal/output/envelope.h"
#include "internal/output/errors.h"

namespace output {
namespace {

using base::Json;

// Clears the process-wide notice hook around each test.
class Envelope : public ::testing::Test {
 protected:
  void SetUp() override { SetNoticeFunc(nullptr); }
  void TearDown() override { SetNoticeFunc(nullptr); }
};

// A writer that always fails.
class FailingWriter : public base::Writer {
 public:
  base::Error Write(std::string_view) override {
    ++calls;
    return base::Error::New("broken pipe");
  }
  int calls = 0;
};

TEST_F(Envelope, PrintJSONShapes) {
  struct Case {
    const char* name;
    std::optional<Json> data;
    std::optional<Meta> meta;
    const char* want;
  };
  const Case cases[] = {
      {"data only", Json::parse(R"({"b":1,"a":"x"})"), std::nullopt,
       "{\n  \"ok\": true,\n  \"data\": {\n    \"a\": \"x\",\n    \"b\": 1\n  }\n}\n"},
      {"no data at all", std::nullopt, std::nullopt, "{\n  \"ok\": true\n}\n"},
      {"empty list", Json::array(), std::nullopt, "{\n  \"ok\": true,\n  \"data\": []\n}\n"},
      {"present null", Json(nullptr), std::nullopt, "{\n  \"ok\": true,\n  \"data\": null\n}\n"},
      {"html characters unescaped", Json("<a & b>"), std::nullopt,
       "{\n  \"ok\": true,\n  \"data\": \"<a & b>\"\n}\n"},
      {"meta request id only", Json(1), Meta{0, "r-1"},
       "{\n  \"ok\": true,\n  \"data\": 1,\n  \"meta\": {\n    \"requestId\": \"r-1\"\n  }\n}\n"},
      {"empty meta", Json(1), Meta{}, "{\n  \"ok\": true,\n  \"data\": 1,\n  \"meta\": {}\n}\n"},
      {"meta count and id", Json::array({1234567}), Meta{42, "r"},
       "{\n  \"ok\": true,\n  \"data\": [\n    1234567\n  ],\n  \"meta\": {\n    \"count\": 42,\n"
       "    \"requestId\": \"r\"\n  }\n}\n"},
      {"big integer exact", Json::parse("9007199254740993"), std::nullopt,
       "{\n  \"ok\": true,\n  \"data\": 9007199254740993\n}\n"},
  };
  for (const auto& c : cases) {
    base::StringWriter w;
    EXPECT_FALSE(PrintJSON(w, c.data, c.meta)) << c.name;
    EXPECT_EQ(w.str(), c.want) << c.name;
  }
}

TEST_F(Envelope, NoticeWrittenLastAndOmittedWhenEmpty) {
  struct Case {
    const char* name;
    NoticeFunc hook;
    bool wantNotice;
  };
  const Case cases[] = {
      {"no hook", nullptr, false},
      {"hook gives nothing", [] { return std::optional<Json>(); }, false},
      {"hook gives empty map", [] { return std::optional<Json>(Json::object()); }, false},
      {"hook gives update", [] { return std::optional<Json>(Json{{"update", {{"latest", "1.3.0"}}}}); }, true},
  };
  for (const auto& c : cases) {
    SetNoticeFunc(c.hook);
    base::StringWriter out;
    ASSERT_FALSE(PrintJSON(out, Json("d")));
    base::StringWriter err;
    WriteErrorEnvelope(err, ErrValidation("bad"));
    if (c.wantNotice) {
      EXPECT_EQ(out.str(),
                "{\n  \"ok\": true,\n  \"data\": \"d\",\n  \"_notice\": {\n    \"update\": {\n"
                "      \"latest\": \"1.3.0\"\n    }\n  }\n}\n")
          << c.name;
      EXPECT_EQ(err.str(),
                "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"validation\",\n    \"message\": \"bad\"\n"
                "  },\n  \"_notice\": {\n    \"update\": {\n      \"latest\": \"1.3.0\"\n    }\n  }\n}\n")
          << c.name;
    } else {
      EXPECT_EQ(out.str(), "{\n  \"ok\": true,\n  \"data\": \"d\"\n}\n") << c.name;
      EXPECT_EQ(err.str().find("_notice"), std::string::npos) << c.name;
    }
  }
}

TEST_F(Envelope, ErrorEnvelopeWritesAllDetailFieldsInOrder) {
  ErrDetail d{"relay", 9, "remote failed", "retry <later>", Json::parse(R"({"z":1,"a":[true]})"), "req-9"};
  base::StringWriter w;
  WriteErrorEnvelope(w, base::Error::Wrap("context", NewExitError(5, d)));
  EXPECT_EQ(w.str(),
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"relay\",\n    \"code\": 9,\n"
            "    \"message\": \"remote failed\",\n    \"hint\": \"retry <later>\",\n    \"detail\": {\n"
            "      \"a\": [\n        true\n      ],\n      \"z\": 1\n    },\n    \"requestId\": \"req-9\"\n  }\n}\n");
}

TEST_F(Envelope, ErrorEnvelopeOmitsZeroCodeEmptyTextsAndNullDetail) {
  const std::optional<Json> details[] = {std::nullopt, Json(nullptr)};
  for (const auto& detail : details) {
    base::StringWriter w;
    WriteErrorEnvelope(w, NewExitError(4, ErrDetail{"network", 0, "down", "", detail, ""}));
    EXPECT_EQ(w.str(), "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"network\",\n"
                       "    \"message\": \"down\"\n  }\n}\n");
  }
}

TEST_F(Envelope, ErrorEnvelopeWritesNothingWithoutDetail) {
  const base::Error cases[] = {base::Error(), base::Error::New("plain"), NewExitError(3, std::nullopt)};
  for (const auto& e : cases) {
    base::StringWriter w;
    WriteErrorEnvelope(w, e);
    EXPECT_EQ(w.str(), "");
  }
}

TEST_F(Envelope, WriteFailures) {
  FailingWriter w;
  EXPECT_EQ(PrintJSON(w, Json(1)).message(), "broken pipe");
  EXPECT_EQ(PrintRawJSON(w, Json(1)).message(), "broken pipe");
  WriteErrorEnvelope(w, ErrValidation("x"));  // ignored, must not crash
  EXPECT_EQ(w.calls, 3);
}

TEST_F(Envelope, PrintRawJSONHasNoEnvelope) {
  base::StringWriter w;
  ASSERT_FALSE(PrintRawJSON(w, Json::parse(R"({"k":[1.5,1e-7,"\u2028"]})")));
  EXPECT_EQ(w.str(), "{\n  \"k\": [\n    1.5,\n    1e-7,\n    \"\\u2028\"\n  ]\n}\n");
}

}  // namespace
}  // namespace output

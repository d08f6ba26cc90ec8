/*
 * Pins how typed exit errors are built, found again under layers of wrapping and written as the
 * JSON error envelope, and how a message is made fit for a plain error line. The error tests build
 * a value through a constructor, reach the typed part with AsExitError, and compare code, type and
 * texts with literals. The platform cases go on to compare the whole envelope byte for byte, so a
 * change in key order, indentation or left-out keys fails here. The PlainErrorText test works on
 * strings alone.
 */
#include <gtest/gtest.h>

#include "internal/output/envelope.h"
#include "internal/output/errors.h"

namespace output {
namespace {

TEST(ExitError, MessageComesFromDetailThenCauseThenCode) {
  base::Error cause = base::Error::New("disk on fire");
  struct Case {
    const char* name;
    base::Error err;
    const char* want;
  };
  // The first row passes both a detail and a cause, so "no key" shows that the detail outranks
  // "disk on fire". The last has neither and falls back to its code, 7 giving "exit 7".
  const Case cases[] = {
      {"detail wins", NewExitError(3, ErrDetail{"auth", 0, "no key", "", std::nullopt, ""}, cause), "no key"},
      {"cause when no detail", NewExitError(4, std::nullopt, cause), "disk on fire"},
      {"code alone", NewExitError(7, std::nullopt), "exit 7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.message(), c.want) << c.name;
    ASSERT_NE(AsExitError(c.err), nullptr) << c.name;
  }
}

TEST(ExitError, FoundThroughWrappingAndSeesItsCause) {
  base::Error sentinel = base::Error::New("credential decrypt failed");
  base::Error ee = Errorf(ErrType::Auth, "cannot read key: %w", sentinel);
  EXPECT_EQ(ee.message(), "cannot read key: credential decrypt failed");
  // The message would match even if the cause had only been copied into the text; this proves that
  // the sentinel is still linked as the cause.
  EXPECT_TRUE(ee.Is(sentinel));

  // Two plain wraps lie above the exit error, so AsExitError has to walk down the chain of causes
  // rather than look at the outermost error alone.
  base::Error wrapped = base::Error::Wrap("outer", base::Error::Wrap("inner", ee));
  const ExitError* found = AsExitError(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Code, 3);
  ASSERT_TRUE(found->Detail);
  EXPECT_EQ(found->Detail->Type, "auth");
  EXPECT_EQ(found->Detail->Message, "cannot read key: credential decrypt failed");
  EXPECT_TRUE(wrapped.Is(sentinel));

  // A chain that holds no exit error and an empty error both give a null pointer, so the result
  // must be tested before use.
  EXPECT_EQ(AsExitError(base::Error::New("plain")), nullptr);
  EXPECT_EQ(AsExitError(base::Error()), nullptr);
}

TEST(ExitError, ErrorfWithoutErrorArgumentHasNoCause) {
  base::Error e = ErrValidation("bad flag %s=%d", "page", 0);
  EXPECT_EQ(e.message(), "bad flag page=0");
  EXPECT_FALSE(e.cause());
  const ExitError* ee = AsExitError(e);
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "validation");
  EXPECT_EQ(ee->Detail->Hint, "");
  EXPECT_FALSE(ee->Detail->Detail);
}

// The one table of kinds: every kind's envelope type and exit status.
TEST(ExitError, EveryKindHasItsTypeAndExitStatus) {
  struct Case {
    ErrType type;
    const char* name;
    int code;
  } cases[] = {
      {ErrType::Validation, "validation", 2}, {ErrType::TlsCA, "tls_ca", 2},    {ErrType::TlsRequired, "tls_required", 2},
      {ErrType::Auth, "auth", 3},             {ErrType::Network, "network", 4}, {ErrType::Tls, "tls", 4},
      {ErrType::Gateway, "gateway", 5},       {ErrType::Business, "business", 5}, {ErrType::Kevra, "kevra", 5},
      {ErrType::Relay, "relay", 5},
  };
  for (const auto& c : cases) {
    // The loop sees just the rows above, so a new ErrType needs its own row to be covered.
    base::Error e = NewTypedError(c.type, {.Message = "m", .Hint = "h"});
    const ExitError* ee = AsExitError(e);
    ASSERT_NE(ee, nullptr) << c.name;
    EXPECT_EQ(ee->Code, c.code) << c.name;
    EXPECT_EQ(ee->Detail->Type, c.name);
    EXPECT_EQ(ee->Detail->Hint, "h");
    EXPECT_EQ(TypeName(c.type), std::string(c.name));
    EXPECT_EQ(ExitCodeOf(c.type), c.code);
  }
}

TEST(ExitError, PlatformRefusals) {
  struct Case {
    const char* name;
    base::Error err;
    const char* wantEnvelope;
  };
  // The envelope leaves out keys that have no value, such as requestId. A business code is a
  // number and gets its own "code" key, negative or not, while the gateway's string code appears
  // in the message alone. With an empty sub code the sub message is dropped too, which is why
  // "ignored" is nowhere in the output.
  const Case cases[] = {
      {"business without request id", ErrBusiness(1001, "x", ""),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"business\",\n    \"code\": 1001,\n"
       "    \"message\": \"business error [1001]: x\"\n  }\n}\n"},
      {"business with request id", ErrBusiness(-2, "busy", "r1"),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"business\",\n    \"code\": -2,\n"
       "    \"message\": \"business error [-2]: busy\",\n    \"requestId\": \"r1\"\n  }\n}\n"},
      {"gateway without sub code", ErrGateway("40001", "bad token", "", "ignored", "rq"),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"gateway\",\n"
       "    \"message\": \"gateway error [40001]: bad token\",\n    \"requestId\": \"rq\"\n  }\n}\n"},
      {"gateway with sub code", ErrGateway("40004", "failed", "isv.x", "missing <id>", ""),
       "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"gateway\",\n"
       "    \"message\": \"gateway error [40004]: failed (sub: isv.x - missing <id>)\"\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    const ExitError* ee = AsExitError(c.err);
    ASSERT_NE(ee, nullptr) << c.name;
    EXPECT_EQ(ee->Code, 5) << c.name;
    base::StringWriter w;
    WriteErrorEnvelope(w, c.err);
    EXPECT_EQ(w.str(), c.wantEnvelope) << c.name;
  }
}

}  // namespace
}  // namespace output

namespace output {
namespace {

TEST(PlainErrorText, EscapesControlsAndCapsLongMessages) {
  // Some literals are split after a hex escape because \x takes every hex digit that follows:
  // unsplit, "\x07done" would start with \x07d. The row with a NUL passes its length, 3 + 1 + 3 +
  // 1 = 8, or the string would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP 502: Bad Gateway", "HTTP 502: Bad Gateway"},
      // A reply's line break cannot start a line of its own after "Error: ".
      {"line\nError: forged\ttab", "line\\nError: forged\\ttab"},
      {"\x1b[2J\x1b]0;pwned\x07" "done\r", "\\x1b[2J\\x1b]0;pwned\\x07done\\r"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi \xc2\x9b" "31m and é 店铺 🏪", "csi \\u009b31m and é 店铺 🏪"},
      {"raw \xff and cut \xe5\xba", "raw \\xff and cut \\xe5\\xba"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PlainErrorText(in), want) << in;

  // A 100 KB body: the first 64 KiB, then the full length.
  const std::string head = "HTTP 502: ";
  std::string big = head + std::string(100'000, 'a');
  std::string shown = PlainErrorText(big);
  // The cap counts the head as well: 65536 - 10 leaves room for 65526 letters. The size in
  // brackets is that of the whole input, 10 + 100000.
  EXPECT_EQ(shown, head + std::string(kMaxPlainErrorBytes - head.size(), 'a') + "… (100010 bytes)");

  // The cut never splits a character.
  std::string wide = std::string(kMaxPlainErrorBytes - 1, 'a') + "店" + "tail";
  // The three-byte character starts on the last byte within the cap, so it is dropped whole and
  // the kept text ends one byte short of the cap.
  EXPECT_EQ(PlainErrorText(wide), std::string(kMaxPlainErrorBytes - 1, 'a') + "… (" +
                                      std::to_string(wide.size()) + " bytes)");
  // The limit is inclusive: text of exactly that length gets no mark.
  std::string exact(kMaxPlainErrorBytes, 'b');
  EXPECT_EQ(PlainErrorText(exact), exact);
}

}  // namespace
}  // namespace output

// The JSON-RPC loop of the MCP server: exact answer bytes for every kind of
// input line, the line limit, and write failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cmd/mcp/mcp.h"
#include "internal/text/format.h"
#include "internal/sys/io.h"
#include "internal/build/version.h"
#include "internal/keychain/keychain.h"
#include "support/temp_config.h"

namespace cmd::mcp {
namespace {

// Has no stored key and no fake servers: the lines served here are answered without either. Even a
// tools/call with an unknown name gets its own text rather than the request to sign in.
class ServeTest : public TempConfigDir {
 protected:
  void SetUp() override {
    TempConfigDir::SetUp();
    errOut = std::make_shared<base::StringWriter>();
    factory = cmdutil::NewWith(env_, cmdutil::IOStreams{.Out = std::make_shared<base::StringWriter>(),
                                                        .ErrOut = errOut,
                                                        .IsTerminal = true},
                               std::make_shared<keychain::MemoryKeychain>());
  }

  // Serves `input` and returns everything written.
  std::string serve(const std::string& input, base::Error* errOutParam = nullptr) {
    base::StringReader in(input);
    base::StringWriter out;
    base::Error err = Serve(*factory, in, out, errOut);
    // Without a slot for the error the caller expects the loop to end cleanly at the end of input,
    // so an error fails the test; with one, the caller judges it.
    if (errOutParam) *errOutParam = err;
    else EXPECT_FALSE(err) << err.message();
    return out.str();
  }

  std::shared_ptr<base::StringWriter> errOut;
  std::shared_ptr<cmdutil::Factory> factory;
};

// The id is null even where the bad line shows one, as in the truncated object with "id":1, since
// nothing is taken from a line that does not parse as a request.
constexpr const char* kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"
                                    "\n";

TEST_F(ServeTest, AnswersEachKindOfLineWithExactBytes) {
  struct Case {
    const char* name;
    std::string line;
    std::string want;
  };
  // Missing or null params read as an empty tool name, which leaves the blank after 未知工具 with
  // nothing behind it.
  const std::string unknownEmpty =
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"content\":[{\"text\":\"未知工具 \",\"type\":\"text\"}],"
      "\"isError\":true}}\n";
  // An absent or null id means no answer, even for a known method such as tools/list. A method of
  // the wrong type is a parse error, but bad tools/call params give -32602 with the request's id.
  // In "method given twice" the 5 spoils the line although the later "ping" alone would be fine.
  // One byte-order mark is dropped; a second one is ordinary text and breaks the JSON.
  const Case cases[] = {
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"notification with null id", R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})", ""},
      {"null id with blanks", R"({"jsonrpc":"2.0","id": null ,"method":"tools/list"})", ""},
      {"JSON null line", "null", ""},
      {"blank line", "   \t ", ""},
      {"not JSON", "hello", kParseError},
      {"truncated object", R"({"jsonrpc":"2.0","id":1)", kParseError},
      {"array", "[1]", kParseError},
      {"method not a string", R"({"id":1,"method":5})", kParseError},
      // Ill-formed UTF-8 reads as U+FFFD, as a standard decoder does.
      {"invalid UTF-8 in a string", "{\"id\":1,\"method\":\"a\xff\"}",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found"}})"
       "\n"},
      {"ping", R"({"jsonrpc":"2.0","id":3,"method":"ping"})", R"({"jsonrpc":"2.0","id":3,"result":{}})"
                                                                 "\n"},
      {"ping with params", R"({"jsonrpc":"2.0","id":"p","method":"ping","params":{"_meta":{}}})",
       R"({"jsonrpc":"2.0","id":"p","result":{}})"
       "\n"},
      {"other method", R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found"}})"
       "\n"},
      {"no method", R"({"id":"x"})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"method not found"}})"
       "\n"},
      {"call params array", R"({"id":4,"method":"tools/call","params":[1]})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid params"}})"
       "\n"},
      {"call name not a string", R"({"id":4,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid params"}})"
       "\n"},
      {"call arguments not an object", R"({"id":4,"method":"tools/call","params":{"name":"x","arguments":[1]}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid params"}})"
       "\n"},
      {"call params null", R"({"id":7,"method":"tools/call","params":null})", unknownEmpty},
      {"call without params", R"({"id":7,"method":"tools/call"})", unknownEmpty},
      {"call unknown tool", R"({"id":8,"method":"tools/call","params":{"name":"a<b>&c","arguments":null}})",
       "{\"jsonrpc\":\"2.0\",\"id\":8,\"result\":{\"content\":[{\"text\":\"未知工具 a<b>&c\",\"type\":\"text\"}],"
       "\"isError\":true}}\n"},
      // A byte-order mark before the line: answered as the line without it.
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":9,\"method\":\"ping\"}", R"({"jsonrpc":"2.0","id":9,"result":{}})"
                                                                  "\n"},
      {"byte-order mark alone", "\xEF\xBB\xBF", ""},
      {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF{\"id\":9,\"method\":\"ping\"}", kParseError},
      {"method given twice", R"({"id":1,"method":5,"method":"ping"})", kParseError},
      {"initialize ignores params", R"({"id":0,"method":"initialize","params":"junk"})",
       base::Format(R"({"jsonrpc":"2.0","id":0,"result":{"capabilities":{"tools":{}},)"
                    R"("protocolVersion":"2024-11-05","serverInfo":{"name":"plovex-cli","version":"%s"}}})"
                    "\n",
                    build::Version())},
  };
  for (const Case& c : cases) {
    // Each line gets a loop of its own, so an empty result means that this line had no answer.
    EXPECT_EQ(serve(c.line + "\n"), c.want) << c.name;
  }
}

TEST_F(ServeTest, EchoesTheIdAsWrittenOnlyCompacted) {
  struct Case {
    std::string id;
    std::string want;
  };
  const Case cases[] = {
      {"1.50", "1.50"},
      {"1e2", "1e2"},
      {R"("a\u0041 b")", R"("a\u0041 b")"},
      {R"([1, {"k" : "v w"}])", R"([1,{"k":"v w"}])"},
      {"-0", "-0"},
      {"false", "false"},
      // Beyond what a double holds: still the request's id, as written.
      {"1e400", "1e400"},
      {"-1E+999", "-1E+999"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"[1e400, {\"k\": -1e-400}]", "[1e400,{\"k\":-1e-400}]"},
  };
  for (const Case& c : cases) {
    std::string got = serve(R"({"jsonrpc":"2.0","method":"ping","id":)" + c.id + "}\n");
    EXPECT_EQ(got, R"({"jsonrpc":"2.0","id":)" + c.want + R"(,"result":{}})"
                       "\n")
        << c.id;
  }
}

// Five lines, three answers: the blank line and the notification are silent, and the junk line
// gets a parse error without ending the loop. A carriage return before the line feed and blanks
// around the object do no harm, and the last line counts without a line break.
TEST_F(ServeTest, AnswersLinesInOrderAcrossLineEndings) {
  std::string input = std::string("\n") + R"(  {"id":1,"method":"ping"}  )" + "\r\n" + "junk\r\n" +
                      R"({"method":"notifications/initialized"})" + "\n" + R"({"id":2,"method":"ping"})";
  EXPECT_EQ(serve(input), std::string(R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                      "\n") +
                              kParseError +
                              R"({"jsonrpc":"2.0","id":2,"result":{}})"
                              "\n");
}

// A file holding `text`, read through a descriptor like standard input.
class FileInput {
 public:
  // The file is complete before it is opened, so the descriptor starts at the first byte and meets
  // a real end of file.
  FileInput(const std::string& path, const std::string& text) {
    testsupport::WriteFile(path, text);
    fd_ = ::open(path.c_str(), O_RDONLY);
  }
  // The object owns the descriptor and fd() only lends it. A reader must therefore be declared
  // after its FileInput, so that it is destroyed first.
  ~FileInput() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

TEST_F(ServeTest, LineLimitIsEightMebibytesWithoutTheLineBreak) {
  // The ping is 24 bytes long, so 8388584 blanks bring it to the limit of 8388608; overLimit has
  // one more.
  const std::string ping = R"({"id":1,"method":"ping"})";
  const std::string pingAnswer = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                 "\n";
  // Padded with blanks to exactly the limit: still answered.
  std::string atLimit = ping + std::string(kMaxLineBytes - ping.size(), ' ');
  std::string overLimit = atLimit + " ";
  // The limit must hold in the same way for input from a descriptor and from memory.
  for (bool fromDescriptor : {true, false}) {
    SCOPED_TRACE(fromDescriptor ? "descriptor" : "string");
    // The first two lines are answered. The third is too long and ends the loop with an error, so
    // the good ping after it gets no answer: two answers in all, not three.
    std::string input = atLimit + "\n" + ping + "\n" + overLimit + "\n" + ping + "\n";
    base::StringWriter out;
    base::Error err;
    if (fromDescriptor) {
      FileInput file(tmp_.Join("input"), input);
      base::FdReader in(file.fd());
      err = Serve(*factory, in, out, errOut);
    } else {
      base::StringReader in(input);
      err = Serve(*factory, in, out, errOut);
    }
    EXPECT_EQ(out.str(), pingAnswer + pingAnswer);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "read input: line longer than 8388608 bytes");
  }
  // A last line without a line break obeys the same limit.
  FileInput file(tmp_.Join("last"), overLimit);
  base::FdReader in(file.fd());
  base::StringWriter out;
  EXPECT_TRUE(Serve(*factory, in, out, errOut));
  // The text up to the limit would be a valid ping by itself; it must not be cut there and
  // answered.
  EXPECT_EQ(out.str(), "");
}

// Fails at every write but first records the call and its bytes, so a test can see what was
// attempted.
class FailingWriter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    ++writes;
    last = std::string(data);
    return base::Error::New("write: broken pipe");
  }
  int writes = 0;
  std::string last;
};

TEST_F(ServeTest, WriteFailureEndsTheLoopAndEachMessageIsOneWrite) {
  base::StringReader in(R"({"id":1,"method":"initialize"})"
                        "\n"
                        R"({"id":2,"method":"initialize"})"
                        "\n");
  // Two requests are waiting, but the first answer already fails to go out.
  FailingWriter out;
  base::Error err = Serve(*factory, in, out, errOut);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "write: broken pipe");
  // One write shows two things: the second request was not answered after the failure, and the
  // first answer was not split. The checks below find its start and its closing line break in the
  // same chunk.
  EXPECT_EQ(out.writes, 1);
  EXPECT_TRUE(out.last.starts_with(R"({"jsonrpc":"2.0","id":1,"result":)")) << out.last;
  EXPECT_TRUE(out.last.ends_with("}}\n")) << out.last;
}

TEST(WriteMsg, WritesTextUnescapedExceptWhatJsonRequires) {
  base::StringWriter out;
  // The id is raw JSON text and is written as it stands, hence the quotes inside the string. In
  // the message <, > and & stay as they are, while the quotes, the line feed and U+2028 come out
  // as escapes.
  ASSERT_FALSE(writeMsg(out, rpcResponse{.id = "\"i\"", .errorCode = -1, .errorMessage = "<a> & \"b\"\n\u2028"}));
  EXPECT_EQ(out.str(), "{\"jsonrpc\":\"2.0\",\"id\":\"i\",\"error\":{\"code\":-1,\"message\":\"<a> & \\\"b\\\"\\n\\u2028\"}}\n");
}

// validJson judges the form only: 1e400 is valid although no double can hold it, and a stray \xff
// byte inside a string passes, while a raw control byte such as \x01 does not. Blanks around the
// value are fine, but a second value after it is not.
TEST(RawJson, ValidityIsTheGrammarAlone) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"1e400", true},
      {" -0.5E-7 ", true},
      {R"({"a":[1,{"b":null}],"c":"\u00e9\n"})", true},
      {" [ ] ", true},
      {"{ }", true},
      {"\"x\xff\"", true},  // bytes are the repair's concern, not the grammar's
      {"", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"1e", false},
      {".5", false},
      {"+1", false},
      {"tru", false},
      {"nul", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\"}", false},
      {"{\"a\":1", false},
      {"{1:2}", false},
      {"[}", false},
      {"{} {}", false},
      {"\"a\x01\"", false},
      {"\"\\q\"", false},
      {"\"\\u12g4\"", false},
      {"\"open", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validJson(c.text), c.valid) << c.text;
  // The depth limit is inclusive: exactly kMaxJsonDepth nested arrays pass and one more fails,
  // although the brackets match in both.
  const size_t limit = static_cast<size_t>(base::kMaxJsonDepth);
  EXPECT_TRUE(validJson(std::string(limit, '[') + std::string(limit, ']')));
  EXPECT_FALSE(validJson(std::string(limit + 1, '[') + std::string(limit + 1, ']')));
}

TEST(RawJson, MembersKeepTheirBytesAndKeysAreDecoded) {
  auto members = rawMembers(R"( { "a" : [1, "x,]}"] , "\u0069d":"v" ,"n":-1.5e3,"o":{"k":{}} } )");
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[0].second, R"([1, "x,]}"])");
  EXPECT_EQ(members[1].first, "id");
  EXPECT_EQ(members[1].second, R"("v")");
  EXPECT_EQ(members[2].second, "-1.5e3");
  EXPECT_EQ(members[3].second, R"({"k":{}})");
  // The escaped quote does not close the string, so both blanks before it and the one after it are
  // kept; only those outside go.
  EXPECT_EQ(compactJson(" [ \"a  b\\\" c\" ,\n 1 ] "), R"(["a  b\" c",1])");
}

}  // namespace
}  // namespace cmd::mcp

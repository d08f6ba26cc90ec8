#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/clock.h"
#include "internal/json/json.h"
#include "internal/output/envelope.h"
#include "internal/output/format.h"
#include "support/env_guard.h"

namespace output {
namespace {

using base::Json;
namespace fs = std::filesystem;

const char* kRecords = R"([
  {"id": 1001, "name": "张三", "x": 1, "tags": ["a", "b"], "score": 1.5},
  {"id": 1002, "name": "李四 <&>", "x": 2, "tags": [], "score": 0.25},
  {"id": 1234567, "name": "Ünïcödé", "x": 3, "tags": null, "score": -7}
])";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the jq command prints and how it ended, run on the same input (-S:
// our values are maps sorted by key, so theirs are sorted too).
struct JqRun {
  std::string out;
  std::string err;
  int status = -1;
};

class JqCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/jq";
    dir_ = fs::temp_directory_path() / ("plovex-jq-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "in.json") << kRecords;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  JqRun runJq(const std::string& expr) {
    std::ofstream(dir_ / "prog.jq", std::ios::trunc) << expr;
    std::string cmd = "/usr/bin/jq -S -f '" + (dir_ / "prog.jq").string() + "' '" + (dir_ / "in.json").string() +
                      "' >'" + (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
    JqRun r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readFile(dir_ / "out");
    r.err = readFile(dir_ / "err");
    return r;
  }

  fs::path dir_;
};

enum class Ends { Ok, Error, Halt, Invalid };

// The cause message the jq command shows for a failure, without its decoration.
std::string jqCause(Ends kind, const std::string& err) {
  std::string s = err;
  switch (kind) {
    case Ends::Halt:
      return s;  // halt_error prints its string as it is
    case Ends::Error: {
      // "jq: error (at FILE:N): msg\n" or "jq: error (at FILE:N) (not a string): value\n"
      auto pos = s.find("): ");
      s = s.substr(pos + 3);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      return s;
    }
    case Ends::Invalid: {
      // "jq: error: msg at <top-level>, line 1:\nsource\njq: 1 compile error\n"
      std::string out;
      std::istringstream lines(s);
      std::string line;
      std::string pending;
      while (std::getline(lines, line)) {
        if (line.starts_with("jq: ") && line.find(" compile error") != std::string::npos) continue;
        if (line.starts_with("jq: error: ")) line.erase(0, 11);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!out.empty()) out += '\n';
        out += line;
      }
      return out;
    }
    case Ends::Ok:
      break;
  }
  return "";
}

TEST_F(JqCommand, SameResultsAndMessagesAsTheJqCommand) {
  struct Case {
    const char* expr;
    Ends ends;
  };
  const Case cases[] = {
      {".", Ends::Ok},
      {".[0]", Ends::Ok},
      {".[1].name", Ends::Ok},
      {".[] | .name", Ends::Ok},
      {".[] | .id", Ends::Ok},
      {"map(select(.x > 1))", Ends::Ok},
      {"map({(.name): .score})", Ends::Ok},
      {"[.[] | .tags | length]", Ends::Ok},
      {".[] | select(.x == 99)", Ends::Ok},
      {"length, (.[0] | keys)", Ends::Ok},
      {"[paths] | length", Ends::Ok},
      {"map(.score * 2)", Ends::Ok},
      {"{}, [], null, true, \"s\"", Ends::Ok},
      {"try error(\"x\") catch .", Ends::Ok},
      {".[] | .name, halt", Ends::Ok},
      {"error(\"x\")", Ends::Error},
      {".[] | if .x > 1 then error(\"too big: \\(.x)\") else .name end", Ends::Error},
      {"error({\"code\": 7, \"why\": [1, \"a\"]})", Ends::Error},
      {".[0].name | ltrimstr(1) | tonumber", Ends::Error},
      {".[] | .name.first", Ends::Error},
      {"\"bye\" | halt_error", Ends::Halt},
      {".[0].name, (\"stop\\n\" | halt_error(2))", Ends::Halt},
      {".[", Ends::Invalid},
      {"map(", Ends::Invalid},
      {"nosuchfn(1)", Ends::Invalid},
      {"$undefined", Ends::Invalid},
      {"1 +", Ends::Invalid},
  };
  Json input = Json::parse(kRecords);
  auto doc = base::JsonDoc::Parse(std::string_view(kRecords));
  ASSERT_TRUE(doc);
  for (const auto& c : cases) {
    // The engine is handed a tree or a document's value alike.
    for (bool fromDoc : {false, true}) {
      SCOPED_TRACE(std::string(c.expr) + (fromDoc ? " (document)" : " (tree)"));
      JqRun want = runJq(c.expr);
      base::StringWriter got;
      base::Error err = fromDoc ? FilterJQ(got, doc->Root(), c.expr) : FilterJQ(got, input, c.expr);
      EXPECT_EQ(got.str(), want.out);
      switch (c.ends) {
        case Ends::Ok:
          EXPECT_EQ(want.status, 0);
          EXPECT_FALSE(err) << err.message();
          break;
        case Ends::Error:
        case Ends::Halt:
          EXPECT_EQ(want.status,
                    c.ends == Ends::Halt && std::string(c.expr).find("(2)") != std::string::npos ? 2 : 5);
          EXPECT_EQ(err.message(), "jq error: " + jqCause(c.ends, want.err));
          EXPECT_EQ(err.cause().message(), jqCause(c.ends, want.err));
          break;
        case Ends::Invalid:
          EXPECT_EQ(want.status, 3);
          EXPECT_EQ(err.message(), "invalid jq expression: " + jqCause(c.ends, want.err));
          EXPECT_EQ(got.str(), "");
          break;
      }
    }
  }
}

TEST(FilterJQ, WritesEachResultAsItsOwnDocument) {
  base::StringWriter w;
  ASSERT_FALSE(FilterJQ(w, Json::parse(kRecords), ".[] | .name"));
  EXPECT_EQ(w.str(), "\"张三\"\n\"李四 <&>\"\n\"Ünïcödé\"\n");

  base::StringWriter obj;
  ASSERT_FALSE(FilterJQ(obj, Json::parse(kRecords), ".[2] | {id, tags}"));
  EXPECT_EQ(obj.str(), "{\n  \"id\": 1234567,\n  \"tags\": null\n}\n");

  base::StringWriter none;
  ASSERT_FALSE(FilterJQ(none, Json::parse(kRecords), "empty"));
  EXPECT_EQ(none.str(), "");
}

TEST(FilterJQ, TheEnvironmentIsHiddenOnlyWhenAsked) {
  testsupport::EnvGuard secret("PLOVEX_JQ_TEST_SECRET", "s3cret");
  struct Case {
    const char* expression;
    JqEnv env;
    std::string want;
  };
  const Case cases[] = {
      {"env.PLOVEX_JQ_TEST_SECRET", JqEnv{}, "\"s3cret\"\n"},
      {"$ENV.PLOVEX_JQ_TEST_SECRET", JqEnv{}, "\"s3cret\"\n"},
      {"env", JqEnv{.Relayed = true}, "{}\n"},
      {"$ENV", JqEnv{.Relayed = true}, "{}\n"},
      {"[env.PLOVEX_JQ_TEST_SECRET, $ENV.HOME]", JqEnv{.Relayed = true}, "[\n  null,\n  null\n]\n"},
  };
  for (const Case& c : cases) {
    base::StringWriter w;
    base::Error err = FilterJQ(w, Json::object(), c.expression, c.env);
    EXPECT_FALSE(err) << c.expression << ": " << err.message();
    EXPECT_EQ(w.str(), c.want) << c.expression;
  }
}

TEST(FilterJQ, ErrorRaisedBeforeAnyResultWritesNothing) {
  base::StringWriter w;
  base::Error err = FilterJQ(w, Json::parse(kRecords), "error(\"boom\")");
  EXPECT_EQ(err.message(), "jq error: boom");
  EXPECT_EQ(w.str(), "");
}

// Everything written to this process's standard error (fd 2) while alive.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { Take(); }
  std::string Take() {
    if (file_ == nullptr) return text_;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::rewind(file_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text_.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// libjq 1.6 trips assertions or loops on some inputs; none of that may take
// the program down, and the C library's assertion text stays off the user's
// error stream: the error says what failed instead.
TEST(FilterJQ, EngineFaultsBecomeErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"[1,2,3] | .[nan:]", ""},
      {"1e300 | todate", ""},
      {".[0].id, ([1,2,3] | .[nan:])", "1001\n"},  // results before the failure stay written
  };
  for (const auto& [expr, out] : cases) {
    base::StringWriter w;
    StderrCapture captured;
    base::Error err = FilterJQ(w, Json::parse(kRecords), expr);
    EXPECT_EQ(w.str(), out) << expr;
    EXPECT_EQ(captured.Take(), "") << expr;
    EXPECT_TRUE(err.message().starts_with("jq error: the jq engine failed an internal check in ")) << expr << ": "
                                                                                                  << err.message();
    EXPECT_EQ(err.message().find("Assertion"), std::string::npos) << err.message();
  }
  base::StringWriter w;
  base::Error err = FilterJQ(w, Json::array(), "import \"a\" as a; .");
  EXPECT_TRUE(err.message().starts_with("invalid jq expression: ")) << err.message();
  EXPECT_EQ(w.str(), "");
}

// The engine's own text parser and printer stop at 256 levels; a payload we
// accept may nest up to kMaxJsonDepth and must come through whole.
TEST(FilterJQ, DeeplyNestedValuesComeThroughWhole) {
  auto nested = [](int depth) {
    Json v = Json::object({{"leaf", 7}});
    for (int i = 1; i < depth; ++i) v = i % 2 ? Json::array({std::move(v)}) : Json::object({{"k", std::move(v)}});
    return v;
  };
  for (int depth : {257, 300, base::kMaxJsonDepth}) {
    SCOPED_TRACE(depth);
    const Json v = nested(depth);
    StderrCapture captured;
    base::StringWriter all;
    ASSERT_FALSE(FilterJQ(all, v, "."));
    EXPECT_EQ(all.str(), EncodeJSON(v));
    base::StringWriter leaf;
    ASSERT_FALSE(FilterJQ(leaf, v, "([.. | .leaf? // empty] | first), ([..] | length)"));
    EXPECT_EQ(leaf.str(), "7\n" + std::to_string(depth + 1) + "\n");
    EXPECT_EQ(captured.Take(), "");
  }

  base::StringWriter w;
  EXPECT_EQ(FilterJQ(w, nested(base::kMaxJsonDepth + 1), ".").message(), "jq error: input nested deeper than 10000 levels");
  EXPECT_EQ(FilterJQ(w, Json(0), "1, reduce range(10001) as $i (0; [.])").message(),
            "jq error: result nested deeper than 10000 levels");
  EXPECT_EQ(w.str(), "1\n");
}

// An expression that grows without end stops at the memory cap with a plain
// error instead of taking the machine's memory.
TEST(FilterJQ, RunawayMemoryEndsInAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space is not capped under AddressSanitizer";
#endif
  StderrCapture captured;
  base::StringWriter small;
  base::Error err = FilterJQWithMemoryLimit(small, Json(1), "1, (def f: 1 + f; f)", std::uint64_t{256} << 20);
  EXPECT_EQ(err.message(), "jq error: cannot allocate memory");
  EXPECT_EQ(small.str(), "1\n");  // results before the failure stay written
  // The build's cap is the one FilterJQ uses.
  base::StringWriter w;
  EXPECT_EQ(FilterJQ(w, Json(1), "1, (def f: 1 + f; f)").message(), "jq error: cannot allocate memory");
  EXPECT_EQ(w.str(), "1\n");
  EXPECT_EQ(captured.Take(), "");
}

// libjq 1.6 treats error(null) like empty; it must fail like any other error.
TEST(FilterJQ, ErrorWithNullFails) {
  const std::pair<const char*, const char*> failing[] = {
      {"error(null)", "jq error: null (null)"},
      {"null | error", "jq error: null (null)"},
      {".[0].id, error(.[0].missing)", "jq error: null (null)"},
      {"error(false)", "jq error: false"},
  };
  for (const auto& [expr, want] : failing) {
    base::StringWriter w;
    EXPECT_EQ(FilterJQ(w, Json::parse(kRecords), expr).message(), want) << expr;
  }
  base::StringWriter caught;
  ASSERT_FALSE(FilterJQ(caught, Json(1), "try error(null) catch \"caught\", (def error: 5; error)"));
  EXPECT_EQ(caught.str(), "\"caught\"\n5\n");
}

// `debug` and `stderr` still reach the error stream.
TEST(FilterJQ, DebugAndStderrOutputPassOn) {
  base::StringWriter w;
  StderrCapture captured;
  ASSERT_FALSE(FilterJQ(w, Json::parse(R"({"a":[1]})"), ".a | debug | (\"note\" | stderr | empty), length"));
  EXPECT_EQ(w.str(), "1\n");
  EXPECT_EQ(captured.Take(), "[\"DEBUG:\",[1]]\n\"note\"");
}

TEST(FilterJQ, StopsTheEngineWhenTheWriterFails) {
  struct Failing : base::Writer {
    base::Error Write(std::string_view) override { return base::Error::New("closed"); }
  } w;
  // An endless stream of results must not keep the call busy.
  EXPECT_EQ(FilterJQ(w, Json(1), "repeat(.)").message(), "closed");
}

TEST(FilterJQ, HaltWithoutErrorSucceeds) {
  base::StringWriter w;
  EXPECT_FALSE(FilterJQ(w, Json(1), "., halt, 2"));
  EXPECT_EQ(w.str(), "1\n");
}

TEST(FilterJQ, IntegersStayIntegers) {
  base::StringWriter w;
  ASSERT_FALSE(FilterJQ(w, Json::parse(R"({"id":1234567,"big":100000000000000000,"f":0.5})"), ".id, .big, .f"));
  EXPECT_EQ(w.str(), "1234567\n100000000000000000\n0.5\n");
}

// A relayed run's filter is someone else's: it reaches no file of the
// terminal and learns nothing of the host through the engine's builtins.
TEST(FilterJQ, ARelayedFilterReachesNoFileOfTheTerminal) {
  char tmpl[] = "/tmp/plovex-jq-planted-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  std::ofstream(dir / "creds.json") << R"({"token":"s3cret"})";
  const std::string importIt = R"(import "creds" as $c {search: ")" + dir.string() + R"("}; $c)";

  base::StringWriter local;
  EXPECT_FALSE(FilterJQ(local, Json(nullptr), importIt));  // the user's own filter on their own files
  EXPECT_NE(local.str().find("s3cret"), std::string::npos);

  const JqEnv relayed{.Relayed = true};
  struct Case {
    std::string expression, err;
  } refused[] = {
      {importIt, "invalid jq expression: import cannot be used in a relayed run: the filter may not read files on "
                 "the terminal"},
      {R"(include "creds" {search: ")" + dir.string() + R"("}; .)",
       "invalid jq expression: include cannot be used in a relayed run: the filter may not read files on the terminal"},
  };
  for (const Case& c : refused) {
    base::StringWriter w;
    EXPECT_EQ(FilterJQ(w, Json(nullptr), c.expression, relayed).message(), c.err);
    EXPECT_EQ(w.str(), "");
  }

  // What else could name or read the host: nothing of it comes back.
  base::StringWriter w;
  base::Error err = FilterJQ(w, Json(nullptr),
                             R"([get_search_list, get_jq_origin, get_prog_origin, input_filename, $__loc__, env,)"
                             R"( ("/)" + (dir / "creds").string().substr(1) + R"(" | try modulemeta catch "none")])",
                             relayed);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(w.str(), "[\n  [],\n  null,\n  {\n    \"file\": \"<top-level>\",\n    \"line\": 1\n  },\n  {},\n  \"none\"\n]\n");
  fs::remove_all(dir);
}

TEST(FilterJQ, ARelayedFilterIsStoppedAtItsTimeAndMemoryLimits) {
  auto clock = std::make_shared<base::FakeClock>();
  base::Error err;
  base::StringWriter w;
  std::thread run([&] { err = FilterJQ(w, Json(1), "last(range(1e15))", {.Relayed = true, .Clock = clock}); });
  ASSERT_TRUE(clock->WaitForPending(1));
  clock->Advance(kRelayedJqTimeLimit);
  run.join();
  EXPECT_EQ(err.message(), "jq error: the filter ran longer than 10s and was stopped");

  // The limit runs on the real clock when the run gives none.
  base::StringWriter real;
  EXPECT_EQ(FilterJQ(real, Json(1), "last(range(1e15))", {.Relayed = true, .TimeLimit = std::chrono::milliseconds(300)})
                .message(),
            "jq error: the filter ran longer than 300ms and was stopped");

#if !defined(__SANITIZE_ADDRESS__)
  // Memory: the relayed cap (smaller than a local run's) ends a string that
  // doubles without end, however long the time limit.
  base::StringWriter big;
  EXPECT_EQ(FilterJQ(big, Json(1), R"(reduce range(40) as $i ("x"; . + .) | length)",
                     {.Relayed = true, .TimeLimit = std::chrono::minutes(10)})
                .message(),
            "jq error: cannot allocate memory");
#endif
}

}  // namespace
}  // namespace output

// The program against hostile or broken input: oversized and booby-trapped
// replies, injected request lines and headers, passwords in addresses,
// closed standard streams, out-of-range flags and files that are not files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "e2e/harness.h"
#include "fakes/platform_fake.h"
#include "support/profile.h"

namespace e2e {
namespace {

using base::Json;

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.StartError());
    testsupport::WriteProfile(dir.Path(), {.ServerUrl = server.BaseURL()});
  }
  RunResult run(std::vector<std::string> args, std::string testEnv = "") {
    RunOptions o;
    o.ConfigDir = dir.Path();
    if (!testEnv.empty()) o.Env["PLOVEX_CLI_TEST_ENV"] = testEnv;
    return RunCli(args, o);
  }
  std::vector<Json> records(int n) {
    std::vector<Json> out;
    for (int i = 1; i <= n; ++i) out.push_back(Json{{"id", i}});
    return out;
  }
  fakes::PlatformServer server;
  TempDir dir;
};

TEST_F(HostileInput, ReplyBodyPastTheLimitIsATransportError) {
  server.Respond(fakes::APIPath("/big"), fakes::Success(Json{{"blob", std::string(3000, 'x')}}));
  auto r = run({"api", "/big"}, R"({"maxResponseBytes": 2000})");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr, "Error: http request failed: Post \"" + server.BaseURL() +
                          "/openapi-router/big\": response body exceeds the limit of 2000 bytes\n");
  // Under the limit the same reply is fine.
  EXPECT_EQ(run({"api", "/big"}, R"({"maxResponseBytes": 5000})").ExitCode, 0);
}

TEST_F(HostileInput, InjectedRequestLineOrHeaderIsRefusedBeforeSending) {
  auto r = run({"api", "GET /evil HTTP/1.1\r\nX-Injected: 1\r\nY:", "/x"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: create request: invalid method \"GET /EVIL HTTP/1.1\\r\\nX-INJECTED: 1\\r\\nY:\"\n");

  testsupport::WriteProfile(dir.Path(), {.ServerUrl = server.BaseURL(), .APIKey = "k3y\r\nX-Injected: 1"});
  r = run({"api", "/x"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: create request: invalid header field value for \"Authorization\"\n");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HostileInput, PasswordInAConfiguredAddressIsNotShown) {
  testsupport::WriteProfile(dir.Path(), {.ServerUrl = "http://user:pa55word@127.0.0.1:1"});
  auto r = run({"api", "/x"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: http request failed: Post \"http://user:xxxxx@127.0.0.1:1/openapi-router/x\": "
                      "dial tcp 127.0.0.1:1: connect: connection refused\n");
}

TEST_F(HostileInput, ClosedStandardOutputFailsTheWrite) {
  server.Respond(fakes::APIPath("/x"), fakes::Success(Json{{"a", 1}}));
  RunOptions o;
  o.Env["PLOVEX_CLI_CONFIG_DIR"] = dir.Path();
  o.Env["PLOVEX_CLI_NO_UPDATE_CHECK"] = "1";
  for (const char* args : {"api /x", "api /x --dry-run"}) {
    auto r = RunProgram({"sh", "-c", std::string("exec \"$0\" ") + args + " >&-", BinaryPath()}, o);
    EXPECT_EQ(r.ExitCode, 1) << args;
    EXPECT_EQ(r.Stderr, "Error: write: Bad file descriptor\n") << args;
  }
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HostileInput, IntegerFlagsAreTakenWhole) {
  server.ServeList(fakes::APIPath("/list"), records(45));
  // 2^32 + 1 pages is not one page.
  auto r = run({"api", "/list", "--page-all", "--page-delay", "0", "--page-limit", "4294967297"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(server.Requests().size(), 3u);

  server.Clear();
  r = run({"api", "/list", "--page-all", "--page-delay", "0", "--page-limit", "1", "--page-size", "-4294967295"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].json["limit"], -4294967295LL);

  // The longest delay waits (it used to overflow into no wait at all).
  server.Clear();
  RunOptions o;
  o.ConfigDir = dir.Path();
  o.Timeout = std::chrono::milliseconds(1500);
  r = RunCli({"api", "/list", "--page-all", "--page-delay", "9223372036854775807"}, o);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HostileInput, PlainErrorQuotesABodyShortAndDefused) {
  const std::string escapes = "\x1b]0;owned\x07\x1b[2J";
  const std::string body = escapes + std::string(200'000, 'z');
  server.Respond(fakes::APIPath("/x"), fakes::Raw(502, body, "text/plain"));
  auto r = run({"api", "/x"});
  EXPECT_EQ(r.ExitCode, 1);
  // The start of the body, its escape sequences defused, then its length.
  const std::string want = "Error: HTTP 502: \\x1b]0;owned\\x07\\x1b[2J" + std::string(256 - escapes.size(), 'z') +
                           "… (" + std::to_string(body.size()) + " bytes)\n";
  EXPECT_EQ(r.Stderr.size(), want.size());
  EXPECT_TRUE(r.Stderr == want) << r.Stderr.substr(0, 80) << " ... " << r.Stderr.substr(r.Stderr.size() - 40);
}

TEST_F(HostileInput, ConfigurationThatIsNotAFileIsRefusedAtOnce) {
  const std::string path = dir.Join("config.json");
  for (const char* kind : {"device", "fifo"}) {
    std::filesystem::remove(path);
    if (std::string(kind) == "device") {
      std::filesystem::create_symlink("/dev/zero", path);
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    RunOptions o;
    o.ConfigDir = dir.Path();
    o.Timeout = std::chrono::seconds(10);
    auto r = RunCli({"api", "/x"}, o);
    EXPECT_EQ(r.ExitCode, 1) << kind;
    EXPECT_EQ(r.Stderr, "Error: 读取配置文件失败: open " + path + ": not a regular file\n") << kind;
  }
}

TEST_F(HostileInput, RunningOutOfMemoryIsAnErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#endif
  // A 60 MB configuration (within the read cap) in a 180 MB address space.
  {
    std::ofstream out(dir.Join("config.json"));
    out << R"({"currentProfile":"default","pad":")" << std::string(60'000'000, 'x') << R"(","profiles":)"
        << R"({"default":{"apiKey":"k","companyId":"1","isBoss":true,"serverUrl":"http://127.0.0.1:1"}}})";
  }
  RunOptions o;
  o.Env["PLOVEX_CLI_CONFIG_DIR"] = dir.Path();
  o.Env["PLOVEX_CLI_NO_UPDATE_CHECK"] = "1";
  auto r = RunProgram({"sh", "-c", "ulimit -v 180000 && exec \"$0\" api /x --dry-run", BinaryPath()}, o);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stdout, "");
  EXPECT_TRUE(r.Stderr.starts_with("Error: ") && r.Stderr.find("cannot allocate memory") != std::string::npos)
      << r.Stderr;
}

}  // namespace
}  // namespace e2e

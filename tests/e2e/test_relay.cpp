// Browser commands run on a remote terminal through the relay fake, as a
// user would type them: the request, the streamed output, the exit status,
// the remembered terminal, transport security and broken streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "e2e/harness.h"
#include "fakes/bridge_fake.h"
#include "fakes/relay_fake.h"
#include "internal/json/json.h"

namespace e2e {
namespace {

using base::Json;
using Args = std::vector<std::string>;

// Runs commands against a relay fake that replies with scripted stream pieces, and checks what
// reaches the caller's streams and exit status. The fixture writes the relay address into a
// profile in config.json; that file also carries the remembered terminal from one run to the next.
// A test sets the responder before a run that should reach the relay, then reads the recorded
// requests. The bridge fake takes the commands that run locally, so its own records tell where a
// command ran. This helper builds the expected error text; its ordered JSON keeps "ok" ahead of
// "error", which matters because stderr is compared byte for byte.
std::string relayErrorEnvelope(const std::string& type, const std::string& message) {
  return base::MarshalJson(base::OrderedJson{{"ok", false}, {"error", {{"type", type}, {"message", message}}}}) + "\n";
}

class RelayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_ = std::make_unique<fakes::RelayServer>();
    ASSERT_FALSE(relay_->Start());
    ASSERT_FALSE(bridge_.StartError());
    // Written after Start, since the profile needs the address the running relay listens on.
    writeProfile(relay_->BaseURL(), "");
  }

  // Replaces the whole file, so a terminal remembered by an earlier run is forgotten unless it is
  // passed in again. An empty argument leaves its key out instead of storing an empty string.
  void writeProfile(const std::string& relayUrl, const std::string& defaultTerminal) {
    base::OrderedJson profile = {{"apiKey", "test-key"}, {"companyId", "10001"}, {"userId", "30001"},
                                 {"isBoss", true},       {"serverUrl", "http://127.0.0.1:1"}};
    if (!relayUrl.empty()) profile["relayUrl"] = relayUrl;
    if (!defaultTerminal.empty()) profile["defaultTerminal"] = defaultTerminal;
    base::OrderedJson cfg = {{"currentProfile", "default"}, {"profiles", {{"default", profile}}}};
    std::ofstream(dir_.Join("config.json")) << base::MarshalJson(cfg);
  }
  // Reads the file anew on each call, so it shows what the last run saved.
  Json profile() const {
    std::ifstream in(dir_.Join("config.json"));
    return Json::parse(in)["profiles"]["default"];
  }

  // The test settings are stored after env is moved in, so an entry of that name in env is
  // overwritten. They hold no relay address; that comes from the profile.
  RunResult run(const Args& args, std::map<std::string, std::optional<std::string>> env = {}, int timeScale = 1) {
    RunOptions o;
    o.ConfigDir = dir_.Path();
    o.Env = std::move(env);
    o.Env["PLOVEX_CLI_TEST_ENV"] =
        base::MarshalJson(Json{{"bridgeURL", bridge_.BaseURL()}, {"timeScale", timeScale}});
    return RunCli(args, o);
  }
  // The argv of every relay request so far.
  std::vector<Args> relayed() const {
    std::vector<Args> out;
    // A request whose body did not parse still takes its place in the list, so the count and order
    // stay true and the comparison shows it.
    for (const auto& r : relay_->Requests()) out.push_back(r.parsed ? r.parsed->Argv : Args{"<bad body>"});
    return out;
  }

  TempDir dir_;
  std::unique_ptr<fakes::RelayServer> relay_;
  fakes::BridgeServer bridge_;
};

TEST_F(RelayE2E, RunsRemotelyAndRemembersTheTerminal) {
  relay_->SetResponder([](const fakes::RelayRequest& r) {
    // Echoing the machine code lets stdout show which terminal was addressed.
    return fakes::RelayRun({{"stdout", "remote " + r.parsed->MachineCode + "\n"}, {"stderr", "note\n"}}, 0);
  });
  auto r = run({"page", "list", "--store-id", "S1", "--terminal", "T1"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "remote T1\n");
  EXPECT_EQ(r.Stderr, "note\n");
  EXPECT_TRUE(bridge_.Requests().empty());  // nothing ran here
  EXPECT_EQ(profile()["defaultTerminal"], "T1");
  EXPECT_FALSE(profile().contains("openPlatformUrl"));  // defaults filled in on load stay out of the file

  // A bare --terminal (and -T) uses the remembered terminal; flags keep the user's order.
  r = run({"page", "visit", "--url", "https://a.example", "--store-id", "S1", "--terminal"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "remote T1\n");
  // The flag may stand between the group and its subcommand, and an explicit value replaces the
  // remembered T1.
  r = run({"store", "-T", "T9", "list"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "remote T9\n");
  // The terminal flag and its value are cut from what is sent; the other words arrive as typed,
  // here with --url still ahead of --store-id.
  EXPECT_EQ(relayed(), (std::vector<Args>{{"page", "list", "--store-id", "S1"},
                                          {"page", "visit", "--url", "https://a.example", "--store-id", "S1"},
                                          {"store", "list"}}));
  EXPECT_EQ(profile()["defaultTerminal"], "T9");
  for (const auto& req : relay_->Requests()) EXPECT_EQ(req.authorization, "Bearer test-key");
}

TEST_F(RelayE2E, KevraCommandsRelayToo) {
  // T2 is stored beforehand so that the bare --terminal in the first run has a terminal to resolve
  // to.
  writeProfile(relay_->BaseURL(), "T2");
  relay_->SetResponder([](const fakes::RelayRequest&) { return fakes::RelayRun({{"stdout", "logs\n"}}, 0); });
  auto r = run({"kevra", "logs", "--terminal"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "logs\n");
  r = run({"kevra", "--terminal=T2", "invoke", "list_stores", "--args", R"({"a":1})"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(relayed(), (std::vector<Args>{{"kevra", "logs"}, {"kevra", "invoke", "list_stores", "--args", R"({"a":1})"}}));
  // Stops the test before the index below if a request is missing.
  ASSERT_EQ(relay_->Requests().size(), 2u);
  EXPECT_EQ(relay_->Requests()[0].parsed->MachineCode, "T2");
  EXPECT_TRUE(bridge_.Requests().empty());
}

TEST_F(RelayE2E, RemoteExitStatusAndStreamsArePassedThrough) {
  relay_->SetResponder([](const fakes::RelayRequest&) {
    return fakes::RelayRun({{"stdout", "partial\n"}, {"stderr", "✗ failed\n"}}, 3);
  });
  auto r = run({"utility", "--terminal", "T1", "debug-compare"});
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Stdout, "partial\n");
  // The remote stderr comes first, then the local error envelope: the caller sees both.
  EXPECT_EQ(r.Stderr, "✗ failed\n" + relayErrorEnvelope("relay", "远端命令退出码 3"));

  // A remote child ended by a signal reports -1: the shell shows 255 here too.
  relay_->SetResponder([](const fakes::RelayRequest&) { return fakes::RelayRun({}, -1); });
  r = run({"utility", "--terminal", "T1", "debug-compare"});
  // An exit status keeps only its low eight bits, and -1 & 0xFF is 255. The message still names
  // the remote's own -1.
  EXPECT_EQ(r.ExitCode, 255);
  EXPECT_EQ(r.Stderr, relayErrorEnvelope("relay", "远端命令退出码 -1"));
}

TEST_F(RelayE2E, RefusalsBeforeAnyTraffic) {
  // SetUp stored no default terminal, so the bare flag has nothing to fall back on.
  auto r = run({"page", "list", "--store-id", "S1", "--terminal"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Stderr, relayErrorEnvelope("validation", "--terminal 未指定识别码，且 config 未记住默认终端"));

  writeProfile("http://relay host", "");
  r = run({"page", "list", "--store-id", "S1", "--terminal", "T1"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Stderr, relayErrorEnvelope("validation", "Relay URL 无效: parse \"http://relay host\": invalid character \" \" "
                                                  "in host name"));
  writeProfile("ftp://relay", "");
  r = run({"page", "list", "--store-id", "S1", "--terminal", "T1"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Stderr, relayErrorEnvelope("validation", "Relay URL scheme 不支持 \"ftp\"（需要 http:// 或 https://）"));

  writeProfile(relay_->BaseURL(), "");
  // The same http address is accepted in other tests, so this refusal comes from the variable
  // alone.
  r = run({"page", "list", "--store-id", "S1", "--terminal", "T1"}, {{"TLS_REQUIRED", "yes"}});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Stderr, relayErrorEnvelope("tls_required", "Relay URL 必须为 https://（已设置 TLS_REQUIRED）"));
  // The file exists but holds JSON, which leads to the parse error and not to a failure to open
  // it. The check applies even though this relay is on plain http.
  r = run({"page", "list", "--store-id", "S1", "--terminal", "T1"}, {{"TLS_CA_FILE", dir_.Join("config.json")}});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Stderr, relayErrorEnvelope("tls_ca", "无法解析 TLS_CA_FILE \"" + dir_.Join("config.json") + "\"（需要 PEM 证书）"));
  // Covers all five runs above: each one ended before a request was sent.
  EXPECT_TRUE(relay_->Requests().empty());
}

TEST_F(RelayE2E, RelayOffRunsLocally) {
  bridge_.RespondTool("list_stores", fakes::BridgeOK(Json::array()));
  // The value is matched without regard to case or surrounding spaces, and it wins over an
  // explicit --terminal.
  auto r = run({"kevra", "invoke", "list_stores", "--terminal", "T1"}, {{"PLOVEX_RELAY", " Off "}});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "{\n  \"ok\": true,\n  \"data\": []\n}\n");
  EXPECT_TRUE(relay_->Requests().empty());
  EXPECT_EQ(bridge_.Invocations().size(), 1u);
}

TEST_F(RelayE2E, BrokenStreams) {
  struct Case {
    std::string name;
    fakes::RelayReply reply;
    int code;
    // Output that arrived before the break must still be printed, so each case names both the
    // partial stdout and the error.
    std::string stdoutText, envelope;
  };
  fakes::RelayReply gap = fakes::RelayRun({{"stdout", "a\n"}, {"stdout", "b\n"}}, 0);
  // The pieces are a (seq 0), b (seq 1) and the final chunk (seq 2). Dropping b makes the reader
  // expect 1 and receive 2.
  gap.pieces.erase(gap.pieces.begin() + 1);
  fakes::RelayReply noFinal = fakes::RelayRun({{"stdout", "a\n"}}, 0);
  noFinal.pieces.pop_back();
  fakes::RelayReply tooLong = fakes::RelayRun({}, 0);
  // The prefix "data: " takes 6 bytes, so the line is 10485761 bytes before its newline, one more
  // than 10 MiB.
  tooLong.pieces.insert(tooLong.pieces.begin(), "data: " + std::string(10 * 1024 * 1024 + 1 - 6, 'x') + "\n");
  fakes::RelayReply badJson = fakes::RelayRun({}, 0);
  badJson.pieces.insert(badJson.pieces.begin(), "data: {\"seq\":\"zero\"}\n\n");
  fakes::RelayReply unknown = fakes::RelayRun({{"progress", "50%"}}, 0);
  fakes::RelayReply stalled = fakes::RelayRun({{"stdout", "a\n"}}, 0);
  stalled.pieces.pop_back();
  // With no final chunk and the connection left open, neither the stream's content nor its end can
  // stop the reader; only the time limit does.
  stalled.hang = true;
  // Status 5 marks a stream that breaks the chunk rules, 4 a network failure or offline terminal,
  // 3 a refused key and 2 a rejected request. A 401 is reported as "auth" whatever type its body
  // names, and an empty body gets a message made from the HTTP status.
  const Case cases[] = {
      {"seq gap", gap, 5, "a\n", relayErrorEnvelope("relay", "SSE 分块 seq 不连续：期望 1，收到 2（流不完整）")},
      {"no final", noFinal, 5, "a\n", relayErrorEnvelope("relay", "SSE 流在无 final 分块时结束（流不完整）")},
      {"too long", tooLong, 4, "", relayErrorEnvelope("network", "读取 SSE 失败: token too long")},
      {"bad chunk", badJson, 5, "",
       relayErrorEnvelope("relay", "无效的 SSE 分块: json: cannot unmarshal string into field Chunk.seq of type int64")},
      {"unknown type", unknown, 5, "", relayErrorEnvelope("relay", "未知分块类型 \"progress\"")},
      {"401", fakes::RelayError(401, R"({"error":{"type":"relay","message":"x"}})"), 3, "", relayErrorEnvelope("auth", "x")},
      {"400 empty", fakes::RelayError(400, ""), 2, "", relayErrorEnvelope("relay", "Relay 返回 HTTP 400")},
      {"503", fakes::RelayError(503, R"({"error":{"type":"offline","message":"终端离线"}})"), 4, "",
       relayErrorEnvelope("offline", "终端离线")},
  };
  for (const Case& c : cases) {
    // Capturing c by reference holds because run returns before c goes away, and the responder is
    // replaced before the next run.
    relay_->SetResponder([&](const fakes::RelayRequest&) { return c.reply; });
    auto r = run({"page", "list", "--store-id", "S1", "--terminal", "T1"});
    EXPECT_EQ(r.ExitCode, c.code) << c.name << "\n" << r.Stderr;
    EXPECT_EQ(r.Stdout, c.stdoutText) << c.name;
    EXPECT_EQ(r.Stderr, c.envelope) << c.name;
  }
  // The 60 s limit (600 ms at this clock's pace) ends a stalled stream.
  relay_->SetResponder([&](const fakes::RelayRequest&) { return stalled; });
  auto r = run({"page", "list", "--store-id", "S1", "--terminal", "T1"}, {}, 100);
  EXPECT_EQ(r.ExitCode, 4) << r.Stderr;
  EXPECT_EQ(r.Stdout, "a\n");
  EXPECT_NE(r.Stderr.find("读取 SSE 失败: "), std::string::npos) << r.Stderr;
}

TEST_F(RelayE2E, FlagsBeforeTheCommandNameAreTheCommandsOwn) {
  relay_->SetResponder([](const fakes::RelayRequest&) { return fakes::RelayRun({{"stdout", "\"remote\"\n"}}, 0); });
  auto r = run({"--jq", ".data", "store", "list", "--terminal", "T6"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  // The remote output is printed as it came: the filter travels with the command and is not
  // applied a second time here.
  EXPECT_EQ(r.Stdout, "\"remote\"\n");
  r = run({"--all", "-q", ".[0]", "store", "--keyword", "k", "list", "-T", "T6"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  // Rebuilt from the parsed command: its names, then the flags set, by name.
  EXPECT_EQ(relayed(), (std::vector<Args>{{"store", "list", "--jq", ".data"},
                                          {"store", "list", "--all", "--jq", ".[0]", "--keyword", "k"}}));
  EXPECT_EQ(relay_->Requests()[0].parsed->MachineCode, "T6");

  // Run here, the same.
  bridge_.RespondTool("list_stores", fakes::BridgeOK(Json::array({{{"storeId", "s1"}}, {{"storeId", "s2"}}})));
  // The filter sees the data array itself, without the ok/data envelope, so index 1 picks s2.
  r = run({"--jq", ".[1].storeId", "store", "list"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "\"s2\"\n");
  r = run({"--profile", "nope", "config", "remove", "--yes"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: profile \"nope\" not found\n");
  // A flag no command has is still refused by name.
  r = run({"--nope", "x", "store", "list"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Stderr, "Error: unknown flag: --nope\n\n运行 'plovex-cli store list --help' 查看可用的命令和参数\n");
  // Still the two relayed runs from the start: none of the later ones reached the relay.
  EXPECT_EQ(relay_->Requests().size(), 2u);
}

TEST_F(RelayE2E, TheFiveGroupsOfferTerminal) {
  for (const char* group : {"kevra", "store", "page", "automation", "utility"}) {
    auto r = run({group, "--help"});
    EXPECT_EQ(r.ExitCode, 0) << group;
    EXPECT_NE(r.Stdout.find("--terminal"), std::string::npos) << group << "\n" << r.Stdout;
    EXPECT_NE(r.Stdout.find("在指定终端识别码上远程执行（省略值则使用 config 记住的终端）"), std::string::npos) << group;
  }
  // The counterexample: a group outside the five must not offer the flag.
  auto r = run({"staff", "--help"});
  EXPECT_EQ(r.Stdout.find("--terminal"), std::string::npos);
}

// A relay on HTTPS whose certificate comes from a private authority made here.
TEST(RelayTlsE2E, TrustedThroughTheCAFileOnly) {
  TempDir dir;
  // The steps are chained with &&, so one failure fails the whole command. Signing a request drops
  // its extensions by default; -copy_extensions keeps the IP address entry, without which the
  // certificate would not match 127.0.0.1.
  const std::string cmd = "(cd " + dir.Path() +
                          " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1"
                          " -subj /CN=plovex-e2e-ca"
                          " && openssl req -new -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr"
                          " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                          " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                          " -copy_extensions copy -days 1 -out srv.pem) >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fakes::RelayServer relay(dir.Join("srv.pem"), dir.Join("srv.key"));
  relay.SetResponder([](const fakes::RelayRequest&) { return fakes::RelayRun({{"stdout", "over tls\n"}}, 0); });
  ASSERT_FALSE(relay.Start());
  base::OrderedJson profile = {{"apiKey", "k"}, {"relayUrl", relay.BaseURL()}};
  std::ofstream(dir.Join("config.json"))
      << base::MarshalJson(base::OrderedJson{{"currentProfile", "default"}, {"profiles", {{"default", profile}}}});

  RunOptions o;
  o.ConfigDir = dir.Path();
  // No CA file is set yet, so the chain ends in an authority this machine does not know and the
  // handshake must fail as a "tls" error.
  auto r = RunCli({"page", "list", "--store-id", "S1", "--terminal", "T1"}, o);
  EXPECT_EQ(r.ExitCode, 4);
  EXPECT_NE(r.Stderr.find("\"type\": \"tls\""), std::string::npos) << r.Stderr;
  EXPECT_NE(r.Stderr.find("连接 Relay 失败: "), std::string::npos) << r.Stderr;

  // The spaces around the path must be trimmed for the file to be found.
  o.Env["TLS_CA_FILE"] = " " + dir.Join("ca.pem") + " ";
  // An https relay satisfies the requirement that made the plain http one fail above.
  o.Env["TLS_REQUIRED"] = "1";
  r = RunCli({"page", "list", "--store-id", "S1", "--terminal", "T1"}, o);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "over tls\n");
}

}  // namespace
}  // namespace e2e

// One relay call against the loopback relay fake: the request, the streamed
// answer, error answers, transport failures and TLS.
#include "internal/relay/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fakes/relay_fake.h"
#include "fakes/tiny_http.h"
#include "internal/output/errors.h"
#include "support/temp_config.h"

namespace relay {
namespace {

using namespace std::chrono_literals;

// A flat copy of an error that tests can compare field by field. The default value, code 0 with
// empty texts, means success.
struct Failure {
  int code = 0;
  std::string type, message, hint;
};

Failure failureOf(const base::Error& e) {
  Failure f;
  if (!e) return f;
  const output::ExitError* x = output::AsExitError(e);
  // Code -1 marks an error that is not an ExitError, so it cannot be confused with a real exit
  // code in the tables.
  if (x == nullptr) return {-1, "", e.message(), ""};
  f.code = x->Code;
  if (x->Detail) {
    f.type = x->Detail->Type;
    f.message = x->Detail->Message;
    f.hint = x->Detail->Hint;
  }
  return f;
}

// Each test gets its own fake relay and its own writers. Clients made within one test share those
// writers, so output from several calls adds up in out_ and err_.
class RelayCall : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(server_.Start()); }

  // Returns a client that is ready to run against the fake; tests then overwrite single fields to
  // provoke a failure. The writers are shared pointers, so their text can still be read after a
  // temporary client is gone.
  Client client(std::shared_ptr<core::Env> env = nullptr) {
    Client c;
    c.RelayURL = server_.BaseURL();
    c.APIKey = "sk-test";
    c.Out = out_;
    c.ErrOut = err_;
    c.Env = env ? env : core::NewTestEnv();
    return c;
  }

  fakes::RelayServer server_;
  std::shared_ptr<base::StringWriter> out_ = std::make_shared<base::StringWriter>();
  std::shared_ptr<base::StringWriter> err_ = std::make_shared<base::StringWriter>();
};

TEST_F(RelayCall, PostsTheCommandAndStreamsItsOutput) {
  server_.SetResponder([](const fakes::RelayRequest&) {
    return fakes::RelayRun({{"stdout", "{\n"}, {"stderr", "⚠ slow\n"}, {"stdout", "}\n"}}, 0);
  });
  Client c = client();
  // Extra slashes at the end of the configured URL must not keep the request from reaching the
  // relay.
  c.RelayURL += "//";
  base::Error e = c.Execute(base::Context::Background(), "T1", {"page", "list", "--format", "json"});
  EXPECT_FALSE(e) << e.message();
  // Chunks are joined per stream with nothing added: the two stdout pieces form one text although
  // a stderr chunk came between them.
  EXPECT_EQ(out_->str(), "{\n}\n");
  EXPECT_EQ(err_->str(), "⚠ slow\n");

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].authorization, "Bearer sk-test");
  EXPECT_EQ(reqs[0].accept, "text/event-stream");
  EXPECT_EQ(reqs[0].contentType, "application/json");
  // The body is compared as text, so key order and the absence of spaces count as well.
  EXPECT_EQ(reqs[0].body, R"({"machine_code":"T1","argv":["page","list","--format","json"]})");
}

TEST_F(RelayCall, RemoteExitCodeBecomesTheResult) {
  server_.SetResponder([](const fakes::RelayRequest&) { return fakes::RelayRun({{"stderr", "boom\n"}}, 3); });
  // A nonzero remote exit code turns into an error even though the relay call itself worked, and
  // the remote stderr has been copied by then.
  Failure f = failureOf(client().Execute(base::Context::Background(), "T1", {"kevra", "tools"}));
  EXPECT_EQ(f.code, 3);
  EXPECT_EQ(f.type, "relay");
  EXPECT_EQ(f.message, "远端命令退出码 3");
  EXPECT_EQ(err_->str(), "boom\n");
}

// The first rows leave several settings empty at once, which fixes the order of the checks: a
// missing URL is reported before a missing key, and a missing key before a missing terminal or
// command.
TEST_F(RelayCall, PreconditionsComeBeforeAnyRequest) {
  struct Case {
    std::string url, key, terminal;
    std::vector<std::string> argv;
    Failure want;
  };
  const std::string url = server_.BaseURL();
  const Case cases[] = {
      {"", "", "", {}, {2, "validation", "未配置 Relay URL（relayUrl），无法使用 --terminal"}},
      {url, "", "", {}, {3, "auth", "apiKey 未配置，请先执行 plovex-cli config init"}},
      {url, "k", "", {"page"}, {2, "validation", "--terminal 需要终端识别码，或在 config 中记住默认终端"}},
      {url, "k", "T", {}, {2, "validation", "Instruction argv 不能为空"}},
      {url, "k", "T", {"config", "show"},
       {2, "validation", "Instruction 仅允许 Kevra 面子命令（kevra/store/page/automation/utility），收到 \"config\""}},
      {"ws://relay", "k", "T", {"page"}, {2, "validation", "Relay URL scheme 不支持 \"ws\"（需要 http:// 或 https://）"}},
      {"http://re lay", "k", "T", {"page"},
       {2, "validation", "Relay URL 无效: parse \"http://re lay\": invalid character \" \" in host name"}},
  };
  for (const Case& c : cases) {
    Client cl = client();
    cl.RelayURL = c.url;
    cl.APIKey = c.key;
    Failure f = failureOf(cl.Execute(base::Context::Background(), c.terminal, c.argv));
    EXPECT_EQ(f.code, c.want.code) << c.want.message;
    EXPECT_EQ(f.type, c.want.type) << c.want.message;
    EXPECT_EQ(f.message, c.want.message);
  }
  // The fake has no certificate here and so speaks plain HTTP, which must be refused with an error
  // type of its own once TLS is required.
  Client strict = client(core::NewTestEnv({{"TLS_REQUIRED", "1"}}));
  Failure f = failureOf(strict.Execute(base::Context::Background(), "T", {"page"}));
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.type, "tls_required");
  // This covers every call made above, so each refusal came before anything was sent.
  EXPECT_TRUE(server_.Requests().empty());
}

// A specific error type in the body outranks the HTTP status: 400 with type "auth" gives code 3,
// and 500 with "validation" gives 2. The general type "relay" does not, so 401 still becomes
// "auth". Without a usable type the status decides, as with 403, 500 and 502.
TEST_F(RelayCall, ErrorAnswers) {
  struct Case {
    int status;
    std::string body;
    Failure want;
  };
  // The message falls back in steps. It is the body's own message if there is one, else the body
  // with outer whitespace removed, else a text naming the HTTP status. JSON with an empty message
  // is therefore shown whole.
  const Case cases[] = {
      {401, R"({"error":{"type":"relay","message":"x"}})", {3, "auth", "x"}},
      {400, "", {2, "relay", "Relay 返回 HTTP 400"}},
      {400, R"({"ok":false,"error":{"type":"auth","message":"bad key"}})", {3, "auth", "bad key"}},
      {503, R"({"error":{"type":"offline","message":"terminal offline","hint":"启动 daemon"}})",
       {4, "offline", "terminal offline", "启动 daemon"}},
      {503, R"({"error":{"type":"rate_limited_terminal","message":"slow down"}})", {4, "rate_limited_terminal", "slow down"}},
      {404, R"({"error":{"type":"unbound","message":"未绑定","code":"E1"}})", {3, "unbound", "未绑定"}},
      {429, R"({"error":{"type":"rate_limited_apikey","message":"too many"}})", {5, "rate_limited_apikey", "too many"}},
      {403, "  forbidden by proxy \n", {3, "auth", "forbidden by proxy"}},
      {500, R"({"error":{"type":"validation","message":""}})",
       {2, "validation", R"({"error":{"type":"validation","message":""}})"}},
      {500, "<html>oops</html>", {5, "relay", "<html>oops</html>"}},
  };
  for (const Case& c : cases) {
    // The responder holds c by reference. That works because Execute returns within the same pass
    // of the loop, and the next pass installs a new responder.
    server_.SetResponder([&](const fakes::RelayRequest&) { return fakes::RelayError(c.status, c.body); });
    Failure f = failureOf(client().Execute(base::Context::Background(), "T1", {"page", "list"}));
    EXPECT_EQ(f.code, c.want.code) << c.status << " " << c.body;
    EXPECT_EQ(f.type, c.want.type) << c.status << " " << c.body;
    EXPECT_EQ(f.message, c.want.message) << c.status;
    EXPECT_EQ(f.hint, c.want.hint) << c.status;
  }
  // Only the first 4096 bytes of an error body are read.
  server_.SetResponder([](const fakes::RelayRequest&) {
    // Of the 5000 bytes sent, 4096 must come back as the message. The status 502 accounts for exit
    // code 4.
    return fakes::RelayError(502, std::string(5000, 'e'), "text/plain");
  });
  Failure f = failureOf(client().Execute(base::Context::Background(), "T1", {"page", "list"}));
  EXPECT_EQ(f.code, 4);
  EXPECT_EQ(f.message, std::string(4096, 'e'));
}

TEST_F(RelayCall, OutputArrivesWhileTheStreamIsStillOpen) {
  fakes::RelayReply reply = fakes::RelayRun({{"stdout", "first\n"}, {"stdout", "second\n"}}, 0);
  // The relay sends one piece and then waits for Release, so the first line can reach the writer
  // only if output is passed on before the stream ends.
  reply.holdAfter = 1;
  server_.SetResponder([&](const fakes::RelayRequest&) { return reply; });
  // The call's thread writes result and this thread reads it only after join, so the two never
  // touch it at the same time.
  base::Error result;
  std::thread call([&] { result = client().Execute(base::Context::Background(), "T1", {"page", "list"}); });
  // Waits at most 500 times 10 ms, about 5 s, so a client that buffers everything fails the next
  // check instead of hanging. That check must not be an ASSERT: returning early would destroy a
  // joinable thread and end the program.
  for (int i = 0; i < 500 && out_->str().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(out_->str(), "first\n");  // the rest is held back by the relay
  server_.Release();
  call.join();
  EXPECT_FALSE(result) << result.message();
  EXPECT_EQ(out_->str(), "first\nsecond\n");
}

TEST_F(RelayCall, TheDefaultLimitCoversTheWholeStream) {
  // 60 s on a clock running 100 times faster: the stalled stream is cut after 600 ms.
  auto env = core::NewTestEnv({}, base::NewScaledClock(100, {}));
  fakes::RelayReply reply = fakes::RelayRun({{"stdout", "partial\n"}}, 0);
  // Dropping the last piece takes away the end of the run, and hang keeps the connection open, so
  // nothing but the time limit can finish this call.
  reply.pieces.pop_back();
  reply.hang = true;
  server_.SetResponder([&](const fakes::RelayRequest&) { return reply; });
  Failure f = failureOf(client(env).Execute(base::Context::Background(), "T1", {"page", "list"}));
  EXPECT_EQ(f.code, 4);
  EXPECT_EQ(f.type, "network");
  // The stream had already begun, so the failure is reported as a read error and not as a
  // connection error. Output received before the cut stays written.
  EXPECT_TRUE(f.message.starts_with("读取 SSE 失败: ")) << f.message;
  EXPECT_EQ(out_->str(), "partial\n");
}

TEST_F(RelayCall, UnreachableRelayIsANetworkError) {
  Client c = client();
  // Nothing listens on a port that was just found free, so the connection is refused at once and
  // no timeout is involved.
  c.RelayURL = "http://127.0.0.1:" + std::to_string(fakes::FreePort());
  Failure f = failureOf(c.Execute(base::Context::Background(), "T1", {"page", "list"}));
  EXPECT_EQ(f.code, 4);
  EXPECT_EQ(f.type, "network");
  EXPECT_TRUE(f.message.starts_with("连接 Relay 失败: ")) << f.message;
  EXPECT_NE(f.message.find("connection refused"), std::string::npos) << f.message;
}

TEST(RelayDialErrors, CertificateFailuresAreTLS) {
  const std::pair<const char*, const char*> cases[] = {
      {"Post \"https://r\": SSL certificate problem: unable to get local issuer certificate", "tls"},
      {"x509: certificate signed by unknown authority", "tls"},
      {"dial tcp 127.0.0.1:1: connect: connection refused", "network"},
  };
  for (const auto& [text, type] : cases) {
    // The type follows from the error's text alone: certificate wording gives "tls", anything else
    // here gives "network". The exit code and the prefix are the same for both.
    Failure f = failureOf(mapDialError("连接 Relay 失败", base::Error::New(text)));
    EXPECT_EQ(f.code, 4);
    EXPECT_EQ(f.type, type);
    EXPECT_EQ(f.message, std::string("连接 Relay 失败: ") + text);
  }
}

// A relay on HTTPS with a certificate from a private authority made here.
class RelayTls : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cmd = "(cd " + dir_.Path() +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1"
                            " -subj /CN=plovex-relay-ca"
                            " && openssl req -new -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr"
                            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                            " -copy_extensions copy -days 1 -out srv.pem) >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The server needs both files, so it is created here, after openssl has run, and not as a
    // plain member.
    server_ = std::make_unique<fakes::RelayServer>(dir_.Join("srv.pem"), dir_.Join("srv.key"));
    server_->SetResponder([](const fakes::RelayRequest&) { return fakes::RelayRun({{"stdout", "secure\n"}}, 0); });
    ASSERT_FALSE(server_->Start());
  }

  // Runs one call with the given environment variables. ErrOut stays unset, as the fake sends
  // nothing but stdout.
  base::Error call(std::map<std::string, std::string> vars) {
    Client c;
    c.RelayURL = server_->BaseURL();
    c.APIKey = "k";
    c.Out = out_;
    c.Env = core::NewTestEnv(std::move(vars));
    return c.Execute(base::Context::Background(), "T1", {"page", "list"});
  }

  // Declared before server_ and so destroyed after it: the certificate files outlive the server
  // that was given them.
  testsupport::TempDir dir_;
  std::unique_ptr<fakes::RelayServer> server_;
  std::shared_ptr<base::StringWriter> out_ = std::make_shared<base::StringWriter>();
};

TEST_F(RelayTls, TrustedOnlyThroughTheCAFile) {
  // Without TLS_CA_FILE nothing vouches for the private authority, so the handshake fails.
  Failure untrusted = failureOf(call({}));
  EXPECT_EQ(untrusted.code, 4);
  EXPECT_EQ(untrusted.type, "tls");
  EXPECT_TRUE(untrusted.message.starts_with("连接 Relay 失败: ")) << untrusted.message;

  base::Error e = call({{"TLS_CA_FILE", dir_.Join("ca.pem")}, {"TLS_REQUIRED", "true"}});
  EXPECT_FALSE(e) << e.message();
  // One line after two calls shows that the refused connection delivered no output.
  EXPECT_EQ(out_->str(), "secure\n");

  testsupport::WriteFile(dir_.Join("empty.pem"), "no certificates here\n");
  // A CA file without any certificate is a configuration error with code 2, unlike the failed
  // handshake above with code 4.
  Failure bad = failureOf(call({{"TLS_CA_FILE", dir_.Join("empty.pem")}}));
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.type, "tls_ca");
}

}  // namespace
}  // namespace relay

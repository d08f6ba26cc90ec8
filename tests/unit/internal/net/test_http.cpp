#include "internal/net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/loopback_server.h"
#include "internal/base/channel.h"
#include "internal/text/format.h"
#include "support/env_guard.h"

namespace base::http {
namespace {

using namespace std::chrono_literals;

std::string gzipped(const std::string& text) {
  std::string out;
  httplib::detail::gzip_compressor gz;
  gz.compress(text.data(), text.size(), true, [&](const char* d, size_t n) {
    out.append(d, n);
    return true;
  });
  return out;
}

Request get(std::string url, Context ctx = Context::Background()) {
  Request r;
  r.url = std::move(url);
  r.ctx = std::move(ctx);
  return r;
}

ClientOptions withTimeout(std::chrono::milliseconds t) {
  ClientOptions o;
  o.timeout = t;
  return o;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Reply", "yes");
      res.set_content("hello", "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"error\":1}", "application/json");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "application/octet-stream");
    });
    s.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzipped(std::string(5000, 'z') + "end"), "application/octet-stream");
    });
    // Accepts the request and says nothing until the test ends.
    s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 200 && !server_.Stopping(); ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    // An event stream: the second event is sent only once the test opens the gate.
    s.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        sink.write("data: one\n\n", 11);
        while (!gate_.WaitFor(10ms)) {
          if (server_.Stopping()) return false;
        }
        sink.write("data: two\n\n", 11);
        sink.done();
        return true;
      });
    });
    ASSERT_TRUE(server_.Start());
  }

  void TearDown() override { server_.Stop(); }

  Once gate_;  // outlives the server: its handlers wait on it
  fakes::LoopbackServer server_;
};

TEST_F(HttpClientTest, SendsOnlyTheCallersHeadersAndReturnsAnyStatus) {
  Client client;
  Request req;
  req.method = "POST";
  req.url = server_.URL("/echo");
  req.body = std::string("{\"a\":1}") + std::string(2000, ' ');
  req.headers = {{"Authorization", "Bearer k"}};
  auto res = client.RoundTrip(req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, req.body);

  auto seen = server_.Requests().back();
  EXPECT_EQ(seen.Header("Authorization"), "Bearer k");
  // libcurl's defaults that a Go-like client would not send.
  EXPECT_EQ(seen.HeaderCount("Content-Type"), 0u);
  EXPECT_EQ(seen.HeaderCount("Expect"), 0u);
  EXPECT_EQ(seen.HeaderCount("Accept"), 0u);

  req.method = "PUT";
  req.body = "x";
  res = client.RoundTrip(req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "PUT:x");

  auto missing = client.RoundTrip(get(server_.URL("/missing")));
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "{\"error\":1}");
  EXPECT_EQ(GetHeader(missing->headers, "content-type"), "application/json");
}

TEST_F(HttpClientTest, DecompressesGzipTransparently) {
  Client client;
  auto res = client.RoundTrip(get(server_.URL("/gzip")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, std::string(5000, 'z') + "end");
  EXPECT_FALSE(GetHeader(res->headers, "Content-Encoding"));
  EXPECT_NE(server_.Requests().back().Header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(HttpClientTest, SilentServerEndsWithTimeout) {
  Client client(withTimeout(200ms));
  const std::string url = server_.URL("/silent");
  auto res = client.RoundTrip(get(url));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(ErrTimeout()));
  EXPECT_EQ(res.error().message(),
            "Get \"" + url + "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
}

TEST_F(HttpClientTest, ContextDeadlineShortensTheLimit) {
  Client client;  // 30 s of its own
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 150ms);
  auto res = client.RoundTrip(get(server_.URL("/silent"), ctx));
  cancel();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(Context::DeadlineExceeded()));
  EXPECT_FALSE(res.error().Is(ErrTimeout()));
}

TEST_F(HttpClientTest, StreamsChunksAsTheyArrive) {
  Client client;
  std::vector<std::string> events;
  int heads = 0;
  Request req = get(server_.URL("/events"));
  req.onHead = [&](const Response& head) {
    ++heads;
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(GetHeader(head.headers, "Content-Type"), "text/event-stream");
    EXPECT_TRUE(events.empty());
    return true;
  };
  req.onBody = [&](std::string_view chunk) {
    events.emplace_back(chunk);
    gate_.Close();  // the server finishes only after the first event got here
    return true;
  };
  auto res = client.RoundTrip(req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(heads, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "data: one\n\n");
  EXPECT_EQ(events[1], "data: two\n\n");
  EXPECT_TRUE(res->body.empty());
}

TEST_F(HttpClientTest, CancelMidStreamAndCallerAbort) {
  Client client;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Request req = get(server_.URL("/events"), ctx);
  Once first;
  req.onBody = [&](std::string_view) {
    first.Close();
    return true;
  };
  std::thread canceller([&, c = cancel] {
    first.Wait();
    c();
  });
  auto res = client.RoundTrip(req);
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(Context::Canceled()));
  EXPECT_EQ(res.error().message(), "Get \"" + req.url + "\": context canceled");

  Request stop = get(server_.URL("/events"));
  stop.onBody = [](std::string_view) { return false; };
  res = client.RoundTrip(stop);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(ErrAborted()));
}

TEST_F(HttpClientTest, ReusesConnectionsAndIsSafeAcrossThreads) {
  Client client;
  for (int i = 0; i < 5; ++i) {
    auto res = client.RoundTrip(get(server_.URL("/hello")));
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->body, "hello");
    EXPECT_EQ(GetHeader(res->headers, "x-reply"), "yes");
  }
  EXPECT_EQ(server_.Connections(), 1u);

  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto res = client.RoundTrip(get(server_.URL("/hello")));
        if (res && res->body == "hello") ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_LE(server_.Connections(), 5u);  // at most one more per concurrent caller

  ClientOptions single;
  single.maxIdleConnections = 0;
  Client noReuse(single);
  const size_t before = server_.Connections();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(noReuse.RoundTrip(get(server_.URL("/hello"))));
  EXPECT_EQ(server_.Connections(), before + 3);
}

TEST_F(HttpClientTest, IgnoresProxyEnvironmentUnlessAsked) {
  testsupport::EnvGuard proxy("http_proxy", "http://127.0.0.1:1");
  auto direct = Client().RoundTrip(get(server_.URL("/hello")));
  ClientOptions envProxy;
  envProxy.proxyFromEnvironment = true;
  auto proxied = Client(envProxy).RoundTrip(get("http://proxied.invalid/hello"));
  auto loopback = Client(envProxy).RoundTrip(get(server_.URL("/hello")));
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->body, "hello");
  ASSERT_FALSE(proxied);  // the dead proxy was used, not a name lookup
  EXPECT_NE(proxied.error().message().find("connection refused"), std::string::npos) << proxied.error().message();
  ASSERT_TRUE(loopback) << loopback.error().message();  // loopback is never proxied
  EXPECT_EQ(loopback->body, "hello");
}

TEST_F(HttpClientTest, BodyPastTheLimitFailsNamingIt) {
  // 5003 bytes once decompressed from a few dozen on the wire.
  ClientOptions small;
  small.maxBodyBytes = 5002;
  Client capped(small);
  const std::string url = server_.URL("/gzip");
  auto res = capped.RoundTrip(get(url));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "Get " + Quote(url) + ": response body exceeds the limit of 5002 bytes");
  EXPECT_TRUE(res.error().Is(ErrBodyTooLarge()));

  // Streamed bodies count too; a body of exactly the limit passes.
  Request streamed = get(url);
  std::string seen;
  streamed.onBody = [&](std::string_view chunk) {
    seen.append(chunk);
    return true;
  };
  auto streamedRes = capped.RoundTrip(streamed);
  ASSERT_FALSE(streamedRes);
  EXPECT_TRUE(streamedRes.error().Is(ErrBodyTooLarge()));
  EXPECT_LE(seen.size(), 5002u);
  small.maxBodyBytes = 5003;
  auto exact = Client(small).RoundTrip(get(url));
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->body.size(), 5003u);
  EXPECT_EQ(DefaultMaxBodyBytes(), 1ull << 30);
}

TEST_F(HttpClientTest, RefusesRequestsThatWouldSplitTheRequestLineOrAHeader) {
  struct Case {
    std::string name, method;
    Headers headers;
    std::string message;  // after the request's "Post \"url\": " prefix unless it starts with "create"
  };
  const std::vector<Case> cases = {
      {"method with a request line", "GET /evil HTTP/1.1\r\nX-Injected: 1\r\nY:", {},
       "create request: invalid method \"GET /evil HTTP/1.1\\r\\nX-Injected: 1\\r\\nY:\""},
      {"method with a space", "GET /x", {}, "create request: invalid method \"GET /x\""},
      {"empty method", "", {}, "create request: invalid method \"\""},
      {"key with CR LF", "POST", {{"Authorization", "Bearer s3cret\r\nX-Injected: 1"}},
       "invalid header field value for \"Authorization\""},
      {"key with a bare LF", "POST", {{"Authorization", "Bearer s3cret\nX: 1"}},
       "invalid header field value for \"Authorization\""},
      {"value with NUL", "POST", {{"X-Id", std::string("a\0b", 3)}}, "invalid header field value for \"X-Id\""},
      {"name with a colon", "POST", {{"X-A: b\r\nX-B", "1"}}, "invalid header field name \"X-A: b\\r\\nX-B\""},
  };
  Client client;
  const std::string url = server_.URL("/echo");
  const size_t before = server_.Requests().size();
  for (const auto& tc : cases) {
    Request req = get(url);
    req.method = tc.method;
    req.headers = tc.headers;
    req.body = "{}";
    auto res = client.RoundTrip(req);
    ASSERT_FALSE(res) << tc.name;
    const std::string want = tc.message.starts_with("create") ? tc.message : "Post " + Quote(url) + ": " + tc.message;
    EXPECT_EQ(res.error().message(), want) << tc.name;
    EXPECT_EQ(res.error().message().find("s3cret"), std::string::npos) << tc.name;
    EXPECT_TRUE(ValidateRequest(req)) << tc.name;
  }
  EXPECT_EQ(server_.Requests().size(), before);  // nothing reached the wire

  Request fine = get(url);
  fine.method = "PATCH";
  fine.headers = {{"X-Tab", "a\tb"}, {"X-Utf8", "店铺"}};
  EXPECT_FALSE(ValidateRequest(fine));
}

TEST(HttpRedaction, PasswordsInAddressesAreHidden) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:pa55word@host/x", "http://user:xxxxx@host/x"},
      {"https://user:p@ss:w@rd@host:8443", "https://user:xxxxx@host:8443"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://host/a?next=http://u:p@evil/", "http://host/a?next=http://u:xxxxx@evil/"},
      {"http://:secret@host", "http://:xxxxx@host"},
      {"no address here: a:b@c", "no address here: a:b@c"},
      {"two: http://a:1@h and \"https://b:2@i/p\"", "two: http://a:xxxxx@h and \"https://b:xxxxx@i/p\""},
      {"http://host/path@x:y", "http://host/path@x:y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactURLs(in), want) << in;
  EXPECT_EQ(RedactURL("http://u:p@h/q?x=http://a:b@c"), "http://u:xxxxx@h/q?x=http://a:b@c");

  Client client;
  auto res = client.RoundTrip(get("http://user:pa55word@127.0.0.1:1/x"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(),
            "Get \"http://user:xxxxx@127.0.0.1:1/x\": dial tcp 127.0.0.1:1: connect: connection refused");
}

TEST(HttpClientErrors, ConnectionRefusedReadsLikeADialError) {
  Client client;
  Request post = get("http://127.0.0.1:1/x");
  post.method = "POST";
  post.body = "{}";
  auto res = client.RoundTrip(post);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "Post \"http://127.0.0.1:1/x\": dial tcp 127.0.0.1:1: connect: connection refused");

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  res = client.RoundTrip(get("http://127.0.0.1:1/x", ctx));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(Context::Canceled()));

  ClientOptions bad;
  bad.extraCAPem = "not a certificate";
  Client badCA(bad);
  res = badCA.RoundTrip(get("http://127.0.0.1:1/x"));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().message().find("extra CA"), std::string::npos);
}

// A throw-away CA and a 127.0.0.1 server certificate it signed, made with the
// openssl tool in a temporary directory.
class TlsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/plovex-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string cmd = "cd " + dir_ +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1"
                            " -subj /CN=plovex-test-ca"
                            " && openssl req -new -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr"
                            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                            " -copy_extensions copy -days 1 -out srv.pem) >/dev/null 2>&1";
    ASSERT_EQ(std::system(("(" + cmd).c_str()), 0);
    std::ifstream in(dir_ + "/ca.pem");
    std::stringstream ss;
    ss << in.rdbuf();
    caPem_ = ss.str();
    server_ = std::make_unique<fakes::LoopbackServer>(dir_ + "/srv.pem", dir_ + "/srv.key");
    server_->server().Get("/tls", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::string caPem_;
  std::unique_ptr<fakes::LoopbackServer> server_;
};

TEST_F(TlsFixture, TrustsExtraCAsOnTopOfTheSystemStore) {
  auto plain = Client().RoundTrip(get(server_->URL("/tls")));
  ASSERT_FALSE(plain);  // unknown issuer
  EXPECT_NE(plain.error().message().find("Get \"" + server_->URL("/tls") + "\": "), std::string::npos);

  ClientOptions opts;
  opts.extraCAPem = caPem_;
  auto trusted = Client(opts).RoundTrip(get(server_->URL("/tls")));
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->body, "secure");
}

}  // namespace
}  // namespace base::http

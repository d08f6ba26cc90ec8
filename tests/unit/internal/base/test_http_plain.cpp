#include "internal/base/http_plain.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/loopback_server.h"
#include "fakes/tiny_http.h"
#include "internal/base/channel.h"
#include "internal/base/format.h"

namespace base::http {
namespace {

using namespace std::chrono_literals;

Request get(std::string url, Context ctx = Context::Background()) {
  Request r;
  r.url = std::move(url);
  r.ctx = std::move(ctx);
  return r;
}

class PlainClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Reply", "yes");
      res.set_content("hello", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.body, "application/octet-stream");
    });
    // Three chunks, the last one only once the test opens the gate.
    s.Get("/chunks", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        sink.write("one,", 4);
        sink.write(std::string(40000, 'x').data(), 40000);
        while (!gate_.WaitFor(10ms)) {
          if (server_.Stopping()) return false;
        }
        sink.write(",three", 6);
        sink.done();
        return true;
      });
    });
    s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 200 && !server_.Stopping(); ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { server_.Stop(); }

  Once gate_;
  fakes::LoopbackServer server_;
};

TEST_F(PlainClientTest, SendsTheRequestAndReadsEveryKindOfBody) {
  PlainClient client;
  Request post = get(server_.URL("/echo"));
  post.method = "POST";
  post.body = "{\"a\":1}" + std::string(70000, ' ');
  post.headers = {{"Origin", "https://login.example"}};
  auto res = client.RoundTrip(post);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, post.body);
  EXPECT_EQ(server_.Requests().back().Header("Origin"), "https://login.example");

  res = client.RoundTrip(get(server_.URL("/hello")));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "hello");
  EXPECT_EQ(GetHeader(res->headers, "x-reply"), "yes");

  // Chunks are handed on as they arrive.
  Request streamed = get(server_.URL("/chunks"));
  std::string seen;
  int heads = 0;
  streamed.onHead = [&](const Response& head) {
    ++heads;
    return head.status == 200;
  };
  streamed.onBody = [&](std::string_view chunk) {
    seen.append(chunk);
    if (seen.size() == 40004) gate_.Close();
    return true;
  };
  res = client.RoundTrip(streamed);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(seen, "one," + std::string(40000, 'x') + ",three");
  EXPECT_EQ(res->body, "");
}

TEST_F(PlainClientTest, FailuresReadAsTheLibcurlClientsDo) {
  const std::string silent = server_.URL("/silent");
  auto res = PlainClient({.timeout = 150ms}).RoundTrip(get(silent));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(ErrTimeout()));
  EXPECT_EQ(res.error().message(),
            "Get \"" + silent + "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");

  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 100ms);
  res = PlainClient().RoundTrip(get(silent, ctx));
  cancel();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(Context::DeadlineExceeded()));

  Request post = get("http://127.0.0.1:1/x");
  post.method = "POST";
  res = PlainClient().RoundTrip(post);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "Post \"http://127.0.0.1:1/x\": dial tcp 127.0.0.1:1: connect: connection refused");

  res = PlainClient({.maxBodyBytes = 4}).RoundTrip(get(server_.URL("/hello")));
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(ErrBodyTooLarge()));

  res = PlainClient().RoundTrip(get("https://127.0.0.1:1/x"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "Get \"https://127.0.0.1:1/x\": unsupported protocol scheme \"https\"");

  // An answer broken off inside its body.
  fakes::TinyHttpServer cut([](const fakes::HttpRequest&) {
    return fakes::HttpResponse{.body = "{\"ret\":0,\"data\":{}}", .cutBodyAfter = 5};
  });
  ASSERT_FALSE(cut.Start());
  res = PlainClient().RoundTrip(get(Format("http://127.0.0.1:%d/login/state", cut.Port())));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "unexpected EOF");
}

}  // namespace
}  // namespace base::http

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/platform_fake.h"

namespace {

using base::Json;

// Sends `method` `path` with a JSON body and the bearer key, through a real HTTP client.
httplib::Result send(httplib::Client& c, const std::string& method, const std::string& path, const std::string& body) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = {{"Authorization", "Bearer k-1"}, {"Content-Type", "application/json"}};
  req.body = body;
  return c.send(req);
}

std::vector<Json> records(int n) {
  std::vector<Json> out;
  for (int i = 1; i <= n; ++i) out.push_back({{"id", i}});
  return out;
}

TEST(PlatformServerTest, ServeListPagesByBodyAndRecordsEveryRequest) {
  fakes::PlatformServer srv;
  ASSERT_FALSE(srv.StartError()) << srv.StartError().message();
  const std::string path = fakes::APIPath("/quendal/rest/v1/erp/staff/list");
  srv.ServeList(path, records(45));
  httplib::Client c(srv.BaseURL());

  std::vector<size_t> sizes;
  for (int page = 1; page <= 4; ++page) {
    auto res = send(c, "POST", path, Json({{"page", page}, {"limit", 20}, {"companyId", "1"}}).dump());
    ASSERT_TRUE(res);
    Json v = Json::parse(res->body);
    EXPECT_EQ(v["code"], "0");
    EXPECT_EQ(v["data"]["count"], 45);
    sizes.push_back(v["data"]["data"].size());
    if (page == 3) {
      EXPECT_EQ(v["data"]["data"][0]["id"], 41);
    }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 5, 0}));

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].path, path);
  EXPECT_EQ(reqs[1].Header("authorization"), "Bearer k-1");
  ASSERT_TRUE(reqs[1].jsonValid);
  EXPECT_EQ(reqs[1].json["page"], 2);
  EXPECT_EQ(reqs[1].BodyText("companyId"), "1");
  srv.Clear();
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(PlatformServerTest, GetBodyIsReadAndUnknownPathsGetGatewayNotFound) {
  fakes::PlatformServer srv;
  httplib::Client c(srv.BaseURL());
  auto res = send(c, "GET", fakes::APIPath("/app/builtin/company"), R"({"companyId":"10001"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  Json v = Json::parse(res->body);
  EXPECT_EQ(v["code"], "404");
  EXPECT_TRUE(v.contains("request_id"));

  // The connection stays usable after a GET with a body.
  auto again = send(c, "GET", "/x", "");
  ASSERT_TRUE(again);
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].json["companyId"], "10001");
  EXPECT_EQ(reqs[1].path, "/x");
  EXPECT_FALSE(reqs[1].jsonValid);
}

TEST(PlatformServerTest, ReplyBuildersProduceThePlatformShapes) {
  fakes::PlatformServer srv;
  srv.Respond("/ok", fakes::Success(Json::array({1, 2}), 57, "rid-9"));
  srv.Respond("/gw", fakes::GatewayRefusal("40001", "bad", "isv.x", "detail", "rid-2", 403));
  srv.Respond("/biz", fakes::BusinessRefusal(1001, "x"));
  srv.Respond("/http", fakes::HttpError(502, "Bad Gateway from upstream"));
  srv.Respond("/cut", fakes::TruncatedJson());
  httplib::Client c(srv.BaseURL());

  Json ok = Json::parse(send(c, "POST", "/ok", "{}")->body);
  EXPECT_EQ(ok["code"], "0");
  EXPECT_EQ(ok["request_id"], "rid-9");
  EXPECT_EQ(ok["data"]["ret"], 0);
  EXPECT_EQ(ok["data"]["data"], Json::array({1, 2}));
  EXPECT_EQ(ok["data"]["count"], 57);
  EXPECT_FALSE(Json::parse(fakes::Success(nullptr).body)["data"].contains("count"));

  auto gw = send(c, "POST", "/gw", "{}");
  EXPECT_EQ(gw->status, 403);
  Json g = Json::parse(gw->body);
  EXPECT_EQ(g, Json({{"code", "40001"}, {"msg", "bad"}, {"sub_code", "isv.x"}, {"sub_msg", "detail"}, {"request_id", "rid-2"}}));

  Json b = Json::parse(send(c, "POST", "/biz", "{}")->body);
  EXPECT_EQ(b["code"], "0");
  EXPECT_EQ(b["data"]["ret"], 1001);
  EXPECT_EQ(b["data"]["msg"], "x");

  auto h = send(c, "POST", "/http", "{}");
  EXPECT_EQ(h->status, 502);
  EXPECT_EQ(h->body, "Bad Gateway from upstream");
  EXPECT_TRUE(Json::parse(h->body, nullptr, false).is_discarded());
  EXPECT_TRUE(Json::parse(send(c, "POST", "/cut", "{}")->body, nullptr, false).is_discarded());
}

TEST(PlatformServerTest, SlowAndDroppedAnswersFailTheClient) {
  fakes::PlatformServer srv;
  srv.Respond("/slow", fakes::Slow(fakes::Success(nullptr), std::chrono::milliseconds(3000)));
  srv.On("/drop", [](const fakes::PlatformRequest&) { 
    fakes::Reply r;
    r.dropConnection = true;
    return r;
  });
  httplib::Client c(srv.BaseURL());
  c.set_read_timeout(0, 200000);
  auto slow = send(c, "POST", "/slow", "{}");
  EXPECT_FALSE(slow);
  EXPECT_EQ(slow.error(), httplib::Error::Read);
  httplib::Client c2(srv.BaseURL());
  EXPECT_FALSE(send(c2, "POST", "/drop", "{}"));
  EXPECT_EQ(srv.Requests().size(), 2u);
  // The destructor cuts the pending slow answer short instead of waiting it out.
}

// Raw bytes on a socket: clients like libcurl send "Expect: 100-continue" and chunked bodies.
std::string rawExchange(int port, const std::string& head, const std::string& body, std::string* interim) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
  ::send(fd, head.data(), head.size(), 0);
  char buf[4096];
  if (interim) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) interim->assign(buf, static_cast<size_t>(n));
  }
  ::send(fd, body.data(), body.size(), 0);
  std::string out;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(PlatformServerTest, ExpectContinueAndChunkedBodiesAreRead) {
  fakes::PlatformServer srv;
  srv.Respond("/p", fakes::Success(nullptr));
  std::string interim;
  std::string res = rawExchange(srv.Port(),
                                "POST /p?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n"
                                "Expect: 100-continue\r\nConnection: close\r\n\r\n",
                                R"({"a":"b"})", &interim);
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_TRUE(res.starts_with("HTTP/1.1 200 OK\r\n")) << res;
  res = rawExchange(srv.Port(),
                    "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                    "4\r\n{\"a\"\r\n5\r\n:\"cd\"\r\n1\r\n}\r\n0\r\n\r\n", nullptr);
  EXPECT_TRUE(res.starts_with("HTTP/1.1 200 OK\r\n")) << res;
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query, "x=1");
  EXPECT_EQ(reqs[0].json["a"], "b");
  EXPECT_EQ(reqs[1].body, R"({"a":"cd"})");
}

TEST(TelemetryCollectorTest, RecordsEventsAndCanFailOrVanish) {
  fakes::TelemetryCollector col;
  ASSERT_FALSE(col.StartError());
  httplib::Client c(col.BaseURL());
  auto post = [&](const std::string& body) { return c.Post("/v1/events", body, "application/json"); };
  ASSERT_TRUE(post(R"({"data":[{"command":"staff list","success":true}]})"));
  col.SetStatus(503);
  auto res = post(R"({"data":[{"command":"api /x","success":false}]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  ASSERT_TRUE(col.WaitForEvents(2, std::chrono::seconds(1)));
  auto ev = col.Events();
  EXPECT_EQ(ev[0]["command"], "staff list");
  EXPECT_EQ(ev[1]["success"], false);

  col.SetUnavailable(true);
  httplib::Client c2(col.BaseURL());
  EXPECT_FALSE(c2.Post("/v1/events", R"({"data":[{}]})", "application/json"));
  EXPECT_EQ(col.Events().size(), 2u);
  EXPECT_EQ(col.Bodies().size(), 2u);
  EXPECT_TRUE(col.URL().ends_with("/v1/events"));
}

}  // namespace

#include "internal/tlsconfig/tlsconfig.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/output/errors.h"
#include "support/temp_config.h"

namespace tlsconfig {
namespace {

struct Refusal {
  int code;
  std::string type;
  std::string message;
};

Refusal refusalOf(const base::Error& err) {
  const output::ExitError* e = output::AsExitError(err);
  if (e == nullptr || !e->Detail) return {0, "", err.message()};
  return {e->Code, e->Detail->Type, e->Detail->Message};
}

std::shared_ptr<core::Env> envWith(std::map<std::string, std::string> vars) {
  return core::NewTestEnv(std::move(vars));
}

TEST(TlsRequired, TruthyValuesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {" Yes ", true}, {"ON", true}, {"true", true}, {"\tTrue\n", true},
      {"", false}, {"0", false}, {"2", false}, {"enabled", false}, {"y", false}, {"no", false},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(Required(*envWith({{"TLS_REQUIRED", value}})), want) << "value " << value;
  }
  EXPECT_FALSE(Required(*envWith({})));
}

TEST(TlsSchemes, RelayAndBrokerURLs) {
  auto open = envWith({});
  auto strict = envWith({{"TLS_REQUIRED", " Yes "}});
  struct Case {
    bool broker;
    const core::Env* env;
    const char* url;
    int code;
    const char* type;
    const char* message;
  };
  const Case cases[] = {
      {false, open.get(), "", 0, "", ""},
      {false, strict.get(), "   ", 0, "", ""},
      {false, open.get(), "http://relay.local:8080", 0, "", ""},
      {false, strict.get(), "HTTPS://relay.example", 0, "", ""},
      {false, strict.get(), " http://relay.local ", 2, "tls_required", "Relay URL 必须为 https://（已设置 TLS_REQUIRED）"},
      {false, open.get(), "ws://relay.example", 2, "validation",
       "Relay URL scheme 不支持 \"ws\"（需要 http:// 或 https://）"},
      {false, open.get(), "relay.example/v1", 2, "validation",
       "Relay URL scheme 不支持 \"\"（需要 http:// 或 https://）"},
      {false, open.get(), "http://relay example", 2, "validation",
       "Relay URL 无效: parse \"http://relay example\": invalid character \" \" in host name"},
      {false, open.get(), "http://relay:80x", 2, "validation",
       "Relay URL 无效: parse \"http://relay:80x\": invalid port \":80x\" after host"},
      {false, open.get(), "://x", 2, "validation", "Relay URL 无效: parse \"://x\": missing protocol scheme"},
      {false, open.get(), "http://ci:pa55word@relay:80x", 2, "validation",
       "Relay URL 无效: parse \"http://ci:xxxxx@relay:80x\": invalid port \":80x\" after host"},
      {true, open.get(), "", 0, "", ""},
      {true, open.get(), "mqtt://broker:1883", 0, "", ""},
      {true, open.get(), "tcp://broker:1883", 0, "", ""},
      {true, strict.get(), "SSL://broker:8883", 0, "", ""},
      {true, strict.get(), "mqtts://broker:8883", 0, "", ""},
      {true, strict.get(), "mqtt://broker:1883", 2, "tls_required", "broker 必须为 mqtts:// 或 ssl://（已设置 TLS_REQUIRED）"},
      {true, strict.get(), "tcp://broker", 2, "tls_required", "broker 必须为 mqtts:// 或 ssl://（已设置 TLS_REQUIRED）"},
      {true, open.get(), "ws://broker", 2, "validation", "broker URL scheme 不支持 \"ws\""},
      {true, open.get(), "mqtt://bro ker", 2, "validation",
       "broker URL 无效: parse \"mqtt://bro ker\": invalid character \" \" in host name"},
  };
  for (const Case& c : cases) {
    base::Error err = c.broker ? CheckBrokerURL(*c.env, c.url) : CheckRelayURL(*c.env, c.url);
    Refusal r = refusalOf(err);
    EXPECT_EQ(r.code, c.code) << c.url;
    EXPECT_EQ(r.type, c.type) << c.url;
    EXPECT_EQ(r.message, c.message) << c.url;
  }
}

TEST(TlsSchemes, BrokerUsesTLS) {
  EXPECT_TRUE(BrokerUsesTLS("SSL://broker:8883"));
  EXPECT_TRUE(BrokerUsesTLS(" mqtts://broker "));
  EXPECT_FALSE(BrokerUsesTLS("mqtt://broker"));
  EXPECT_FALSE(BrokerUsesTLS("tcp://broker"));
  EXPECT_FALSE(BrokerUsesTLS("mqtts://bro ker"));  // does not parse
  EXPECT_FALSE(BrokerUsesTLS(""));
}

// A throw-away certificate authority made with the openssl tool.
class CaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string cmd = "cd " + dir_.Path() +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1"
                            " -subj /CN=plovex-test-ca >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  testsupport::TempDir dir_;
};

TEST_F(CaFileTest, LoadsTheFileOnTopOfTheSystemStore) {
  auto none = LoadRootCAs(*envWith({{"TLS_CA_FILE", "  "}}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->System);
  EXPECT_TRUE(none->Extra.empty());

  // Surrounding blanks are trimmed; text around the PEM block is ignored.
  const std::string pem = testsupport::ReadFile(dir_.Join("ca.pem"));
  testsupport::WriteFile(dir_.Join("bundle.pem"), "comment line\n" + pem + pem);
  auto pool = LoadRootCAs(*envWith({{"TLS_CA_FILE", " " + dir_.Join("bundle.pem") + "\n"}}));
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_TRUE(pool->System);
  EXPECT_EQ(pool->Extra.size(), 2u);
  EXPECT_NE(pool->ExtraPem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  auto cfg = ClientTLSConfig(*envWith({{"TLS_CA_FILE", dir_.Join("ca.pem")}}));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->MinVersion, TLS1_2_VERSION);
  auto ctx = cfg->NewSSLContext("127.0.0.1");
  ASSERT_TRUE(ctx) << ctx.error().message();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx->get()), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx->get()), SSL_VERIFY_PEER);
}

TEST_F(CaFileTest, UnreadableOrEmptyFilesAreRefused) {
  const std::string missing = dir_.Join("missing.pem");
  Refusal r = refusalOf(LoadRootCAs(*envWith({{"TLS_CA_FILE", missing}})).error());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.type, "tls_ca");
  EXPECT_EQ(r.message, "无法读取 TLS_CA_FILE \"" + missing + "\": open " + missing + ": no such file or directory");
  r = refusalOf(LoadRootCAs(*envWith({{"TLS_CA_FILE", dir_.Path()}})).error());
  EXPECT_EQ(r.message, "无法读取 TLS_CA_FILE \"" + dir_.Path() + "\": read " + dir_.Path() + ": is a directory");

  testsupport::WriteFile(dir_.Join("junk.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  for (const std::string name : {"junk.pem", "ca.key"}) {
    auto res = ClientTLSConfig(*envWith({{"TLS_CA_FILE", dir_.Join(name)}}));
    ASSERT_FALSE(res) << name;
    r = refusalOf(res.error());
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.type, "tls_ca");
    EXPECT_EQ(r.message, "无法解析 TLS_CA_FILE \"" + dir_.Join(name) + "\"（需要 PEM 证书）");
  }
  EXPECT_FALSE(NewHTTPClient(*envWith({{"TLS_CA_FILE", missing}}), std::chrono::milliseconds(0)));
}

TEST(TlsHttpClient, DefaultLimitAndProxies) {
  auto env = envWith({});
  for (auto limit : {std::chrono::milliseconds(0), std::chrono::milliseconds(-5)}) {
    auto c = NewHTTPClient(*env, limit);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)->options().timeout, std::chrono::seconds(60));
    EXPECT_TRUE((*c)->options().proxyFromEnvironment);
  }
  auto c = NewHTTPClient(*env, std::chrono::milliseconds(1500));
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->options().timeout, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace tlsconfig

#include "internal/cmdutil/factory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/loopback_server.h"
#include "internal/build/version.h"
#include "support/env_guard.h"
#include "support/temp_config.h"

namespace cmdutil {
namespace {

// Points PLOVEX_CLI_CONFIG_DIR of the process at a fresh temporary directory
// for one test: NewDefault builds its record from the process itself.
class FactoryTest : public ::testing::Test {
 protected:
  void writeConfig(const std::string& text) { std::ofstream(dir_ + "/config.json") << text; }

  testsupport::TempDir tmp_;
  std::string dir_ = tmp_.Path();
  testsupport::EnvGuard configDir_{"PLOVEX_CLI_CONFIG_DIR", dir_};
};

TEST_F(FactoryTest, ConfigLoadsOnceAndEveryCallerSharesTheRecord) {
  writeConfig(R"({"currentProfile":"default","profiles":{"default":{"apiKey":"k1","serverUrl":"http://one.example"}}})");
  auto f = NewDefault();
  std::vector<std::shared_ptr<core::CliConfig>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      auto c = f->Config();
      if (c) seen[i] = *c;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(seen[0]->ServerUrl, "http://one.example");

  // Neither a changed file nor a copy of the factory loads it again; a
  // change made through one caller is seen by the others.
  writeConfig(R"({"currentProfile":"default","profiles":{"default":{"serverUrl":"http://two.example"}}})");
  seen[0]->DefaultTerminal = "T-1";
  Factory copy = *f;
  auto again = copy.Config();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, seen[0]);
  EXPECT_EQ((*again)->ServerUrl, "http://one.example");
  EXPECT_EQ((*again)->DefaultTerminal, "T-1");
}

TEST_F(FactoryTest, AFailedLoadIsRememberedNotRetried) {
  auto f = NewDefault();
  auto first = f->Config();
  ASSERT_FALSE(first);
  writeConfig(R"({"currentProfile":"default","profiles":{"default":{}}})");
  auto second = f->Config();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(first.error()));
  // A new factory reads the now valid file.
  EXPECT_TRUE(NewDefault()->Config());
}

TEST_F(FactoryTest, HttpClientIsSharedAndStampsTheVersion) {
  fakes::LoopbackServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  ASSERT_TRUE(server.Start());

  auto f = NewDefault();
  std::shared_ptr<base::http::Transport> a, b;
  std::thread t1([&] { a = f->HttpClient(); });
  std::thread t2([&] { b = f->HttpClient(); });
  t1.join();
  t2.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);

  base::http::Request req;
  req.url = server.URL("/");
  req.headers = {{"User-Agent", "other"}};
  auto res = a->RoundTrip(req);
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(server.Requests().back().Header("User-Agent"), "plovex-cli/" + build::Version());
  EXPECT_NE(f->Keychain, nullptr);
}

TEST(IOStreamsTest, RedirectedStdoutIsNotATerminal) {
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int devnull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devnull, 0);
  dup2(devnull, STDOUT_FILENO);
  IOStreams s = DefaultIOStreams();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(devnull);
  EXPECT_FALSE(s.IsTerminal);
  EXPECT_NE(s.In, nullptr);
  EXPECT_NE(s.Out, nullptr);
  EXPECT_NE(s.ErrOut, nullptr);
}

}  // namespace
}  // namespace cmdutil

// Nothing a page or a caller does leaves the real browser hanging or
// growing: dialogs, runaway scripts, a backend that dies, parallel opens,
// long sessions and a stop with a call in flight.
#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "browser/browser_fixture.h"
#include "internal/sys/process.h"

namespace browser {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Polls `done` every 50 ms for at most `limit`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST_F(BrowserE2E, DialogsAreAnsweredByTheRuleAndReported) {
  const std::string id = "s-1002";
  // An alert while the page loads: the open ends as soon as the page has loaded.
  auto opened = invoke("open_store", {{"storeId", id}, {"launchUrl", Page("/alert", "<script>alert('welcome')</script><p>hi</p>")}});
  base::Json store = data(opened);
  EXPECT_EQ(store["dialogs"], base::Json::parse(R"([{"type":"alert","message":"welcome","action":"accepted"}])"));

  struct Case {
    std::string script, type, action;
    base::Json result;
  };
  for (const Case& c : std::vector<Case>{{"confirm('Delete everything?')", "confirm", "dismissed", false},
                                         {"prompt('Your name?', 'x')", "prompt", "dismissed", nullptr},
                                         {"alert('done'); 7", "alert", "accepted", 7}}) {
    base::Json got = data(cli({"page", "exec", "--store-id", id, "--script", c.script}));
    EXPECT_EQ(got["result"], c.result) << c.script;
    ASSERT_EQ(got["dialogs"].size(), 1u) << got.dump();
    EXPECT_EQ(got["dialogs"][0]["type"], c.type);
    EXPECT_EQ(got["dialogs"][0]["action"], c.action);
  }

  // A click whose handler asks: the click goes through, the answer says what was asked.
  ASSERT_EQ(cli({"page", "visit", "--store-id", id, "--url", Page("/ask", "<button id=b onclick=\"document.title = "
                                                                       "confirm('Sure?') ? 'yes' : 'no'\">go</button>")})
                .ExitCode,
            0);
  auto clicked = invoke("click_element", {{"storeId", id}, {"selector", "#b"}});
  base::Json report = data(clicked);
  EXPECT_EQ(report["dialogs"][0]["message"], "Sure?");
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "document.title"}))["result"], "no");

  // A page that asks before it is left is left all the same.
  ASSERT_EQ(cli({"page", "visit", "--store-id", id, "--url",
                 Page("/stay", "<input id=i><script>onbeforeunload = (e) => { e.preventDefault(); return 'stay'; }</script>")})
                .ExitCode,
            0);
  ASSERT_EQ(cli({"page", "input", "--store-id", id, "--selector", "#i", "--text", "x"}).ExitCode, 0);
  auto left = invoke("visit_page", {{"storeId", id}, {"url", shop("/")}, {"timeoutMs", 5000}});
  base::Json visited = data(left);
  EXPECT_EQ(visited.value("url", ""), shop("/"));
  EXPECT_EQ(visited["dialogs"][0]["type"], "beforeunload");
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, ARunawayScriptStopsAtItsLimitAndTheTabStaysUsable) {
  const std::string id = "s-1002";
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url", Page("/calm", "<p>calm</p>")}).ExitCode, 0);
  auto looped = cli({"page", "exec", "--store-id", id, "--script", "while (true) {}", "--timeout", "500"});
  EXPECT_EQ(looped.ExitCode, 5) << looped.Stderr;
  EXPECT_THAT(looped.Stderr, HasSubstr("[TIMEOUT]: the script did not finish within 500 ms"));
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "1 + 1"}))["result"], 2);

  // The page's own code caught in a loop (started by a timer after the call
  // that set it): reading the page times out, then the tab works.
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "setTimeout(() => { while (true) {} }, 300); 1"}))["result"], 1);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto read = cli({"page", "content", "--store-id", id, "--timeout", "1000"});
  EXPECT_EQ(read.ExitCode, 5) << read.Stderr;
  EXPECT_THAT(read.Stderr, HasSubstr("[TIMEOUT]"));
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "2 + 2"}))["result"], 4);
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, ChromiumDiesWithTheBackendAndTheNextCallStartsAFreshOne) {
  const std::string id = "s-1001";
  base::Json before = data(cli({"store", "open", "--id", id, "--url", shop("/")}));
  int chromium = before["browser"].value("pid", 0);
  int backend = backendPid();
  ASSERT_GT(chromium, 0);
  ASSERT_GT(backend, 0);
  ASSERT_EQ(::kill(backend, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return !Alive(chromium); }, std::chrono::seconds(10))) << "Chromium outlived its backend";

  // The next call is served by a new backend (every store reads as closed).
  for (const auto& s : data(cli({"store", "list"}))) EXPECT_EQ(s["status"], "closed") << s.dump();
  EXPECT_NE(backendPid(), backend);
  base::Json after = data(cli({"store", "open", "--id", id, "--url", shop("/products")}));
  EXPECT_NE(after["browser"].value("pid", 0), chromium);
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "location.pathname"}))["result"], "/products");
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, ParallelOpensOfOneStoreShareOneContext) {
  const std::string id = "s-1002";
  std::vector<std::future<e2e::RunResult>> opens;
  for (int i = 0; i < 4; ++i) {
    opens.push_back(std::async(std::launch::async, [&] { return cli({"store", "open", "--id", id, "--url", shop("/")}); }));
  }
  for (auto& f : opens) EXPECT_EQ(f.get().ExitCode, 0);
  EXPECT_EQ(data(cli({"page", "list", "--store-id", id}))["pages"].size(), 1u);
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
  auto gone = cli({"page", "list", "--store-id", id});
  EXPECT_THAT(gone.Stderr, HasSubstr("[STORE_NOT_OPEN]"));
  // An open store given a URL goes there.
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url", shop("/")}).ExitCode, 0);
  base::Json again = data(cli({"store", "open", "--id", id, "--url", shop("/search")}));
  EXPECT_EQ(again["alreadyOpen"], true);
  EXPECT_EQ(again["url"], shop("/search"));
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, ALongSessionDoesNotGrowTheEmulator) {
  const std::string pad(120 * 1024, 'x');
  const std::string args = R"({"pad":")" + pad + R"("})";
  auto call = [&] { return cli({"kevra", "invoke", "list_stores", "--args", args}).ExitCode; };
  for (int i = 0; i < 5; ++i) ASSERT_EQ(call(), 0);
  long before = ResidentKB(emulatorPid());
  for (int i = 0; i < 50; ++i) ASSERT_EQ(call(), 0);
  long after = ResidentKB(emulatorPid());
  // 50 bodies of 120 kB kept would be 6 MB and more.
  EXPECT_LT(after - before, 3 * 1024) << before << " kB → " << after << " kB";
}

TEST_F(BrowserE2E, StoppingWithACallInFlightEndsTheCallAndStopsAtOnce) {
  // An emulator of its own: this one is stopped.
  e2e::TempDir dir;
  e2e::Running emu({PLOVEX_EMULATOR_BINARY, "--port", "0", "--bridge", "--bridge-port", "0", "--browser", "chromium",
                    "--write-profile", dir.Join("config")},
                   base::process::Environ(), {.readStdout = true, .stopSignal = SIGKILL});
  ASSERT_TRUE(emu.WaitForLine("shop (headless chromium) at", std::chrono::seconds(60))) << emu.Output();
  auto after = [&](const std::string& prefix) {
    size_t at = emu.Output().find(prefix) + prefix.size();
    return emu.Output().substr(at, emu.Output().find('\n', at) - at);
  };
  std::string platform = after("plovex-emulator listening on "), bridge = after("bridge listening on ");
  e2e::RunOptions opts{.Env = {{"PLOVEX_CLI_TEST_ENV", R"({"serverURL":")" + platform + R"(","openPlatformURL":")" +
                                                            platform + R"(","bridgeURL":")" + bridge + R"("})"}},
                       .ConfigDir = dir.Join("config"),
                       .Timeout = std::chrono::seconds(45)};
  ASSERT_EQ(e2e::RunCli({"store", "open", "--id", "s-1001", "--url", "about:blank"}, opts).ExitCode, 0);
  HeldPage held;
  ASSERT_FALSE(held.server.Start());
  std::string url = "http://127.0.0.1:" + std::to_string(held.server.Port()) + "/held";
  auto running = std::async(std::launch::async, [&] {
    return e2e::RunCli({"page", "visit", "--store-id", "s-1001", "--url", url, "--timeout", "20000"}, opts);
  });
  ASSERT_TRUE(held.waitAsked());
  auto start = Clock::now();
  ASSERT_EQ(::kill(emu.Pid(), SIGTERM), 0);
  int status = emu.Wait();
  auto took = Clock::now() - start;
  auto r = running.get();
  held.server.Stop();
  EXPECT_EQ(status, 0);
  // It takes well under 2 s; the bound leaves room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(5)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8)) << "the call in flight did not end";
}

}  // namespace
}  // namespace browser

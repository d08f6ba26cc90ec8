// plovex-cli against a real headless Chromium behind the emulator's bridge:
// a shop task from start to end, bad input, and Chromium dying mid-call.
#include <gmock/gmock.h>
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "browser/browser_fixture.h"
#include "fakes/tiny_http.h"

namespace browser {
namespace {

using ::testing::HasSubstr;

// Runs a shop task from opening to closing a store, then tries bad input, extra tabs and killed
// processes against the same kind of setup. A test keeps one store open across many commands, and
// values taken from one answer, such as refs, tokens, tab ids and the browser's pid, are fed into
// later ones, so the steps cannot be reordered freely. Failures of a tool are recognised by exit
// code 5 and a bracketed code in stderr. This text is the whole receipt of a confirmed click that
// did navigate.
constexpr const char* kClickConfirmed =
    "✓ 鼠标指令：已发送\n✓ DOM 点击事件：已确认（isTrusted=true, targetMatched=true）\n✓ 导航观察：已发生\n";

TEST_F(BrowserE2E, ShopTaskFromOpenToClose) {
  const std::string id = "s-1001";
  auto opened = cli({"store", "open", "--id", id, "--url", shop("/")});
  EXPECT_EQ(opened.Stderr, "✓ 店铺已打开\n");
  base::Json store = data(opened);
  EXPECT_EQ(store["status"], "open");
  ASSERT_FALSE(store.value("targetId", "").empty()) << store.dump();

  auto visited = cli({"page", "visit", "--store-id", id, "--url", shop("/search")});
  EXPECT_EQ(visited.ExitCode, 0) << visited.Stderr;
  // Confirmations go to stderr, so stdout stays empty for a command that has no data to return.
  EXPECT_EQ(visited.Stdout, "");
  EXPECT_EQ(visited.Stderr, "✓ 页面已导航\n");
  // The results table is read by the next command without a wait, so the test relies on --submit
  // returning only once the new page can be queried.
  auto typed = cli({"page", "input", "--store-id", id, "--selector", "#q", "--text", "lamp", "--submit"});
  EXPECT_EQ(typed.Stderr, "✓ 已输入\n");

  // The result table, read as elements and as the page's semantic outline.
  base::Json rows = data(cli({"page", "query", "--store-id", id, "--selector", "#results tbody tr"}));
  // This stops the test on a wrong count, because rows[2] is indexed below.
  ASSERT_EQ(rows.size(), 5u) << rows.dump();
  for (const auto& row : rows) EXPECT_THAT(row.value("text", ""), HasSubstr("Desk Lamp")) << row.dump();
  // The cells of a table row are joined by tabs in its text.
  EXPECT_THAT(rows[2].value("text", ""), HasSubstr("SKU-011\tDesk Lamp 3\t45.25"));
  base::Json snap = data(cli({"page", "snapshot", "--store-id", id}));
  EXPECT_THAT(snap.value("outline", ""), HasSubstr("- cell \"SKU-011\""));
  std::string ref = RefOf(snap, "link", "Desk Lamp 3");
  ASSERT_FALSE(ref.empty()) << snap.dump(2);

  // With --wait-nav the receipt covers the navigation too, and the script that follows reads the
  // product page rather than the result list.
  auto clicked = cli({"page", "click", "--store-id", id, "--ref", ref, "--wait-nav"});
  EXPECT_EQ(clicked.ExitCode, 0);
  EXPECT_EQ(clicked.Stdout, "");
  EXPECT_EQ(clicked.Stderr, kClickConfirmed);
  // The outer parentheses make the braces an object literal; without them the script would parse
  // as a block. Number() turns the price into 45.25, which must match a JSON number and not a
  // string.
  base::Json product = data(cli({"page", "exec", "--store-id", id, "--script",
                                 "({sku: document.querySelector('#sku').textContent, "
                                 "price: Number(document.querySelector('#price').textContent)})"}));
  EXPECT_EQ(product["result"], base::Json::parse(R"({"sku":"SKU-011","price":45.25})"));

  // Sign in; the session cookie stays inside this store's browser context.
  EXPECT_EQ(cli({"page", "visit", "--store-id", id, "--url", shop("/login")}).ExitCode, 0);
  EXPECT_EQ(cli({"page", "input", "--store-id", id, "--selector", "#username", "--text", "demo"}).ExitCode, 0);
  auto submitted =
      cli({"page", "input", "--store-id", id, "--selector", "#password", "--text", "shop-pass-1", "--submit"});
  EXPECT_EQ(submitted.ExitCode, 0) << submitted.Stderr;
  base::Json account = data(cli({"page", "content", "--store-id", id}));
  EXPECT_THAT(account.value("content", ""), HasSubstr("Signed in as demo"));
  EXPECT_EQ(account.value("url", ""), shop("/account"));
  base::Json other = data(cli({"store", "open", "--id", "s-1002", "--url", shop("/account")}));
  // The shop sends a visitor without a session from /account to /login. The second store ending up
  // there, while the first is signed in, shows that cookies are kept apart per store.
  EXPECT_EQ(other.value("url", ""), shop("/login")) << "another store shares the sign-in cookie";
  EXPECT_EQ(cli({"store", "close", "--id", "s-1002"}).ExitCode, 0);

  // A real <input type=file>, then the form posted to the shop.
  const std::string file = workDir() + "/label.bin";
  // The size of 1234 bytes is followed through: it must appear in the upload's answer and again in
  // the list the shop shows after receiving the form.
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  EXPECT_EQ(cli({"page", "visit", "--store-id", id, "--url", shop("/upload")}).ExitCode, 0);
  // A file from outside the bridge's download folder needs the token the first call answers with.
  auto asked = cli({"page", "upload", "--store-id", id, "--file", file, "--selector", "#file"});
  EXPECT_THAT(asked.Stderr, HasSubstr("[CONFIRMATION_REQUIRED]"));
  // The marker "confirmationToken " is 18 characters long with its space, so the token starts
  // right behind it. The next line cuts it at the first quote or newline of the surrounding
  // message.
  std::string token = asked.Stderr.substr(asked.Stderr.find("confirmationToken ") + 18);
  token = token.substr(0, token.find_first_of("\"\n"));
  // The second call repeats the same file and selector and adds only the token.
  base::Json upload = data(cli({"page", "upload", "--store-id", id, "--file", file, "--selector", "#file",
                                "--confirmation-token", token}));
  EXPECT_EQ(upload["files"], base::Json::parse(R"([{"name":"label.bin","size":1234}])"));
  EXPECT_EQ(cli({"page", "click", "--store-id", id, "--selector", "#send", "--wait-nav"}).Stderr, kClickConfirmed);
  base::Json received = data(cli({"page", "query", "--store-id", id, "--selector", "li.uploaded"}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["text"], "label.bin (1234 bytes)");

  const std::string png = workDir() + "/shot.png";
  base::Json shot = data(cli({"page", "screenshot", "--store-id", id, "--path", png}));
  EXPECT_EQ(shot.value("path", ""), png);
  // The size is taken from the PNG itself and then from the answer, so the reported width and
  // height must agree with the image on disk.
  EXPECT_EQ(PngSize(png), std::make_pair(1280u, 800u));
  EXPECT_EQ(shot["width"], 1280);
  EXPECT_EQ(shot["height"], 800);

  // The bridge's own endpoints and key check in front of the real browser.
  auto tools = cli({"kevra", "tools", "--format", "table"});
  EXPECT_THAT(tools.Stdout, HasSubstr("page_snapshot                  Semantic outline"));
  std::ifstream in(configDir() + "/config.json");
  std::string profile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  base::Json cfg = base::Json::parse(profile);
  // Only the key differs from the working configuration, so the refusal can be put down to it. The
  // copy goes to its own directory and leaves the fixture's configuration intact.
  cfg["profiles"]["demo"]["apiKey"] = "not-the-key";
  const std::string badDir = workDir() + "/bad-key";
  std::filesystem::create_directories(badDir);
  std::ofstream(badDir + "/config.json") << cfg.dump();
  auto refused = e2e::RunCli({"page", "list", "--store-id", id}, {.Env = cliEnv(), .ConfigDir = badDir});
  // A rejected key has its own exit code, 3, distinct from the 5 of a tool that ran and failed.
  EXPECT_EQ(refused.ExitCode, 3) << refused.Stderr;
  EXPECT_THAT(refused.Stderr, HasSubstr("invalid api key"));

  auto closed = cli({"store", "close", "--id", id});
  EXPECT_EQ(closed.ExitCode, 0);
  EXPECT_EQ(closed.Stderr, "✓ 店铺已关闭\n");
  // The list still names stores after they are closed, so their status is checked rather than
  // their absence.
  for (const auto& s : data(cli({"store", "list"}))) EXPECT_EQ(s["status"], "closed") << s.dump();
}

TEST_F(BrowserE2E, BadInputFailsClearlyAndTheStoreStaysUsable) {
  const std::string id = "s-1003";
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url", shop("/products")}).ExitCode, 0);
  // The ref is taken on the first product page and the visit below replaces that document, which
  // makes it stale for the first case.
  std::string staleRef = RefOf(data(cli({"page", "snapshot", "--store-id", id})), "link", "Next");
  ASSERT_FALSE(staleRef.empty());
  ASSERT_EQ(cli({"page", "visit", "--store-id", id, "--url", shop("/products?page=2")}).ExitCode, 0);

  // args leaves out the store id, which the loop adds; code is the bracketed error code and detail
  // a fragment that the message must contain.
  struct Case {
    std::vector<std::string> args;
    std::string code, detail;
  };
  // The cases share one open store, so each also shows that the failure before it left the store
  // usable. The timeouts are short and reappear in the messages: the visit gives up after 700 ms
  // on a page asked for with ms=20000.
  const std::vector<Case> cases = {
      {{"page", "click", "--ref", staleRef}, "REF_NOT_FOUND", "take a new page snapshot"},
      {{"page", "click", "--ref", "e999999"}, "REF_NOT_FOUND", "unknown ref"},
      {{"page", "click", "--selector", "#no-such-button"}, "ELEMENT_NOT_FOUND", "#no-such-button"},
      {{"page", "input", "--selector", "#nope", "--text", "x"}, "ELEMENT_NOT_FOUND", "#nope"},
      {{"page", "query", "--selector", "tr[["}, "INVALID_SELECTOR", "tr[["},
      {{"page", "visit", "--url", shop("/slow?ms=20000"), "--timeout", "700"}, "NAVIGATION_TIMEOUT", "700 ms"},
      {{"page", "exec", "--script", "throw new Error('boom')"}, "SCRIPT_ERROR", "boom"},
      {{"page", "wait-element", "--selector", "#never", "--timeout", "300"}, "TIMEOUT", "300 ms"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Inserting at position 2 puts the option behind the command and its verb: page click --ref
    // e999999 becomes page click --store-id s-1003 --ref e999999.
    args.insert(args.begin() + 2, {"--store-id", id});
    auto r = cli(args);
    EXPECT_EQ(r.ExitCode, 5) << c.args[1] << ": " << r.Stderr;
    EXPECT_THAT(r.Stderr, HasSubstr("Kevra 工具调用失败 [" + c.code + "]: ")) << c.args[1];
    EXPECT_THAT(r.Stderr, HasSubstr(c.detail)) << c.args[1];
    // A click that finds no element must also say that no mouse command went out and that no DOM
    // event was run, so the receipt cannot be taken for a partial success.
    if (c.args[1] == "click") {
      EXPECT_THAT(r.Stderr, HasSubstr("✗ 鼠标指令：发送失败\n- DOM 点击事件：未执行\n"));
    }
  }

  // A tab whose renderer dies: calls fail, the store and the tab come back.
  int chromium = data(cli({"store", "open", "--id", id}))["browser"].value("pid", 0);
  // Opening the store again while it is open answers with its browser's pid. A missing pid reads
  // as 0, which must not reach the process search and kill below.
  ASSERT_GT(chromium, 0);
  // The renderers are all killed, since their pids do not tell which one serves the tab. The
  // result of kill() is ignored because a process may already have exited.
  for (int pid : DescendantsWith(chromium, "--type=renderer")) (void)::kill(pid, SIGKILL);
  e2e::RunResult crashed;
  // The crash is noticed some time after the kill, so the call is repeated up to 100 times with
  // 100 ms pauses. If the code never appears, the last answer stays in crashed and the checks
  // below fail.
  for (int i = 0; i < 100; ++i) {
    crashed = cli({"page", "exec", "--store-id", id, "--script", "1"});
    if (crashed.Stderr.find("[TARGET_CRASHED]") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(crashed.ExitCode, 5);
  EXPECT_THAT(crashed.Stderr, HasSubstr("[TARGET_CRASHED]"));
  // A visit alone must revive the tab; the store is not opened again.
  EXPECT_EQ(cli({"page", "visit", "--store-id", id, "--url", shop("/products")}).ExitCode, 0);
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "1 + 1"}))["result"], 2);
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, TabsThePageOpensAreTheStoresTabs) {
  const std::string id = "s-1002";
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url", shop("/promo")}).ExitCode, 0);
  // A link with target=_blank, then (on the tab now behind it) window.open.
  base::Json first = data(cli({"page", "list", "--store-id", id}));
  // This is the default tab before any link has opened another, kept so that later steps can tell
  // whether the default moved.
  const std::string opener = first.value("defaultTargetId", "");
  EXPECT_EQ(cli({"page", "click", "--store-id", id, "--selector", "#promo-tab"}).Stderr, kClickConfirmed);
  // No target id is given, so this click goes to the default tab. It finds #promo-window only if
  // the tab opened by the first click did not become the default.
  EXPECT_EQ(cli({"page", "click", "--store-id", id, "--selector", "#promo-window"}).Stderr, kClickConfirmed);
  base::Json tabs = data(cli({"page", "list", "--store-id", id}));
  // The opener and one new tab per click make three. They are listed in order of opening, so index
  // 1 belongs to the link and index 2 to window.open.
  ASSERT_EQ(tabs["pages"].size(), 3u) << tabs.dump();
  EXPECT_EQ(tabs["defaultTargetId"], opener);
  EXPECT_EQ(tabs["pages"][2]["url"], shop("/products/SKU-004"));

  const std::string opened = tabs["pages"][1].value("targetId", "");
  // Selecting changes the default: the next script runs in the chosen tab without naming it, while
  // an explicit --target-id still reaches the opener.
  EXPECT_EQ(cli({"page", "select", "--store-id", id, "--target-id", opened}).ExitCode, 0);
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "location.pathname"}))["result"],
            "/products/SKU-003");
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--target-id", opener, "--script", "location.pathname"}))["result"],
            "/promo");
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, ChromiumKilledUnderARunningCall) {
  const std::string id = "s-1002";
  base::Json before = data(cli({"store", "open", "--id", id}));
  int pid = before["browser"].value("pid", 0);
  ASSERT_GT(pid, 0) << before.dump();
  // Declared before the future, so it is destroyed after it. If an assertion ends the test early,
  // the future's destructor first waits for the call while the server object still exists.
  HeldPage held;
  ASSERT_FALSE(held.server.Start());
  std::string url = "http://127.0.0.1:" + std::to_string(held.server.Port()) + "/held";
  auto running = std::async(std::launch::async, [&] {
    return cli({"page", "visit", "--store-id", id, "--url", url, "--timeout", "20000"});
  });
  // Waiting for the request proves that the visit is in progress; a kill sent earlier could hit
  // the browser before the call had begun to navigate.
  ASSERT_TRUE(held.waitAsked()) << "the page was never requested";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The result is collected before the server stops, so the failure comes from the dead browser
  // and not from a connection the server dropped.
  auto r = running.get();
  held.server.Stop();
  EXPECT_EQ(r.ExitCode, 5) << r.Stderr;
  EXPECT_THAT(r.Stderr, HasSubstr("[BROWSER_CLOSED]"));
  // No close command was sent: the death of the browser alone must mark the store as closed.
  for (const auto& s : data(cli({"store", "list"}))) EXPECT_EQ(s["status"], "closed") << s.dump();

  base::Json after = data(cli({"store", "open", "--id", id, "--url", shop("/")}));
  // A different pid shows that opening the store started a new browser instead of answering with
  // the dead one.
  EXPECT_NE(after["browser"].value("pid", 0), pid);
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "document.title"}))["result"],
            "Plovex Demo Shop · Plovex Demo Shop");
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

}  // namespace
}  // namespace browser

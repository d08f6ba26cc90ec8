// The real browser on the pages real sites have: frames, long lists, forms,
// downloads, shadow DOM and pages that fight the click receipt.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "browser/browser_fixture.h"

namespace browser {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives a real browser through cli() and invoke() on small pages that are awkward to read or
// click, with store s-1001 open for the length of a test and closed at its end. State lives in the
// open page between calls, so a later call sees what an earlier one changed and the order inside a
// test matters. data() yields the JSON answer of a call, while Stderr carries receipts and error
// codes. The text below is the entire stderr of a click that was confirmed and led to no
// navigation, so comparing it by equality also rules out extra warnings.
constexpr const char* kConfirmed =
    "✓ 鼠标指令：已发送\n✓ DOM 点击事件：已确认（isTrusted=true, targetMatched=true）\n- 导航观察：未请求\n";

TEST_F(BrowserE2E, FramesOfEitherOriginAreReadAndActedOn) {
  const std::string id = "s-1001";
  std::string inner = Page("/inner", "<button onclick=\"this.textContent='same done'\">same origin</button><p>inner text</p>");
  std::string other = CrossOrigin(Page("/other", "<button onclick=\"this.textContent='cross done'\">cross origin</button>"
                                                 "<p class=x>other text</p>"));
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url",
                 Page("/framed", "<h1>outer</h1><iframe title=same src=\"" + inner + "\"></iframe><iframe title=cross src=\"" +
                                     other + "\"></iframe>")})
                .ExitCode,
            0);
  base::Json snap = data(cli({"page", "snapshot", "--store-id", id}));
  std::string outline = snap.value("outline", "");
  // Frame content must come directly under its Iframe line, indented by two more spaces, which
  // shows that the outline nests the frame's document instead of listing it separately.
  EXPECT_THAT(outline, HasSubstr("- Iframe \"same\"\n  - button \"same origin\""));
  EXPECT_THAT(outline, HasSubstr("- Iframe \"cross\"\n  - button \"cross origin\""));
  for (const std::string name : {"same origin", "cross origin"}) {
    // Both refs come from the one snapshot taken before the loop, so the ref in the second frame
    // must still work after the first click has changed the text in the other frame.
    std::string ref = RefOf(snap, "button", name);
    ASSERT_FALSE(ref.empty()) << outline;
    EXPECT_EQ(cli({"page", "click", "--store-id", id, "--ref", ref}).Stderr, kConfirmed) << name;
  }
  std::string after = data(cli({"page", "snapshot", "--store-id", id})).value("outline", "");
  EXPECT_THAT(after, HasSubstr("button \"same done\""));
  EXPECT_THAT(after, HasSubstr("button \"cross done\""));
  std::string text = data(cli({"page", "content", "--store-id", id})).value("content", "");
  EXPECT_THAT(text, HasSubstr("inner text"));
  EXPECT_THAT(text, HasSubstr("other text"));
  base::Json found = data(cli({"page", "query", "--store-id", id, "--selector", "p.x"}));
  // Only the paragraph in the cross-origin frame has class x. One row therefore shows that the
  // query enters that frame and reports its match once.
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["text"], "other text");
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, LongListsAreCutEarlyAndSaySo) {
  const std::string id = "s-1001";
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url",
                 Page("/long", "<ul id=l></ul><script>let h = ''; for (let i = 0; i < 20000; i++) "
                               "h += `<li><a href=\"#${i}\">item ${i}</a></li>`; l.innerHTML = h;</script>")})
                .ExitCode,
            0);
  base::Json snap = data(cli({"page", "snapshot", "--store-id", id, "--max-items", "20"}));
  EXPECT_EQ(snap["truncated"], true);
  EXPECT_EQ(snap["shown"], 20);
  const std::string outline = snap.value("outline", "");
  // Twenty lines joined by newlines hold 19 of them, with none at the end. The notice of the cut
  // is in the truncated and shown fields, not in an extra outline line.
  EXPECT_EQ(std::count(outline.begin(), outline.end(), '\n'), 19);
  base::Json rows = data(cli({"page", "query", "--store-id", id, "--selector", "li"}));
  // Without --max-items the query stops at 500 rows and appends one record about the cut, hence
  // 501. Items count from 0, so the last real row is item 499 at index 499, and index 500 holds
  // the record with the full count of 20000.
  ASSERT_EQ(rows.size(), 501u);
  EXPECT_EQ(rows[499]["text"], "item 499");
  EXPECT_EQ(rows[500], base::Json::parse(R"({"truncated":true,"count":20000,"shown":500})"));
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, FormFieldsTakeValuesAsAUserGivesThem) {
  const std::string id = "s-1001";
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url",
                 Page("/form", "<select id=colour><option value=r>Red</option><option value=b>Blue</option></select>"
                               "<input id=qty type=number value=1><input id=day type=date><input id=ok type=checkbox>"
                               "<input id=name value=old><p id=log></p><script>for (const el of document.querySelectorAll"
                               "('select,input')) el.addEventListener('change', () => log.textContent += el.id + ' ')"
                               "</script>")})
                .ExitCode,
            0);
  // The extra arguments follow the selector on the command line; value is what the element's own
  // value property must read afterwards.
  struct Case {
    std::vector<std::string> extra;
    std::string selector, value;
  };
  // The select is given its visible label Blue but must end up with the option value b. The fields
  // that start with content, 1 and old, pass --clear, so the expected value is the new text alone.
  for (const Case& c : std::vector<Case>{{{"--text", "Blue"}, "#colour", "b"},
                                         {{"--text", "7", "--clear"}, "#qty", "7"},
                                         {{"--text", "2024-02-29"}, "#day", "2024-02-29"},
                                         {{"--text", "new", "--clear"}, "#name", "new"}}) {
    std::vector<std::string> args = {"page", "input", "--store-id", id, "--selector", c.selector};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(cli(args).ExitCode, 0) << c.selector;
    std::string script = "document.querySelector('" + c.selector + "').value";
    // An input's value property is a string even for type=number, so the result is compared with
    // "7" and not with the number 7.
    EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", script}))["result"], c.value) << c.selector;
  }
  EXPECT_EQ(cli({"page", "input", "--store-id", id, "--selector", "#ok", "--text", "true"}).ExitCode, 0);
  // Ticking a checkbox does not alter its value property, so the checked property is read here
  // instead of reusing the loop above.
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "ok.checked"}))["result"], true);
  // The listener appends the id and a space on each change event. Finding "colour day" means that
  // the select and the date field both fired one, with nothing logged between them although #qty
  // was filled in between.
  EXPECT_THAT(data(cli({"page", "exec", "--store-id", id, "--script", "log.textContent"}))["result"].get<std::string>(),
              HasSubstr("colour day"));
  auto bad = cli({"page", "input", "--store-id", id, "--selector", "#day", "--text", "02/29/2024"});
  // In a raw string the backslashes are literal: the quotes inside the message reach stderr in
  // escaped form, here and in the next message.
  EXPECT_THAT(bad.Stderr, HasSubstr(R"([INVALID_VALUE]: \"02/29/2024\" is not a value a date field takes (YYYY-MM-DD))"));
  auto missing = cli({"page", "input", "--store-id", id, "--selector", "#colour", "--text", "Green"});
  EXPECT_THAT(missing.Stderr, HasSubstr(R"(no option has the value or text \"Green\")"));
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, DownloadsLandInTheProfileAndNothingInTheRealHome) {
  const std::string id = "s-1001";
  const std::string gbk = "\xc4\xe3\xba\xc3,\xca\xc0\xbd\xe7\n";  // not UTF-8
  // The bytes are served as a binary type and later compared unchanged, so any text decoding on
  // the way to disk would show up as a difference.
  std::string file = Page("/report.csv", gbk, "application/octet-stream");
  ASSERT_EQ(cli({"store", "open", "--id", id, "--url",
                 Page("/dl", "<a id=get download=report.csv href=\"" + file + "\">get the report</a>")})
                .ExitCode,
            0);
  // Invoking the tool by name gives its JSON report, whose effect and download fields are needed
  // below.
  auto clicked = invoke("click_element", {{"storeId", id}, {"selector", "#get"}});
  base::Json report = data(clicked);
  EXPECT_EQ(report["effect"], "download");
  base::Json got = report["download"];
  // The state must already be completed when the click returns, because the file is read right
  // after this without any wait.
  EXPECT_EQ(got["state"], "completed");
  EXPECT_EQ(got["filename"], "report.csv");
  // If the report has no path, the stream fails to open and reads as an empty string, so the
  // comparison below fails rather than passing unnoticed.
  std::ifstream in(got.value("path", ""), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), gbk);
  // is_empty() throws when the directory does not exist, so homeDir() has to be there even though
  // nothing may be written to it.
  EXPECT_TRUE(std::filesystem::is_empty(homeDir())) << "something was written to the emulator's HOME";
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, ClickReceiptsComeFromOutsideThePage) {
  const std::string id = "s-1001";
  // The cover spans 90px to 150px from the top and comes later in the document, so it lies over
  // the button placed at 100px. The counter stays in normal flow above it and can be clicked.
  ASSERT_EQ(
      cli({"store", "open", "--id", id, "--url",
           Page("/receipts",
                "<div id=host></div><button id=covered style='position:absolute;top:100px'>covered</button>"
                "<div id=cover style='position:absolute;top:90px;left:0;width:400px;height:60px'></div>"
                "<button id=count>0</button><script>"
                "host.attachShadow({mode: 'open'}).innerHTML = '<button id=inside>inside</button>';"
                "count.onclick = () => count.textContent = Number(count.textContent) + 1;"
                // The page tries to answer for every click listener it can reach.
                "const add = EventTarget.prototype.addEventListener;"
                "EventTarget.prototype.addEventListener = function (type, fn, o) {"
                "  if (type === 'click' && typeof fn === 'function') setTimeout(() => fn({isTrusted: true, target: covered,"
                "  composedPath: () => [covered]}), 0);"
                "  return add.call(this, type, fn, o); };"
                "</script>")})
          .ExitCode,
      0);
  // The >>> steps from the host into its shadow root; a plain #inside selector does not cross that
  // boundary in the DOM.
  EXPECT_EQ(cli({"page", "click", "--store-id", id, "--selector", "#host >>> #inside"}).Stderr, kConfirmed);
  auto covered = cli({"page", "click", "--store-id", id, "--selector", "#covered"});
  // The real click lands on the cover, while the page's patched listener claims a trusted event on
  // the button. A mismatch in the receipt shows that the page's claim was not believed.
  EXPECT_THAT(covered.Stderr, HasSubstr("✗ DOM 点击事件：目标或可信状态不匹配"));

  // Parallel clicks on one tab are taken one at a time, each with its own receipt.
  std::vector<std::future<e2e::RunResult>> clicks;
  for (int i = 0; i < 4; ++i) {
    // std::launch::async gives each click its own thread; deferred calls would run one after
    // another inside get(). Capturing id by reference works because these futures block on
    // destruction, so no thread outlives the test body.
    clicks.push_back(std::async(std::launch::async, [&] { return cli({"page", "click", "--store-id", id, "--selector", "#count"}); }));
  }
  for (auto& f : clicks) EXPECT_EQ(f.get().Stderr, kConfirmed);
  // Reading the counter after all four get() calls means that every click has finished. It starts
  // at 0 and adds one per click, so a lost or doubled click gives something other than 4.
  EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", "count.textContent"}))["result"], "4");
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

TEST_F(BrowserE2E, SmallerFaultsAnswerTruthfully) {
  const std::string id = "s-1001";
  auto broken = cli({"store", "open", "--id", id, "--url", "http://127.0.0.1:1/nothing-listens"});
  EXPECT_EQ(broken.ExitCode, 5);
  EXPECT_THAT(broken.Stderr, HasSubstr("[NAVIGATION_FAILED]: store s-1001 is open, but http://127.0.0.1:1/nothing-listens did not load"));
  // There is no second open here: the visit works only if the store really stayed open after its
  // first page failed to load.
  ASSERT_EQ(cli({"page", "visit", "--store-id", id, "--url", Page("/plain", "<p>plain</p>")}).ExitCode, 0);

  auto selector = cli({"page", "wait-element", "--store-id", id, "--selector", "div[[", "--timeout", "5000"});
  // A malformed selector must be reported as such and not as a timeout, even though the command is
  // one that waits.
  EXPECT_THAT(selector.Stderr, HasSubstr("[INVALID_SELECTOR]"));

  struct Case {
    std::string script;
    base::Json result;
  };
  // These are values plain JSON cannot carry. A BigInt becomes a string of its digits, a Map an
  // object, a Set an array, NaN and Infinity strings, and undefined null. Date.UTC counts months
  // from 0, so month 1 gives February.
  for (const Case& c : std::vector<Case>{
           {"12345678901234567890n", "12345678901234567890"},
           {"new Date(Date.UTC(2024, 1, 29, 12))", "2024-02-29T12:00:00.000Z"},
           {"new Map([['a', 1], ['b', new Set([2, 3])]])", base::Json::parse(R"({"a":1,"b":[2,3]})")},
           {"[NaN, Infinity, undefined]", base::Json::parse(R"(["NaN","Infinity",null])")},
       }) {
    EXPECT_EQ(data(cli({"page", "exec", "--store-id", id, "--script", c.script}))["result"], c.result) << c.script;
  }
  auto circular = cli({"page", "exec", "--store-id", id, "--script", "const a = {b: {}}; a.b.a = a; a"});
  // The path starts at the result itself, written $: its b holds an object whose a points back to
  // the start, hence $.b.a.
  EXPECT_THAT(circular.Stderr, HasSubstr("[SCRIPT_ERROR]: the script threw: the result is circular: $.b.a"));

  auto unknown = cli({"page", "extract", "--store-id", "no-such-store"});
  EXPECT_EQ(unknown.ExitCode, 5);
  EXPECT_THAT(unknown.Stderr, HasSubstr("[STORE_NOT_FOUND]"));
  EXPECT_EQ(cli({"store", "close", "--id", id}).ExitCode, 0);
}

}  // namespace
}  // namespace browser

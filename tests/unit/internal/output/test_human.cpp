/*
 * Checks that control characters in text for people are shown as escapes, that a written line
 * stays one line, and that long text is cut with its size given. HumanText, HumanView and
 * NeedsEscape run over one table, so they must agree on which inputs change.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/output/human.h"
#include "internal/sys/io.h"

namespace output {
namespace {

TEST(HumanText, EveryControlIsShownNeverObeyed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain 店铺 é 🏪 <b>&", "plain 店铺 é 🏪 <b>&"},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {"tab\there", "tab\\there"},
      {"\x1b[31mred\x1b]0;title\x07", "\\x1b[31mred\\x1b]0;title\\x07"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"csi \xc2\x9b" "2J nel \xc2\x85", "csi \\u009b2J nel \\u0085"},
      {"bad \xff cut \xe5\xba", "bad \\xff cut \\xe5\\xba"},
      // Bidi and zero-width format characters are text, not controls.
      {"\xe2\x80\xae" "abc\xe2\x80\x8b", "\xe2\x80\xae" "abc\xe2\x80\x8b"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(HumanText(in), want) << in;
    EXPECT_EQ(NeedsEscape(in), in != want) << in;
    // Backslashes are not escaped themselves, so a second pass finds nothing left to change.
    EXPECT_EQ(HumanText(want), want) << "escaping twice: " << in;
    std::string scratch;
    EXPECT_EQ(HumanView(in, scratch), want) << in;
  }
}

TEST(HumanText, WriteLineEndsTheLineOnlyOnce) {
  base::StringWriter w;
  ASSERT_FALSE(WriteLine(w, "✗ 解绑失败 storeId=1: bad\nError: forged"));
  ASSERT_FALSE(WriteLine(w, "✓ done"));
  EXPECT_EQ(w.str(), "✗ 解绑失败 storeId=1: bad\\nError: forged\n✓ done\n");
}

TEST(Abbreviate, CutsOnACharacterBoundaryAndGivesTheSize) {
  EXPECT_EQ(Abbreviate("short", 5), "short");
  EXPECT_EQ(Abbreviate("longer", 4), "long… (6 bytes)");
  // "店" is three bytes: a cut at 4 would split the second one.
  EXPECT_EQ(Abbreviate("店店店", 4), "店… (9 bytes)");
  // Not even the first character fits into two bytes, so only the mark and the full size, 2 x 3,
  // remain.
  EXPECT_EQ(Abbreviate("店店", 2), "… (6 bytes)");
}

}  // namespace
}  // namespace output

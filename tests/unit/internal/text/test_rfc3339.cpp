#include <gtest/gtest.h>

#include "internal/text/format.h"
#include "internal/text/rfc3339.h"

namespace base {
namespace {

using std::chrono::seconds;

TEST(RFC3339, ParsesZonesAndFractions) {
  const Clock::TimePoint epoch2026(seconds(1767225600));  // 2026-01-01T00:00:00Z
  struct Case {
    const char* text;
    Clock::TimePoint want;
  } cases[] = {
      {"2026-01-01T00:00:00Z", epoch2026},
      {"2026-01-01T08:00:00+08:00", epoch2026},
      {"2025-12-31T19:30:00-04:30", epoch2026},
      {"2026-01-01t00:00:00z", epoch2026},
      {"2026-01-01T00:00:00.5Z", epoch2026 + std::chrono::milliseconds(500)},
      {"2024-02-29T12:00:00Z", Clock::TimePoint(seconds(1709208000))},
      {"1970-01-01T00:00:00Z", Clock::TimePoint()},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(RFC3339, RefusesMalformedTexts) {
  for (const char* text : {"", "yesterday", "2026-01-01", "2026-01-01T00:00:00", "2026-01-01 00:00:00Z",
                           "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-01-01T24:00:00Z",
                           "2026-01-01T00:00:00+0800", "2026-01-01T00:00:00Zjunk", "2026-01-01T00:00:00.Z",
                           "2026-1-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

// The clock holds nanoseconds in 64 bits: instants outside 1677-09-21 ..
// 2262-04-11 are refused instead of overflowing (a cache file can hold any year).
TEST(RFC3339, RefusesInstantsTheClockCannotHold) {
  for (const char* text : {"0000-01-01T00:00:00Z", "1677-01-01T00:00:00Z", "2263-01-01T00:00:00Z",
                           "9999-12-31T23:59:59.999999999-23:59"}) {
    auto got = ParseRFC3339(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), Format("parsing time %q: out of range", text));
  }
  for (const char* text : {"1678-01-01T00:00:00Z", "2262-01-01T00:00:00Z"}) EXPECT_TRUE(ParseRFC3339(text)) << text;
}

TEST(RFC3339, LocalFormatReadsBackToTheSameSecond) {
  const Clock::TimePoint t(seconds(1767225600) + std::chrono::milliseconds(750));
  std::string text = FormatRFC3339Local(t);
  EXPECT_TRUE((text.size() == 20 && text.back() == 'Z') ||
              (text.size() == 25 && (text[19] == '+' || text[19] == '-') && text[22] == ':'))
      << text;
  auto back = ParseRFC3339(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(*back, Clock::TimePoint(seconds(1767225600)));
}

}  // namespace
}  // namespace base

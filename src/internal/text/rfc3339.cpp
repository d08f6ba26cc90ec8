/*
 * Converts between clock time points and RFC 3339 text. Writing relies on the C library for the
 * local zone, while reading does its own calendar arithmetic and so does not depend on the zone of
 * the machine. ParseRFC3339 checks the fixed 19-character part first, then the fraction, then the
 * zone, and only then computes seconds since 1970.
 */
#include "internal/text/rfc3339.h"

#include <ctime>
#include <limits>

#include "internal/text/format.h"

namespace base {

namespace {

// Reads exactly `n` decimal digits at s[pos]; -1 when they are not there.
int digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12; the parser tests the month before it calls this.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day last. For 1970-01-01 that gives y 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string FormatRFC3339Local(Clock::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  // The sign is split off before dividing, or an offset of -1800 seconds would lose it: this way
  // it prints "-00:30".
  std::string sign = off < 0 ? "-" : "+";
  if (off < 0) off = -off;
  return std::string(buf) + Format("%s%02d:%02d", sign, off / 3600, (off % 3600) / 60);
}

Result<Clock::TimePoint> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(Errorf("parsing time %q: not an RFC 3339 date-time", s)); };
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return bad();
  // Indexing is in bounds here, since reading the seconds proved at least 19 characters.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return bad();
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return bad();
  }
  size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    long long scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // ".5" adds 500000000. After nine digits scale is 0, so further ones are accepted but add
      // nothing.
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  if (pos >= s.size()) return bad();
  long long offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    // s[pos + 3] is looked at only after the minutes behind it were found.
    if (oh < 0 || om < 0 || s[pos + 3] != ':' || oh > 23 || om > 59) return bad();
    offset = (oh * 3600LL + om * 60LL) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  // Local time minus its offset is UTC: 08:00 at +08:00 is 00:00. The one second held back in
  // kMaxSecs leaves room for the fraction.
  long long secs = daysFromCivil(year, month, day) * 86400LL + hour * 3600LL + minute * 60LL + second - offset;
  // The clock counts nanoseconds in 64 bits (years 1678 to 2261): an instant
  // beyond that cannot be held.
  constexpr long long kMaxSecs = std::numeric_limits<Clock::Duration::rep>::max() / 1000000000 - 1;
  if (secs < -kMaxSecs || secs > kMaxSecs) return Fail(Errorf("parsing time %q: out of range", s));
  return Clock::TimePoint(std::chrono::duration_cast<Clock::TimePoint::duration>(std::chrono::seconds(secs) +
                                                                                 std::chrono::nanoseconds(nanos)));
}

}  // namespace base

// Unit tests of cadence steps: reading their text form, the failures on
// malformed texts, and writing steps back in a form that reads the same.

#include "duration/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(DurationTest, ReadsGroupsAndSumsThem) {
  struct Case {
    const char* in;
    std::int64_t ns;
  };
  const Case cases[] = {
      {"", 0},
      {"0s", 0},
      {"0d", 0},
      {"1d", kDay},
      {"36h", 36 * kHour},
      {"1w2d3h4m5s", kWeek + 2 * kDay + 3 * kHour + 4 * kMinute + 5 * kSecond},
      {"5s1w", kWeek + 5 * kSecond},
      {"1h1h", 2 * kHour},
      {"0001h", kHour},
      {"007d", 7 * kDay},
      // The largest count of each unit.
      {"9223372036s", 9223372036 * kSecond},
      {"153722867m", 153722867 * kMinute},
      {"2562047h", 2562047 * kHour},
      {"106751d", 106751 * kDay},
      {"15250w", 15250 * kWeek},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<duration> d = parseDuration(c.in);
    ASSERT_TRUE(d) << d.error().text;
    EXPECT_EQ(d->ns, c.ns);
  }
}

TEST(DurationTest, RefusesMalformedTextsNamingThem) {
  struct Case {
    const char* in;
    const char* err;
  };
  const Case cases[] = {
      // Digits with no unit after them: the digits alone.
      {"10", "10"},
      {"1d010", "010"},
      {"5", "5"},
      // A unit with no digits before it.
      {"d", "cadence step \"d\": no count before \"d\""},
      {"5ms", "cadence step \"5ms\": no count before \"s\""},
      {"-1d", "cadence step \"-1d\": no count before \"-\""},
      {"1d 2h", "cadence step \"1d 2h\": no count before \" \""},
      {"\u00b5", "cadence step \"\u00b5\": no count before \"\u00b5\""},
      // Unknown units; a character outside ASCII is named whole.
      {"5x", "cadence step \"5x\": unknown unit \"x\" in \"5x\""},
      {"1.5h", "cadence step \"1.5h\": unknown unit \".\" in \"1.\""},
      {"1H", "cadence step \"1H\": unknown unit \"H\" in \"1H\""},
      {"5\u00b5s",
       "cadence step \"5\u00b5s\": unknown unit \"\u00b5\" in \"5\u00b5\""},
      // Control characters and bytes that are not UTF-8 come out escaped.
      {"2\xff",
       "cadence step \"2\\xFF\": unknown unit \"\\xFF\" in \"2\\xFF\""},
      {"1\x1b[2J",
       "cadence step \"1\\x1B[2J\": unknown unit \"\\x1B\" in \"1\\x1B\""},
      // Out of range: the count itself, or the group's nanoseconds.
      {"9223372036854775808s",
       "cadence step \"9223372036854775808s\": count 9223372036854775808 is "
       "out of range"},
      {"9223372037s",
       "cadence step \"9223372037s\": \"9223372037s\" is out of range"},
      {"153722868m",
       "cadence step \"153722868m\": \"153722868m\" is out of range"},
      {"2562048h", "cadence step \"2562048h\": \"2562048h\" is out of range"},
      {"106752d", "cadence step \"106752d\": \"2562048h\" is out of range"},
      {"15251w", "cadence step \"15251w\": \"2562168h\" is out of range"},
      // Counts whose hours, or whose sum, leave the 64-bit range.
      {"9223372036854775807d",
       "cadence step \"9223372036854775807d\": \"9223372036854775807d\" is out "
       "of range"},
      {"54901024028897945w",
       "cadence step \"54901024028897945w\": \"54901024028897945w\" is out of "
       "range"},
      {"2562047h2562047h",
       "cadence step \"2562047h2562047h\": the sum of its groups is out of "
       "range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<duration> d = parseDuration(c.in);
    ASSERT_FALSE(d) << d->ns;
    EXPECT_EQ(d.error().text, c.err);
  }
}

TEST(DurationTest, WritesWeeksAndDaysThenTheRest) {
  struct Case {
    std::int64_t ns;
    const char* out;
  };
  const Case cases[] = {
      {0, "0s"},
      {kDay, "1d0s"},
      {36 * kHour, "1d12h0m0s"},
      {kWeek, "1w0s"},  // exactly one week, and just below it
      {kWeek - kSecond, "6d23h59m59s"},
      {8 * kDay, "1w1d0s"},
      {2 * kWeek, "2w0s"},
      {90 * kMinute, "1h30m0s"},
      {kHour, "1h0m0s"},
      {60 * kSecond, "1m0s"},
      {45 * kSecond, "45s"},
      {-8 * kDay, "-192h0m0s"},
      {kDay + 1, "1d1ns"},
      // Below a second: one unit, fraction digits without trailing zeros.
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {1001, "1.001\u00b5s"},
      {1000000, "1ms"},
      {1234567, "1.234567ms"},
      {-1, "-1ns"},
      // From a second up: fractions of the seconds.
      {1500000000, "1.5s"},
      {kHour + 1, "1h0m0.000000001s"},
      {kMax, "15250w1d23h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(formatDuration(duration{c.ns}), c.out);
  }
}

// Reading makes whole seconds from 0 up to the largest count of seconds;
// every such step must be written so that it reads back unchanged.
TEST(DurationTest, WrittenStepsReadBack) {
  std::vector<std::int64_t> seconds = {
      0, 1, 59, 60, 3599, 3600, 86399, 86400, 604799, 604800, 9223372036};
  for (std::int64_t s = 0; s < 2 * 604800; s += 37) seconds.push_back(s);
  std::mt19937_64 gen(20231);
  std::uniform_int_distribution<std::int64_t> any(0, kMax / kSecond);
  for (int i = 0; i < 20000; ++i) seconds.push_back(any(gen));
  for (std::int64_t s : seconds) {
    duration d{s * kSecond};
    std::string text = formatDuration(d);
    Result<duration> back = parseDuration(text);
    ASSERT_TRUE(back) << s << " as " << text << ": " << back.error().text;
    ASSERT_EQ(*back, d) << s << " as " << text;
  }
}

}  // namespace

// Unit tests of plain scalars: words and special forms, integers in every
// base, floats, timestamps, and the writer's quoting agreeing with them.

#include "yamldb/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <string>

namespace {

// Feeds hand-written texts to resolvePlain and readsAsNonText and compares the outcome with the
// expected kind, value or quoting decision. Kinds are compared through their names, so a failed
// check prints words instead of enum numbers. The last tests tie the two functions together on
// generated texts: what resolvePlain takes for non-text must also pass the quick rejections by
// first byte and by letter that readsAsNonText makes before it resolves anything. The tests share
// no state, so their order does not matter.
const char* kindName(PlainKind k) {
  switch (k) {
    case PlainKind::Null:
      return "null";
    case PlainKind::Bool:
      return "bool";
    case PlainKind::Int:
      return "int";
    case PlainKind::Uint:
      return "uint";
    case PlainKind::Float:
      return "float";
    case PlainKind::Timestamp:
      return "timestamp";
    case PlainKind::Merge:
      return "merge";
    case PlainKind::Text:
      return "text";
  }
  return "?";
}

TEST(ScalarTest, ResolvesWordsAndSpecialForms) {
  struct Case {
    const char* in;
    PlainKind kind;
    // Compared for Bool rows alone; in the other rows it is a filler.
    bool b;
  };
  // Words match in whole and only in the listed casings, so nULL, yEs and offf stay text. "42
  // apples" takes the number path because of its first digit and falls out of it at the space.
  const Case cases[] = {
      {"", PlainKind::Null, false},      {"~", PlainKind::Null, false},
      {"null", PlainKind::Null, false},  {"Null", PlainKind::Null, false},
      {"NULL", PlainKind::Null, false},  {"nULL", PlainKind::Text, false},
      {"~~", PlainKind::Text, false},    {"y", PlainKind::Bool, true},
      {"Y", PlainKind::Bool, true},      {"yes", PlainKind::Bool, true},
      {"Yes", PlainKind::Bool, true},    {"YES", PlainKind::Bool, true},
      {"yEs", PlainKind::Text, false},   {"true", PlainKind::Bool, true},
      {"True", PlainKind::Bool, true},   {"TRUE", PlainKind::Bool, true},
      {"on", PlainKind::Bool, true},     {"On", PlainKind::Bool, true},
      {"ON", PlainKind::Bool, true},     {"n", PlainKind::Bool, false},
      {"N", PlainKind::Bool, false},     {"no", PlainKind::Bool, false},
      {"No", PlainKind::Bool, false},    {"NO", PlainKind::Bool, false},
      {"false", PlainKind::Bool, false}, {"False", PlainKind::Bool, false},
      {"FALSE", PlainKind::Bool, false}, {"off", PlainKind::Bool, false},
      {"Off", PlainKind::Bool, false},   {"OFF", PlainKind::Bool, false},
      {"yes!", PlainKind::Text, false},  {"offf", PlainKind::Text, false},
      {"<<", PlainKind::Merge, false},   {"<<<", PlainKind::Text, false},
      {"<", PlainKind::Text, false},     {"hello", PlainKind::Text, false},
      {"nope", PlainKind::Text, false},  {"42 apples", PlainKind::Text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Plain p = resolvePlain(c.in);
    EXPECT_STREQ(kindName(p.kind), kindName(c.kind));
    if (c.kind == PlainKind::Bool) {
      EXPECT_EQ(p.b, c.b);
    }
  }
}

TEST(ScalarTest, ResolvesIntegersInEveryBase) {
  struct Case {
    const char* in;
    std::int64_t v;
  };
  // Underscores are dropped before the digits are read, so 1__0_ is 10. A leading 0 before further
  // characters selects octal: 017 is 1 * 8 + 7 = 15. The magnitude 2^63 is accepted only with a
  // minus sign, where it gives INT64_MIN.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"+5", 5},
      {"-17", -17},
      {"1_000", 1000},
      {"1__0_", 10},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"00", 0},
      {"0b101", 5},
      {"0B11", 3},
      {"-0b1", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-0x8000000000000000", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Plain p = resolvePlain(c.in);
    // The value is meaningful only once the kind is right, hence the assertion, which ends the
    // whole test at the first wrong row.
    ASSERT_STREQ(kindName(p.kind), "int");
    EXPECT_EQ(p.i, c.v);
  }
}

TEST(ScalarTest, ResolvesLargeUnsignedAboveTheSignedRange) {
  struct Case {
    const char* in;
    std::uint64_t v;
  };
  // From 2^63, one above INT64_MAX, up to UINT64_MAX. One more than that no longer fits and
  // becomes a float, as a row of the float test shows.
  const Case cases[] = {
      {"9223372036854775808", 9223372036854775808u},
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Plain p = resolvePlain(c.in);
    ASSERT_STREQ(kindName(p.kind), "uint");
    EXPECT_EQ(p.u, c.v);
  }
}

TEST(ScalarTest, ResolvesFloatsOfTheGivenForm) {
  struct Case {
    const char* in;
    double v;
  };
  // Integers are tried first, and what they refuse may still be a float. In 08 the leading 0
  // selects octal, the digit 8 is refused, and the float form then reads it as decimal 8. The last
  // two rows lie one step outside the uint64 and int64 ranges.
  const Case cases[] = {
      {"1.5", 1.5},
      {"1e3", 1000},
      {"1E3", 1000},
      {"-1.9", -1.9},
      {"+2.", 2},
      {".5", 0.5},
      {".25e3", 250},
      {"-.5", -0.5},
      {"08", 8},
      {"09.5", 9.5},
      {"1_0.5", 10.5},
      {"1.e2", 100},
      {"-1e30", -1e30},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Plain p = resolvePlain(c.in);
    ASSERT_STREQ(kindName(p.kind), "float");
    EXPECT_DOUBLE_EQ(p.f, c.v);
  }
  // NaN compares unequal even to itself, so it needs isnan instead of an equality check.
  EXPECT_TRUE(std::isnan(resolvePlain(".NaN").f));
  EXPECT_EQ(resolvePlain(".Inf").f, INFINITY);
  EXPECT_EQ(resolvePlain("+.INF").f, INFINITY);
  EXPECT_EQ(resolvePlain("-.inf").f, -INFINITY);
  // Overflow is still a Float here, with an infinite value; resolvePlain gives its caller no sign
  // of the overflow.
  EXPECT_EQ(resolvePlain("1e999").f, INFINITY);
}

TEST(ScalarTest, ResolvesTimestampsOnlyForRealDates) {
  struct Case {
    const char* in;
    PlainKind kind;
  };
  // 1900 is divisible by 100 but not by 400, so it has no February 29, while 2000 has one. Month
  // and day take at most two digits: in 2023-001-10 the month is read as 00 and refused. A dot
  // counts as a fraction only with a digit after it, so 43.Z fails where the zone is expected.
  const Case cases[] = {
      {"2001-12-14", PlainKind::Timestamp},
      {"2001-1-2", PlainKind::Timestamp},
      {"2024-02-29", PlainKind::Timestamp},
      {"2001-12-14t21:59:43.10-05:00", PlainKind::Timestamp},
      {"2001-12-14T21:59:43Z", PlainKind::Timestamp},
      {"2001-12-14T1:2:3+01:00", PlainKind::Timestamp},
      {"2001-12-14 21:59:43.10", PlainKind::Timestamp},
      {"2023-02-29", PlainKind::Text},
      {"1900-02-29", PlainKind::Text},
      {"2000-02-29", PlainKind::Timestamp},
      {"2023-13-01", PlainKind::Text},
      {"2023-04-31", PlainKind::Text},
      {"2023-00-10", PlainKind::Text},
      {"2023-001-10", PlainKind::Text},
      {"2001-12-14T21:59:43", PlainKind::Text},   // a T time needs a zone
      {"2001-12-14 21:59:43Z", PlainKind::Text},  // a spaced time has none
      {"2001-12-14  21:59:43", PlainKind::Text},
      {"2001-12-14T24:00:00Z", PlainKind::Text},
      {"2001-12-14T21:59:43.Z", PlainKind::Text},
      {"2001-12-14T21:59:43+0100", PlainKind::Text},
      {"20011-12-14", PlainKind::Text},
      {"201-12-14", PlainKind::Text},
      {"2001-12-14x", PlainKind::Text},
      {"2023-13-45", PlainKind::Text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_STREQ(kindName(resolvePlain(c.in).kind), kindName(c.kind));
  }
}

TEST(ScalarTest, LeavesNearNumbersAsText) {
  // A prefix needs at least one digit of its base after it, and an exponent at least one digit.
  // Underscores are dropped only in texts starting with a digit or a sign: "-_" shrinks to a bare
  // sign, while "._5" keeps its underscore and fails. 1:30 is text to the reader, although the
  // writer quotes it.
  for (const char* in :
       {"0x",       "0b", "0o",   "0x1G",    "0b2",   "+",    "-",     "-_",
        "1.2.3",    "1e", "1e+",  ".",       "..",    "._5",  ".e3",   "1:30",
        "12:05:59", "1h", "1d0s", "-1h0m0s", "+.nan", "0xx1", "1 000", "--1"}) {
    SCOPED_TRACE(in);
    EXPECT_STREQ(kindName(resolvePlain(in).kind), "text");
  }
}

TEST(ScalarTest, WriterQuotesExactlyWhatReadsAsNonText) {
  struct Case {
    const char* in;
    bool quoted;
  };
  // Base-60 forms are quoted though they resolve to text. Each group after a colon is at most 59
  // and two digits long, so 1:75 and 1:123 stay plain. 99999999999999999999 exceeds uint64 but is
  // a finite float, so it is quoted; 1e999 overflows a double and is not.
  const Case cases[] = {
      {"", true},
      {"42", true},
      {"007", true},
      {"1_000", true},
      {"0x1F", true},
      {"1e3", true},
      {"-5", true},
      {".5", true},
      {".25e3", true},
      {"2023-04-05", true},
      {"12:30", true},
      {"1:30", true},
      {"12:05:59", true},
      {"-1:30.5_", true},
      {"1_0:30", true},
      {"yes", true},
      {"n", true},
      {"on", true},
      {"~", true},
      {"null", true},
      {"<<", true},
      {".nan", true},
      {"-.Inf", true},
      {"08", true},
      {"18446744073709551615", true},
      {"99999999999999999999", true},
      {"2001-12-14 21:59:43.10", true},
      {"42 apples", false},
      {"yes!", false},
      {"2023-13-45", false},
      {"1:75", false},
      {"1:60", false},
      {"0x", false},
      {"1e999", false},
      {".5e999", false},
      {"-1e999", false},
      {"1d0s", false},
      {"-1h0m0s", false},
      {"a:1", false},
      {":30", false},
      {"1:", false},
      {"1:5:", false},
      {"1:123", false},
      {"hello", false},
      {"<<<", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(readsAsNonText(c.in), c.quoted);
  }
}

// readsAsNonText rules most texts out by their first byte alone: it must
// still find every text that the plain rules read as something other than
// text, whatever its first byte.
TEST(ScalarTest, ReadsAsNonTextWhateverTheFirstByte) {
  const char* nonText[] = {
      "",      "~",   "null", "No",         "y",
      "TRUE",  "off", "<<",   ".inf",       ".5",
      "-.Inf", "+1",  "0x1F", "1_000",      "1e3",
      "12:30", "-5",  "0o7",  "2023-04-05", "2001-12-14t21:59:43.10-05:00"};
  for (const char* t : nonText) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(readsAsNonText(t));
  }
  const char* tails[] = {
      "",   "ull", "ULL", "rue",  "alse",      "es",    "o",      "n",  "ff",
      "<",  "inf", "nan", "5",    "1",         "x1F",   "o7",     "b1", "_0",
      "e3", ".5",  ":30", "0:30", "023-04-05", "1.5e3", " apples"};
  for (int b = 0; b < 256; ++b) {
    for (const char* tail : tails) {
      // Building the string from a count and a char keeps a zero byte as a real first character,
      // where a C string would end at it.
      std::string text = std::string(1, static_cast<char>(b)) + tail;
      SCOPED_TRACE(::testing::PrintToString(text));
      // Checked in one direction only: a text may resolve to Text and still be quoted, as 1
      // followed by ":30" is.
      if (resolvePlain(text).kind != PlainKind::Text) {
        EXPECT_TRUE(readsAsNonText(text));
      }
    }
  }
}

// After a digit, readsAsNonText rules texts out by their letters: texts made
// of digits and the letters and signs of numbers and timestamps that read as
// something other than text are still found, and UUIDs are texts.
TEST(ScalarTest, ReadsAsNonTextWhateverTheLettersAfterADigit) {
  const char* pieces[] = {
      "0", "1", "7", "9", "x", "X", "o",  "O",          "b",       "B",
      "e", "E", "t", "T", "z", "Z", "a",  "f",          "F",       "d",
      ":", "-", "+", ".", "_", " ", "12", "2001-12-14", "21:59:43"};
  // The fixed seed yields the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 200000; ++round) {
    std::string text(1, static_cast<char>('0' + rng() % 10));
    // Adds 0 to 6 pieces, so the lone digit is tried as well.
    for (int k = rng() % 7; k > 0; --k)
      text += pieces[rng() % std::size(pieces)];
    const PlainKind kind = resolvePlain(text).kind;
    SCOPED_TRACE(::testing::PrintToString(text));
    // (A float beyond the range of a double is the one exception.)
    if (kind != PlainKind::Text && kind != PlainKind::Float) {
      // Stops at the first failing text instead of reporting up to 200000 of them.
      ASSERT_TRUE(readsAsNonText(text));
    }
  }
  for (const char* t : {"0X1f", "0O7", "0B1", "1E3", "2001-12-14T21:59:43Z",
                        "2001-12-14t21:59:43.1Z", "2001-12-14 21:59:43"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(readsAsNonText(t));
  }
  // The first three hold a letter, d or a, that rules numbers out at once. 0xg is let through to
  // the full rules by its prefix and fails there, as g has the value 16, outside base 16.
  for (const char* t :
       {"561db5d7-46b0-4cf7-9593-ce5b57dbf5dd", "1a", "7days", "0xg"}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(readsAsNonText(t));
  }
}

}  // namespace

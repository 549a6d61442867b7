// Unit tests of UTF-8 decoding: valid sequences of every length, and every
// kind of invalid one refused.

#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Utf8Test, DecodesValidSequencesAndRefusesTheRest) {
  struct Case {
    std::string_view bytes;
    char32_t cp;
    std::size_t len;  // 0: not valid
  };
  const Case cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x80\xA8", 0x2028, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
      {"\xE2\x80", 0, 0},          // cut short
      {"\x80", 0, 0},              // a stray continuation byte
      {"\xC3(", 0, 0},             // not continued
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    Utf8Char d = decodeUtf8(c.bytes, 0);
    EXPECT_EQ(d.len, c.len);
    std::size_t i = 0;
    if (c.len == 0) {
      EXPECT_EQ(nextUtf8(c.bytes, i), U'\xFFFD');
      EXPECT_EQ(i, 1u);
      continue;
    }
    EXPECT_EQ(d.cp, c.cp);
    Utf8Char fast = decodeValidUtf8(c.bytes, 0);
    EXPECT_EQ(fast.cp, c.cp);
    EXPECT_EQ(fast.len, c.len);
    EXPECT_EQ(nextUtf8(c.bytes, i), c.cp);
    EXPECT_EQ(i, c.len);
    EXPECT_EQ(utf8Length(c.bytes, 0), c.len);
    std::string back;
    appendUtf8(back, c.cp);
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(Utf8Test, LengthFollowsTheLeadByte) {
  struct Case {
    std::string_view bytes;
    std::size_t len;
  };
  const Case cases[] = {
      {"\x80\x80", 1},  // leads nothing
      {"\xC0\xAF", 2},  // overlong, but announced and continued
      {"\xE2\x80", 2},  // cut short by the end
      {"\xE2"
       "a",
       1},  // cut short by a byte that does not continue
      {"\xF0\x9F\x98\x80\x80", 4},
      {"\xF8\x80", 1},  // no such lead byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(utf8Length(c.bytes, 0), c.len);
  }
}

}  // namespace

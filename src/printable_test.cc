// Unit tests of printable texts: escapes for what would drive a terminal,
// and line feeds kept by printableLines.

#include "printable.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintableTest, EscapesWhatWouldDriveTheTerminal) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain text, caf\xC3\xA9 \\n", "plain text, caf\xC3\xA9 \\n"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1B[31mred", "\\x1B[31mred"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"del\x7F", "del\\x7F"},
      {"csi\xC2\x9B", "csi\\u009B"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},  // two bytes of the three of U+20AC
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"nel\xC2\x85", "nel\\u0085"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(printable(c.in), c.out);
  }
}

// Every C1 control, U+0080 to U+009F, is escaped, in messages and in lines
// alike; the characters just outside the range are not.
TEST(PrintableTest, EscapesEveryC1Control) {
  static const char hex[] = "0123456789ABCDEF";
  for (int c = 0x80; c <= 0x9F; ++c) {
    const std::string text = {'\xC2', static_cast<char>(c)};
    const std::string want = std::string("\\u00") + hex[c >> 4] + hex[c & 15];
    SCOPED_TRACE(want);
    EXPECT_EQ(printable(text), want);
    EXPECT_EQ(printableLines(text), want);
  }
  EXPECT_EQ(printable("\xC2\xA0\x7E"), "\xC2\xA0\x7E");
}

// A text of several lines keeps its line breaks; everything else is as in
// printable, the lone C1 byte of an 8-bit terminal included.
TEST(PrintableTest, LinesKeepTheirLineFeeds) {
  EXPECT_EQ(printableLines("Roses are red,\nviolets\x1B]0;T\x07\n"),
            "Roses are red,\nviolets\\x1B]0;T\\x07\n");
  EXPECT_EQ(printableLines("\r\n\t\x9B"
                           "2J\xC2\x9B"),
            "\\r\n\\t\\x9B"
            "2J\\u009B");
}

}  // namespace

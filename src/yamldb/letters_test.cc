// Unit test of isLetter on letters and non-letters of several scripts and
// of the edges of the ranges.

#include "yamldb/letters.h"

#include <gtest/gtest.h>

namespace {

TEST(LettersTest, KnowsLetterCategories) {
  struct Case {
    char32_t c;
    bool letter;
  };
  const Case cases[] = {
      {U'A', true},    {U'z', true},     {U'_', false},   {U'5', false},
      {0xAA, true},    {0xB5, true},     {0xD7, false},   {0x3B1, true},
      {0x2028, false}, {0x3042, true},   {0x4E00, true},  {0x0661, false},
      {0xFFFD, false}, {0x1F600, false}, {0x20000, true}, {0x10FFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(isLetter(c.c), c.letter);
  }
}

}  // namespace

#pragma once

#include <cstddef>

// An inclusive range of code points of the Unicode letter categories.
struct LetterRange {
  char32_t lo, hi;
};

// The letter ranges in ascending order (letters.cc, made by
// tools/gen_letters.py).
extern const LetterRange kLetterRanges[];
extern const std::size_t kLetterRangeCount;

// True when c is in one of the letter categories (Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t c);

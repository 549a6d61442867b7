// isLetter: ASCII at once, else a binary search of the generated ranges.

#include "yamldb/letters.h"

bool isLetter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  std::size_t lo = 0, hi = kLetterRangeCount;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (kLetterRanges[mid].hi < c)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < kLetterRangeCount && kLetterRanges[lo].lo <= c;
}

#include "yamldb/keyorder.h"

#include <cstdint>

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

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at s[i] and advances i past it; a byte that does not
// start a valid sequence (overlong, surrogate, beyond U+10FFFF, truncated)
// is U+FFFD and is passed alone.
char32_t next(std::string_view s, std::size_t& i) {
  unsigned char b = s[i];
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t len;
  char32_t c, min;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char t = s[i + k];
    if ((t & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (t & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// The digits of s starting at byte i.
std::string_view digitRun(std::string_view s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
  return s.substr(i, j - i);
}

// Compares p * 10^len(run) + value(run) for two runs as exact decimal
// numbers, so runs of any length keep one fixed order: -1, 0 or 1.
int compareValues(bool p, std::string_view a, std::string_view b) {
  if (!p) {
    // Leading zeros carry no value.
    while (!a.empty() && a.front() == '0') a.remove_prefix(1);
    while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  }
  // With p, both values are "1" followed by the run: compare the runs the
  // same way, as numbers of their own length.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

bool keyLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  // Whether the digit run just before the current position holds a digit
  // other than 0; the run is the same in both keys up to there.
  bool runNonZero = false;
  while (i < a.size() && j < b.size()) {
    std::size_t ia = i, jb = j;
    char32_t x = next(a, i), y = next(b, j);
    if (x == y) {
      if (!isDigit(x))
        runNonZero = false;
      else if (x != '0')
        runNonZero = true;
      continue;
    }
    bool lx = isLetter(x), ly = isLetter(y);
    if (lx && ly) return x < y;
    if (lx != ly) return ly;
    bool p = (x == '0' || y == '0') && runNonZero;
    std::string_view ra = digitRun(a, ia), rb = digitRun(b, jb);
    if (int c = compareValues(p, ra, rb)) return c < 0;
    if (ra.size() != rb.size()) return ra.size() < rb.size();
    return x < y;
  }
  bool aEnded = i >= a.size(), bEnded = j >= b.size();
  if (aEnded != bEnded) return aEnded;
  // Same characters, different bytes: only bytes that are not valid UTF-8
  // (each read as U+FFFD) can do that; byte order keeps them apart.
  return a < b;
}

void sortKeys(std::vector<std::string_view>& keys) {
  sortByKey(keys, [](std::string_view k) { return k; });
}

#include "yamldb/keyorder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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
  // Skip the common bytes, then step back to a character boundary the two
  // keys share: just after an ASCII byte (never part of a longer sequence)
  // or the start. From there on the keys are decoded side by side.
  std::size_t m = 0, n = std::min(a.size(), b.size());
  while (m < n && a[m] == b[m]) ++m;
  while (m > 0 && static_cast<unsigned char>(a[m - 1]) >= 0x80) --m;
  // Whether the digit run just before the current position holds a digit
  // other than 0; the run is the same in both keys up to there.
  bool runNonZero = false;
  for (std::size_t k = m; k > 0 && isDigit(a[k - 1]); --k)
    runNonZero |= a[k - 1] != '0';
  std::size_t i = m, j = m;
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

namespace {

// A key with its first 16 bytes at hand, as two big-endian words padded
// with zeros, so that most comparisons in a large sort stay within the array
// being sorted instead of chasing the key.
struct Item {
  std::uint64_t hi, lo;
  std::uint32_t preLen;  // how many of those bytes belong to the key
  std::uint32_t index;   // position in the caller's list

  unsigned char byte(std::uint32_t k) const {
    return static_cast<unsigned char>(
        (k < 8 ? hi >> (56 - 8 * k) : lo >> (56 - 8 * (k - 8))));
  }
};

std::uint64_t bigEndian(const char* p, std::size_t n) {
  unsigned char b[8] = {};
  std::memcpy(b, p, n);
  std::uint64_t v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

using Keys = std::vector<std::string_view>;

bool byteLess(const Keys& keys, const Item& x, const Item& y) {
  // Zero padding orders a key before its extensions, as bytes do.
  if (x.hi != y.hi) return x.hi < y.hi;
  if (x.lo != y.lo) return x.lo < y.lo;
  return keys[x.index] < keys[y.index];
}

bool asciiLetter(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool asciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// keyLess of the two keys, decided on their first bytes when those hold the
// whole decision: the first difference lies within both, at ASCII
// characters on a character boundary, and any runs of digits that matter
// end within them. Otherwise the keys themselves are compared.
bool itemLess(const Keys& keys, const Item& x, const Item& y) {
  auto slow = [&] { return keyLess(keys[x.index], keys[y.index]); };
  std::uint32_t m;
  if (std::uint64_t d = x.hi ^ y.hi)
    m = static_cast<std::uint32_t>(std::countl_zero(d)) / 8;
  else if (std::uint64_t e = x.lo ^ y.lo)
    m = 8 + static_cast<std::uint32_t>(std::countl_zero(e)) / 8;
  else
    return slow();
  if (m >= x.preLen || m >= y.preLen) return slow();
  unsigned char cx = x.byte(m), cy = y.byte(m);
  if (cx >= 0x80 || cy >= 0x80 || (m > 0 && x.byte(m - 1) >= 0x80))
    return slow();
  bool lx = asciiLetter(cx), ly = asciiLetter(cy);
  if (lx && ly) return cx < cy;
  if (lx != ly) return ly;
  if (!asciiDigit(cx) && !asciiDigit(cy)) return cx < cy;  // both runs empty
  // Runs of digits: p * 10^n + value, as in keyLess, with at most 16 digits.
  bool runNonZero = false;
  for (std::uint32_t k = m; k > 0 && asciiDigit(x.byte(k - 1)); --k)
    runNonZero |= x.byte(k - 1) != '0';
  const bool p = (cx == '0' || cy == '0') && runNonZero;
  std::uint64_t value[2];
  std::uint32_t len[2];
  const Item* it[2] = {&x, &y};
  for (int s = 0; s < 2; ++s) {
    std::uint64_t v = 0, scale = 1;
    std::uint32_t k = m;
    for (; k < it[s]->preLen && asciiDigit(it[s]->byte(k)); ++k) {
      v = v * 10 + (it[s]->byte(k) - '0');
      scale *= 10;
    }
    if (k == it[s]->preLen && k < keys[it[s]->index].size()) return slow();
    value[s] = p ? scale + v : v;
    len[s] = k - m;
  }
  if (value[0] != value[1]) return value[0] < value[1];
  if (len[0] != len[1]) return len[0] < len[1];
  return cx < cy;
}

}  // namespace

std::vector<std::size_t> keyOrder(const std::vector<std::string_view>& keys) {
  const std::size_t n = keys.size();
  std::vector<Item> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The keys' bytes lie scattered in memory: ask for them ahead of time.
    if (i + 16 < n) __builtin_prefetch(keys[i + 16].data());
    Item& it = items[i];
    const std::size_t n16 = std::min<std::size_t>(keys[i].size(), 16);
    it.preLen = static_cast<std::uint32_t>(n16);
    it.hi = bigEndian(keys[i].data(), std::min<std::size_t>(n16, 8));
    it.lo = n16 > 8 ? bigEndian(keys[i].data() + 8, n16 - 8) : 0;
    it.index = static_cast<std::uint32_t>(i);
  }
  // Byte order first: it is a strict order, so what follows always starts
  // from the same sequence and ends in the same one, cycle or not.
  std::sort(items.begin(), items.end(),
            [&](const Item& x, const Item& y) { return byteLess(keys, x, y); });
  auto less = [&](const Item& x, const Item& y) {
    return itemLess(keys, x, y);
  };
  // Then a bottom-up merge sort of our own, from runs of 8 sorted by
  // insertion; every step stays within its range whatever less answers.
  constexpr std::size_t kRun = 8;
  for (std::size_t lo = 0; lo < n; lo += kRun) {
    std::size_t hi = std::min(lo + kRun, n);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      Item v = items[i];
      std::size_t j = i;
      for (; j > lo && less(v, items[j - 1]); --j) items[j] = items[j - 1];
      items[j] = v;
    }
  }
  std::vector<Item> buf(n);
  Item* from = items.data();
  Item* to = buf.data();
  for (std::size_t width = kRun; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n),
                  hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = from[i].index;
  return order;
}

void sortKeys(std::vector<std::string_view>& keys) {
  sortByKey(keys, [](std::string_view k) { return k; });
}

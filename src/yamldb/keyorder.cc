// The order of the keys of identifier-keyed mappings. It is not byte order
// because people read and edit the document: runs of digits compare by their
// value, so "q2" stands before "q10", and letters, compared by code point,
// come after everything else, so "q-1" and "q_1" stand before "qa". That
// order has cycles on some sets ("10" < "1a" < "2" < "10"), and a library
// sort given a comparison that is not a strict weak order may leave its
// range or give an order that depends on the input's. So the sort is our
// own: byte order first (strict, so every input order reaches the same
// sequence), then a merge sort that never leaves its range and, from that
// one start, always gives the same result. Most comparisons in a large sort
// are decided on a key's first sixteen bytes, kept beside its position
// (Item), without reaching for the key itself.
#include "yamldb/keyorder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8.h"
#include "yamldb/letters.h"

namespace {

// The character at s[i], advancing i; U+FFFD for a byte outside a valid
// sequence (overlong, surrogate, beyond U+10FFFF, truncated).
char32_t next(std::string_view s, std::size_t& i) { return nextUtf8(s, i); }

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

// A key with its first 16 bytes at hand, with masks of what kind each of
// them is, so that most comparisons in a large sort are a few operations on
// the array being sorted instead of a walk through keys scattered in memory.
struct Item {
  unsigned __int128 pre;  // the first bytes, big-endian, padded with zeros
  std::uint16_t digit;    // bit k: byte k is 0-9
  std::uint16_t zero;     // bit k: byte k is 0
  std::uint16_t letter;   // bit k: byte k is an ASCII letter
  // bit k: byte k belongs to the key and it and the byte before it (if
  // any) are ASCII, so that a difference there is one of characters on a
  // boundary both keys share
  std::uint16_t plain;
  std::uint8_t preLen;    // how many of the 16 bytes belong to the key
  bool longer;            // the key goes on past them
  std::uint32_t index;    // position in the caller's list

  unsigned byte(unsigned k) const {
    return static_cast<unsigned>(pre >> (120 - 8 * k)) & 0xFF;
  }
  // Bytes [from, from + n) read as one big-endian number; n <= 16 - from.
  unsigned __int128 bytes(unsigned from, unsigned n) const {
    return n == 0 ? 0 : (pre << (8 * from)) >> (128 - 8 * n);
  }
};

Item makeItem(std::string_view k, std::uint32_t index) {
  Item it{};
  it.preLen = static_cast<std::uint8_t>(std::min<std::size_t>(k.size(), 16));
  it.longer = k.size() > 16;
  it.index = index;
  unsigned char b[16] = {};
  std::memcpy(b, k.data(), it.preLen);
  std::uint16_t high = 0;  // bit k: byte k is not ASCII
#if defined(__SSE2__)
  // All sixteen bytes at once; the zero padding is none of the kinds.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  auto mask = [](__m128i m) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(m));
  };
  // Signed compares: bytes past 0x7F are negative and fall outside both
  // ranges.
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                    _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                    _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  it.digit = mask(digit);
  it.zero = mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('0')));
  it.letter = mask(letter);
  high = mask(v);
  std::uint64_t hi, lo;
  std::memcpy(&hi, b, 8);
  std::memcpy(&lo, b + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    hi = __builtin_bswap64(hi);
    lo = __builtin_bswap64(lo);
  }
  it.pre = static_cast<unsigned __int128>(hi) << 64 | lo;
#else
  for (unsigned i = 0; i < 16; ++i) {
    it.pre = it.pre << 8 | b[i];
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << i);
    if (b[i] >= '0' && b[i] <= '9') it.digit |= bit;
    if (b[i] == '0') it.zero |= bit;
    if ((b[i] | 0x20) >= 'a' && (b[i] | 0x20) <= 'z') it.letter |= bit;
    if (b[i] >= 0x80) high |= bit;
  }
#endif
  const unsigned inKey = (1u << it.preLen) - 1;
  const unsigned ascii = ~static_cast<unsigned>(high) & 0xFFFF;
  it.plain = static_cast<std::uint16_t>(inKey & ascii & (ascii << 1 | 1));
  return it;
}

using Keys = std::vector<std::string_view>;

// Where the run of digits at m ends, and where its first digit other than 0
// stands (the end when it has none).
void runAt(const Item& it, unsigned m, unsigned& end, unsigned& firstNonZero) {
  unsigned notDigit = ~static_cast<unsigned>(it.digit) >> m;
  end = m + static_cast<unsigned>(std::countr_zero(notDigit));
  unsigned nonZero = (static_cast<unsigned>(it.digit & ~it.zero) >> m) &
                     ((1u << (end - m)) - 1);
  firstNonZero =
      nonZero ? m + static_cast<unsigned>(std::countr_zero(nonZero)) : end;
}

// keyLess of the two keys, decided on their first bytes when those hold the
// whole decision: the first difference lies within both, at ASCII
// characters on a character boundary, and the runs of digits there end
// within them. Otherwise the keys themselves are compared.
[[gnu::always_inline]] inline bool itemLess(const Keys& keys, const Item& x,
                                         const Item& y) {
  const unsigned __int128 d = x.pre ^ y.pre;
  const unsigned m =
      d == 0 ? 16
             : static_cast<unsigned>(
                   (d >> 64)
                       ? std::countl_zero(static_cast<std::uint64_t>(d >> 64))
                       : 64 + std::countl_zero(static_cast<std::uint64_t>(d))) /
                   8;
  if (!((x.plain & y.plain) >> m & 1))
    return keyLess(keys[x.index], keys[y.index]);
  const unsigned cx = x.byte(m), cy = y.byte(m);
  const bool lx = x.letter >> m & 1, ly = y.letter >> m & 1;
  if (lx && ly) return cx < cy;
  if (lx != ly) return ly;
  const bool dx = x.digit >> m & 1, dy = y.digit >> m & 1;
  if (!dx && !dy) return cx < cy;  // both runs empty
  unsigned ex, ey, fx, fy;
  runAt(x, m, ex, fx);
  runAt(y, m, ey, fy);
  if ((ex == x.preLen && x.longer) || (ey == y.preLen && y.longer))
    return keyLess(keys[x.index], keys[y.index]);
  // The digits just before m, the same in both keys: is one of them not 0?
  const unsigned below = m ? (1u << m) - 1 : 0;
  const unsigned gap = ~static_cast<unsigned>(x.digit) & below;
  const unsigned start =
      gap ? 32 - static_cast<unsigned>(std::countl_zero(gap)) : 0;
  const bool runNonZero = (x.digit & ~x.zero) & below & ~((1u << start) - 1);
  const bool p = (cx == '0' || cy == '0') && runNonZero;
  // p * 10^n + value, compared by length and then digit by digit: with p the
  // whole runs count, without it their leading zeros drop out.
  const unsigned bx = p ? m : fx, by = p ? m : fy;
  const unsigned nx = ex - bx, ny = ey - by;
  if (nx != ny) return nx < ny;
  const unsigned __int128 vx = x.bytes(bx, nx), vy = y.bytes(by, ny);
  if (vx != vy) return vx < vy;
  if (ex - m != ey - m) return ex - m < ey - m;
  return cx < cy;
}

}  // namespace

namespace {

// A key's first eight bytes as a big-endian number, padded with zeros, its
// position, and the key itself, so that the key is at hand in byte order.
struct Head {
  std::uint64_t bytes;
  std::uint32_t index;
  std::uint32_t size;
  const char* data;
  std::string_view key() const { return {data, size}; }
};

std::uint64_t firstBytes(std::string_view k) {
  unsigned char b[8] = {};
  std::memcpy(b, k.data(), std::min<std::size_t>(k.size(), 8));
  std::uint64_t v;
  std::memcpy(&v, b, 8);
  if constexpr (std::endian::native == std::endian::little)
    v = __builtin_bswap64(v);
  return v;
}

// Sorts heads by their bytes: a radix sort, sixteen bits at a time from the
// lowest, so equal bytes keep their order. Passes over digits that are the
// same in every head are left out.
void radixSort(std::vector<Head>& heads) {
  const std::size_t n = heads.size();
  std::vector<std::uint32_t> count(4 * 65536, 0);
  for (const Head& h : heads)
    for (int d = 0; d < 4; ++d) ++count[d * 65536 + ((h.bytes >> (16 * d)) & 0xFFFF)];
  std::vector<Head> buf(n);
  for (int d = 0; d < 4; ++d) {
    std::uint32_t* c = count.data() + d * 65536;
    const Head& any = heads[0];
    if (c[(any.bytes >> (16 * d)) & 0xFFFF] == n) continue;
    std::uint32_t sum = 0;
    for (int v = 0; v < 65536; ++v) sum += std::exchange(c[v], sum);
    for (const Head& h : heads) buf[c[(h.bytes >> (16 * d)) & 0xFFFF]++] = h;
    heads.swap(buf);
  }
}

}  // namespace

std::vector<std::size_t> keyOrder(const std::vector<std::string_view>& keys) {
  const std::size_t n = keys.size();
  // Byte order first: it is a strict order, so what follows always starts
  // from the same sequence and ends in the same one, cycle or not; any way
  // of sorting gives it. The keys, each with its first eight bytes and its
  // position, are sorted by those bytes, then each run of equal ones by
  // whole keys.
  // The items are made only once the heads are sorted and the room for
  // sorting them is given back: the two lists never take room at once.
  std::vector<Item> items;
  {
    std::vector<Head> heads(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The keys' bytes lie scattered in memory: ask for them ahead of time.
      if (i + 32 < n) __builtin_prefetch(keys[i + 32].data());
      heads[i] = {firstBytes(keys[i]), static_cast<std::uint32_t>(i),
                  static_cast<std::uint32_t>(keys[i].size()), keys[i].data()};
    }
    if (n >= 4096) {
      radixSort(heads);
    } else {
      std::sort(heads.begin(), heads.end(), [](const Head& x, const Head& y) {
        return x.bytes < y.bytes;
      });
    }
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && heads[j].bytes == heads[i].bytes) ++j;
      if (j - i > 1)
        std::sort(heads.begin() + i, heads.begin() + j,
                  [](const Head& x, const Head& y) {
                    return x.key() < y.key();
                  });
      i = j;
    }
    items.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 16 < n) __builtin_prefetch(heads[i + 16].data);
      items[i] = makeItem(heads[i].key(), heads[i].index);
    }
  }
  auto less = [&](const Item& x, const Item& y) {
    return itemLess(keys, x, y);
  };
  // Then a bottom-up merge sort of our own, from runs of 8 sorted by
  // insertion; every step stays within its range whatever less answers.
  constexpr std::size_t kRun = 8;
  std::vector<Item> buf(n);
  // One pass: the sorted blocks of width items in [begin, end) of from,
  // merged two by two into to.
  auto pass = [&](const Item* from, Item* to, std::size_t begin,
                  std::size_t end, std::size_t width) {
    for (std::size_t lo = begin; lo < end; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, end),
                  hi = std::min(lo + 2 * width, end);
      std::size_t i = lo, j = mid, k = lo;
      // Without a branch on the outcome, which is anyone's guess.
      while (i < mid && j < hi) {
        const bool right = less(from[j], from[i]);
        to[k++] = from[right ? j : i];
        j += right;
        i += !right;
      }
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
  };
  // The runs and the passes of widths below kChunk go one chunk of the list
  // at a time, while it stays in the cache. None of their merges crosses a
  // chunk's bounds, so this gives what pass after pass over the whole list
  // gives; the wider passes then go over the whole list.
  constexpr std::size_t kChunk = 8192;
  const std::size_t local = std::min(kChunk, n);
  bool inBuf = false;  // after the local passes, the chunks are in buf
  for (std::size_t c = 0; c < n; c += kChunk) {
    const std::size_t ce = std::min(c + kChunk, n);
    for (std::size_t lo = c; lo < ce; lo += kRun) {
      std::size_t hi = std::min(lo + kRun, ce);
      for (std::size_t i = lo + 1; i < hi; ++i) {
        Item v = items[i];
        std::size_t j = i;
        for (; j > lo && less(v, items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = v;
      }
    }
    Item* from = items.data();
    Item* to = buf.data();
    inBuf = false;
    for (std::size_t width = kRun; width < local; width *= 2) {
      pass(from, to, c, ce, width);
      std::swap(from, to);
      inBuf = !inBuf;
    }
  }
  Item* from = inBuf ? buf.data() : items.data();
  Item* to = inBuf ? items.data() : buf.data();
  std::size_t width = kRun;
  while (width < local) width *= 2;
  for (; width < n; width *= 2) {
    pass(from, to, 0, n, width);
    std::swap(from, to);
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = from[i].index;
  return order;
}

void sortKeys(std::vector<std::string_view>& keys) {
  sortByKey(keys, [](std::string_view k) { return k; });
}

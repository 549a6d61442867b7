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
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8.h"
#include "yamldb/letters.h"
#include "yamldb/parallel.h"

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

using keyOrderDetail::KeyAt;

// A key's first 16 bytes with its position, and which of those bytes are
// digits and which are beyond ASCII, so that most comparisons in a large
// sort are a few operations on the array being sorted instead of a walk
// through keys scattered in memory.
// Past its end a key's bytes read as zeros, which the comparison treats as
// the smallest character: exactly what a key that ends there is.
struct Item {
  std::uint64_t hi, lo;  // the first bytes, big-endian, padded with zeros
  std::uint16_t digit;   // bit k: byte k is 0-9
  std::uint16_t mark;    // bit k: byte k is 1-9, or beyond ASCII
  std::uint32_t index;   // position in the caller's list

  unsigned __int128 pre() const {
    return static_cast<unsigned __int128>(hi) << 64 | lo;
  }
};
static_assert(sizeof(Item) == 24);

Item makeItem(std::string_view k, std::uint32_t index) {
  Item it{};
  it.index = index;
  unsigned char b[16] = {};
  std::memcpy(b, k.data(), std::min<std::size_t>(k.size(), 16));
#if defined(__SSE2__)
  // All sixteen bytes at once; the zero padding is no digit. Signed
  // compares: bytes past 0x7F are negative and fall outside the range.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i above0 = _mm_cmpgt_epi8(v, _mm_set1_epi8('0'));
  const __m128i below9 = _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1));
  const __m128i is0 = _mm_cmpeq_epi8(v, _mm_set1_epi8('0'));
  const __m128i nonZero = _mm_and_si128(above0, below9);
  it.digit =
      static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(nonZero, is0)));
  it.mark = static_cast<std::uint16_t>(_mm_movemask_epi8(nonZero) |
                                       _mm_movemask_epi8(v));
#else
  for (unsigned i = 0; i < 16; ++i) {
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << i);
    if (b[i] >= '0' && b[i] <= '9') it.digit |= bit;
    if ((b[i] >= '1' && b[i] <= '9') || b[i] >= 0x80) it.mark |= bit;
  }
#endif
  std::memcpy(&it.hi, b, 8);
  std::memcpy(&it.lo, b + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    it.hi = __builtin_bswap64(it.hi);
    it.lo = __builtin_bswap64(it.lo);
  }
  return it;
}

// The rank of each byte: ASCII characters that are neither digits nor
// letters, in their order, then the digits, then the letters, then every
// byte beyond ASCII. A key's bytes turned into ranks compare as numbers the
// way its characters compare where neither is a digit, and digits keep
// their order among themselves.
constexpr std::array<std::uint8_t, 256> makeRanks() {
  std::array<std::uint8_t, 256> r{};
  auto digit = [](int b) { return b >= '0' && b <= '9'; };
  auto letter = [](int b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; };
  int next = 0;
  for (int b = 0; b < 0x80; ++b)
    if (!digit(b) && !letter(b)) r[b] = static_cast<std::uint8_t>(next++);
  for (int b = 0; b < 0x80; ++b)
    if (digit(b)) r[b] = static_cast<std::uint8_t>(next++);
  for (int b = 0; b < 0x80; ++b)
    if (letter(b)) r[b] = static_cast<std::uint8_t>(next++);
  for (int b = 0x80; b < 0x100; ++b) r[b] = static_cast<std::uint8_t>(b);
  return r;
}
constexpr std::array<std::uint8_t, 256> kRank = makeRanks();

std::uint64_t ranksOf(std::uint64_t w) {
  std::uint64_t r = 0;
  for (int k = 56; k >= 0; k -= 8) r = r << 8 | kRank[(w >> k) & 0xFF];
  return r;
}

// Turns the items' first bytes into their ranks, once they are in byte
// order.
void toRanks(Item* a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    a[i].hi = ranksOf(a[i].hi);
    a[i].lo = ranksOf(a[i].lo);
  }
}

// What the keys of the items are, for the comparisons their first bytes do
// not decide.
struct Keys {
  KeyAt keyAt;
  const void* context;
  std::string_view operator[](const Item& it) const {
    return keyAt(context, it.index);
  }
};

// Bytes [from, from + n) of pre read as one big-endian number; n <= 16 -
// from, and 0 when n is 0.
unsigned __int128 bytesOf(unsigned __int128 pre, unsigned from, unsigned n) {
  return ((pre << (8 * from)) >> 1) >> (127 - 8 * n);
}

// Byte k of an item's first bytes, k < 16.
unsigned byteAt(const Item& it, unsigned k) {
  return static_cast<unsigned>((k < 8 ? it.hi : it.lo) >> (56 - 8 * (k & 7))) &
         0xFF;
}

[[gnu::noinline]] bool slowLess(const Keys& keys, const Item& x,
                                const Item& y) {
  return keyLess(keys[x], keys[y]);
}

// itemLess for runs of digits from m to ex and ey, the digits before m
// (the same in both) all 0 or none, one of the runs starting with 0: the
// values without their leading zeros, then the lengths of the runs.
[[gnu::noinline]] bool leadingZeroLess(const Item& x, const Item& y, unsigned m,
                                       unsigned ex, unsigned ey) {
  auto from = [m](const Item& it, unsigned e) {
    const unsigned nz = (static_cast<unsigned>(it.mark & it.digit) >> m) &
                        ((1u << (e - m)) - 1);
    return nz ? m + static_cast<unsigned>(std::countr_zero(nz)) : e;
  };
  const unsigned bx = from(x, ex), by = from(y, ey);
  const unsigned nx = ex - bx, ny = ey - by;
  if (nx != ny) return nx < ny;
  const unsigned __int128 vx = bytesOf(x.pre(), bx, nx),
                          vy = bytesOf(y.pre(), by, ny);
  if (vx != vy) return vx < vy;
  if (ex != ey) return ex < ey;
  return byteAt(x, m) < byteAt(y, m);
}

// keyLess of the two keys, decided on their first bytes when those hold the
// whole decision: the first difference lies within them, at ASCII
// characters on a character boundary, and the runs of digits there end
// within them. Otherwise the keys themselves are compared. The items'
// bytes are ranks (toRanks), so that where the keys differ in anything but
// two runs of digits of different lengths, their first bytes compared as
// numbers decide. Branches only on what seldom happens: the kind of
// characters the keys differ in is anyone's guess, and a wrong guess costs
// more than working out both cases.
[[gnu::always_inline]] inline bool itemLess(const Keys& keys, const Item& x,
                                            const Item& y) {
  const std::uint64_t dh = x.hi ^ y.hi, dl = x.lo ^ y.lo;
  if ((dh | dl) == 0) return slowLess(keys, x, y);
  // The first byte that differs.
  const std::uint64_t inLo = -static_cast<std::uint64_t>(dh == 0);
  const unsigned m =
      (static_cast<unsigned>(std::countl_zero(dh | (dl & inLo))) +
       static_cast<unsigned>(inLo & 64)) /
      8;
  const unsigned digitX = x.digit, digitY = y.digit;
  const unsigned highX = x.mark & ~digitX, highY = y.mark & ~digitY;
  // Where the runs of digits at m end (m itself when there is none).
  const unsigned ex = m + static_cast<unsigned>(std::countr_zero(~digitX >> m));
  const unsigned ey = m + static_cast<unsigned>(std::countr_zero(~digitY >> m));
  const unsigned digits = (digitX & digitY) >> m & 1;
  // Beyond ASCII at m or just before it, or runs that may go on past the
  // bytes at hand.
  if ((((highX << 1) | highX | highY) >> m & 1) |
      (digits & ((ex == 16) | (ey == 16))))
    return slowLess(keys, x, y);
  if (digits & ((digitX & ~x.mark) | (digitY & ~y.mark)) >> m) {
    // One run starts with 0. The digits just before m: is one of them not
    // 0?
    const unsigned below = (1u << m) - 1;
    const unsigned gap = ~digitX & below;
    const unsigned start = 32 - static_cast<unsigned>(std::countl_zero(gap));
    if (!((x.mark & digitX & below) >> start))
      return leadingZeroLess(x, y, m, ex, ey);
  }
  // Two runs of digits, with a digit other than 0 before them or at their
  // start: the longer one has the larger value. Runs of one length, and
  // everything else, are decided at m.
  if (digits & (ex != ey)) return ex < ey;
  return x.pre() < y.pre();
}

// Byte order, for the items of keys that differ.
bool byteLess(const Keys& keys, const Item& x, const Item& y) {
  if (x.hi != y.hi) return x.hi < y.hi;
  if (x.lo != y.lo) return x.lo < y.lo;
  return keys[x] < keys[y];
}

// Sorts items by insertion into byte order.
void insertionByteSort(const Keys& keys, Item* a, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    Item v = a[i];
    std::size_t j = i;
    for (; j > 0 && byteLess(keys, v, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = v;
  }
}

// The sorts of lists at least this long share their steps out among
// several threads; each step gives what it gives on one, so the order is
// the same either way.
constexpr std::size_t kParallel = std::size_t{1} << 15;

// Sorts the n items at a into byte order, all of whose first `level` bytes
// are the same, with room for n more at tmp: a radix sort one byte at a
// time from the first, small groups sorted by insertion and keys the same
// over all sixteen bytes sorted whole. The groups of the first byte that
// tells the items apart are sorted side by side on up to threads threads;
// each is sorted as it would be on one, so the order is the same.
void byteSort(const Keys& keys, Item* a, Item* tmp, std::size_t n,
              unsigned level, std::size_t threads = 1) {
  while (n > 32 && level < 16) {
    std::size_t count[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[byteAt(a[i], level)];
    // All in one group: on to the next byte without moving any.
    if (count[byteAt(a[0], level)] == n) {
      ++level;
      continue;
    }
    std::size_t first[256];
    std::size_t sum = 0;
    for (unsigned v = 0; v < 256; ++v) {
      first[v] = sum;
      sum += count[v];
    }
    std::size_t next[256];
    std::copy(std::begin(first), std::end(first), std::begin(next));
    for (std::size_t i = 0; i < n; ++i) tmp[next[byteAt(a[i], level)]++] = a[i];
    // Each group sorted where it now is, with its old place as the room,
    // then put back.
    auto group = [&](std::size_t v) {
      const std::size_t lo = first[v], c = count[v];
      if (c > 32)
        byteSort(keys, tmp + lo, a + lo, c, level + 1);
      else
        insertionByteSort(keys, tmp + lo, c);
      std::memcpy(a + lo, tmp + lo, c * sizeof(Item));
    };
    if (threads > 1)
      parallelFor(256, threads, group);
    else
      for (std::size_t v = 0; v < 256; ++v) group(v);
    return;
  }
  if (level >= 16) {
    std::sort(a, a + n,
              [&](const Item& x, const Item& y) { return keys[x] < keys[y]; });
    return;
  }
  insertionByteSort(keys, a, n);
}

}  // namespace

std::vector<std::uint32_t> keyOrderDetail::order(std::size_t n, KeyAt keyAt,
                                                 const void* context) {
  const Keys keys{keyAt, context};
  const std::size_t threads = n >= kParallel ? workThreads() : 1;
  // Steps over the whole list go in blocks of this many items, one block
  // to a call.
  constexpr std::size_t kBlock = std::size_t{1} << 14;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<Item> items(n);
  parallelFor(blocks, threads, [&](std::size_t b) {
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
      // The keys' bytes lie scattered in memory: ask for them ahead of
      // time.
      if (i + 16 < end) __builtin_prefetch(keyAt(context, i + 16).data());
      items[i] = makeItem(keyAt(context, i), static_cast<std::uint32_t>(i));
    }
  });
  // Byte order first: it is a strict order, so what follows always starts
  // from the same sequence and ends in the same one, cycle or not; any way
  // of sorting gives it.
  std::vector<Item> buf(n);
  byteSort(keys, items.data(), buf.data(), n, 0, threads);
  parallelFor(blocks, threads, [&](std::size_t b) {
    const std::size_t from = b * kBlock;
    toRanks(items.data() + from, std::min(n, from + kBlock) - from);
  });
  auto less = [&](const Item& x, const Item& y) {
    return itemLess(keys, x, y);
  };
  // Then a bottom-up merge sort of our own, from runs of 8 sorted by
  // insertion; every step stays within its range whatever less answers.
  constexpr std::size_t kRun = 8;
  // One merge: the sorted blocks [lo, mid) and [mid, hi) of from into the
  // same place in to. Each step compares the heads of the two blocks, as a
  // merge does; the outcome seldom changes from one step to the next (the
  // list starts out in byte order, close to the one sought), so each
  // stretch of one outcome is its own loop, whose comparisons all share one
  // side and go ahead without waiting for each other.
  auto merge = [&](const Item* from, Item* to, std::size_t lo, std::size_t mid,
                   std::size_t hi) {
    std::size_t i = lo, j = mid, k = lo;
    if (j < hi) {
      for (;;) {
        while (!less(from[j], from[i])) {
          to[k++] = from[i++];
          if (i == mid) goto done;
        }
        to[k++] = from[j++];
        if (j == hi) goto done;
        while (less(from[j], from[i])) {
          to[k++] = from[j++];
          if (j == hi) goto done;
        }
        to[k++] = from[i++];
        if (i == mid) goto done;
      }
    }
  done:
    std::memcpy(to + k, from + i, (mid - i) * sizeof(Item));
    k += mid - i;
    std::memcpy(to + k, from + j, (hi - j) * sizeof(Item));
  };
  // One pass: the sorted blocks of width items in [begin, end) of from,
  // merged two by two into to.
  auto pass = [&](const Item* from, Item* to, std::size_t begin,
                  std::size_t end, std::size_t width) {
    for (std::size_t lo = begin; lo < end; lo += 2 * width)
      merge(from, to, lo, std::min(lo + width, end),
            std::min(lo + 2 * width, end));
  };
  // The runs and the passes of widths below kChunk go one chunk of the list
  // at a time, while it stays in the cache. None of their merges crosses a
  // chunk's bounds, so this gives what pass after pass over the whole list
  // gives; the wider passes then go over the whole list. Every chunk takes
  // the same number of passes, so all end up in the same list.
  constexpr std::size_t kChunk = 8192;
  const std::size_t local = std::min(kChunk, n);
  std::size_t localPasses = 0;
  for (std::size_t width = kRun; width < local; width *= 2) ++localPasses;
  const bool inBuf = localPasses % 2 == 1;  // the chunks, once sorted
  parallelFor((n + kChunk - 1) / kChunk, threads, [&](std::size_t chunk) {
    const std::size_t c = chunk * kChunk, ce = std::min(c + kChunk, n);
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
    for (std::size_t width = kRun; width < local; width *= 2) {
      pass(from, to, c, ce, width);
      std::swap(from, to);
    }
  });
  Item* from = inBuf ? buf.data() : items.data();
  Item* to = inBuf ? items.data() : buf.data();
  std::size_t width = kRun;
  while (width < local) width *= 2;
  for (; width < n; width *= 2) {
    // The merges of one pass are each other's strangers.
    const std::size_t merges = (n + 2 * width - 1) / (2 * width);
    parallelFor(merges, threads, [&](std::size_t m) {
      const std::size_t lo = m * 2 * width;
      merge(from, to, lo, std::min(lo + width, n), std::min(lo + 2 * width, n));
    });
    std::swap(from, to);
  }
  // The sorted items may be in either list: give the other back before
  // asking for the order's room.
  if (from == buf.data()) std::swap(items, buf);
  buf = {};
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = items[i].index;
  return order;
}

void sortKeys(std::vector<std::string_view>& keys) {
  sortByKey(keys, [](std::string_view k) { return k; });
}

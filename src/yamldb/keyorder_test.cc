// Unit tests of the key order: example orders, pairs compared, a strict
// order, and sorting that gives one result even on cycles.

#include "yamldb/keyorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> sortedCopy(std::vector<std::string> in) {
  std::vector<std::string_view> v(in.begin(), in.end());
  sortKeys(v);
  return std::vector<std::string>(v.begin(), v.end());
}

TEST(KeyOrderTest, SortsExampleOrders) {
  const std::vector<std::vector<std::string>> orders = {
      {"q1", "q01", "q2", "q10"},
      {"ch1.9", "ch1.10"},
      {"", "_x", "11", "100", "B", "Q3", "a-b", "a1", "a2", "b"},
      {"Zed", "alice"},
      {"_x", "1"},
      {"z", "\xC3\xA9"},  // é after z: letters by code point
      {"", "a"},
  };
  std::mt19937 rng(7);
  for (const auto& want : orders) {
    SCOPED_TRACE(::testing::PrintToString(want));
    std::vector<std::string> in = want;
    for (int round = 0; round < 5; ++round) {
      std::shuffle(in.begin(), in.end(), rng);
      EXPECT_EQ(sortedCopy(in), want);
    }
    for (std::size_t i = 0; i + 1 < want.size(); ++i) {
      EXPECT_TRUE(keyLess(want[i], want[i + 1]))
          << want[i] << " < " << want[i + 1];
      EXPECT_FALSE(keyLess(want[i + 1], want[i]))
          << want[i + 1] << " < " << want[i];
    }
  }
}

TEST(KeyOrderTest, ComparesPairs) {
  struct Case {
    const char* a;
    const char* b;  // a comes before b
  };
  const Case cases[] = {
      {"a", "ab"},    // a prefix first
      {"x1", "x01"},  // equal values: the shorter run first
      {"x01", "x001"},
      {"x0", "x00"},
      {"10", "100"},  // p = 1: 10 + 0 against 100 + 00
      {"10", "1a"},   // a digit before a letter
      {"1a", "2"},
      {"2", "10"},
      {"a b", "a-b"},      // no digits: code points
      {"a", "\xCE\xB1"},   // Latin a before Greek alpha
      {"\xD9\xA1", "a"},   // an Arabic-Indic digit is no letter
      {"\xFF", "a"},       // an invalid byte is U+FFFD, not a letter
      {"a\xFE", "a\xFF"},  // both U+FFFD: the bytes decide
      {"\xEF\xBF\xBD", "\xFF"},
      // The first difference follows a lead byte both share: U+00D7 (no
      // letter) before U+00C0 (a letter), though its bytes come after.
      {"\xC3\x97", "\xC3\x80"},
      {"a\xC3\x97", "a\xC3\x80"},
      {"\xE2\x82\xAC"
       "1",
       "\xE2\x82\xAC"
       "a"},  // after a whole character
      {"99999999999999999999", "100000000000000000000"},  // past 64 bits
      {"x18446744073709551616", "x18446744073709551617"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_TRUE(keyLess(c.a, c.b));
    EXPECT_FALSE(keyLess(c.b, c.a));
  }
}

// Random keys from the given alphabet, 0 to maxLen pieces each.
std::vector<std::string> randomKeys(std::mt19937& rng,
                                    const std::vector<std::string>& alphabet,
                                    int count, int maxLen = 6) {
  std::vector<std::string> keys;
  std::uniform_int_distribution<int> len(0, maxLen),
      pick(0, int(alphabet.size()) - 1);
  for (int i = 0; i < count; ++i) {
    std::string k;
    for (int n = len(rng); n > 0; --n) k += alphabet[pick(rng)];
    keys.push_back(k);
  }
  return keys;
}

TEST(KeyOrderTest, IsAStrictOrder) {
  std::mt19937 rng(11);
  // With digits, mixed with letters and punctuation: a strict order on
  // pairs, though cycles are possible across three keys.
  const std::vector<std::string> mixed = {"a", "B", "0",        "1",   "9",
                                          "-", "_", "\xC3\xA9", "\xFF"};
  std::vector<std::string> keys = randomKeys(rng, mixed, 300);
  for (const std::string& a : keys) {
    EXPECT_FALSE(keyLess(a, a)) << a;
    for (const std::string& b : keys) {
      if (a == b) continue;
      ASSERT_NE(keyLess(a, b), keyLess(b, a)) << a << " against " << b;
    }
  }
  // Letters and punctuation only: transitive as well.
  const std::vector<std::string> noDigits = {"a", "b", "Z",        "-",
                                             ".", " ", "\xCE\xB1", "\xFE"};
  keys = randomKeys(rng, noDigits, 120);
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      if (!keyLess(a, b)) continue;
      for (const std::string& c : keys) {
        if (keyLess(b, c)) {
          ASSERT_TRUE(keyLess(a, c)) << a << " < " << b << " < " << c;
        }
      }
    }
  }
}

TEST(KeyOrderTest, SortsConsistentSetsIntoTheComparisonOrder) {
  // Sets without cycles: letters and punctuation without digits, or digits
  // and punctuation without letters. The keys with digits run up to 24
  // bytes, so that decisions fall on both sides of the 16th byte.
  struct Case {
    const char* name;
    unsigned seed;
    std::vector<std::string> alphabet;
    int keys, maxLen, rounds;
  };
  const Case cases[] = {
      {"no digits", 3, {"a", "b", "Y", "-", "/", "\xC3\xA9"}, 200, 6, 20},
      {"no letters",
       9,
       {"0", "1", "9", "00", "-", ".", "\xC2\xB7"},
       2000,
       24,
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(c.seed);
    for (int round = 0; round < c.rounds; ++round) {
      std::vector<std::string> keys =
          randomKeys(rng, c.alphabet, c.keys, c.maxLen);
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      std::shuffle(keys.begin(), keys.end(), rng);
      std::vector<std::string> got = sortedCopy(keys);
      for (std::size_t i = 0; i + 1 < got.size(); ++i)
        ASSERT_TRUE(keyLess(got[i], got[i + 1]))
            << got[i] << " before " << got[i + 1];
    }
  }
}

TEST(KeyOrderTest, SortsACycleTheSameWayFromEveryInputOrder) {
  std::vector<std::string> keys = {"10", "1a", "2", "b", "01"};
  std::sort(keys.begin(), keys.end());
  const std::vector<std::string> first = sortedCopy(keys);
  do {
    EXPECT_EQ(sortedCopy(keys), first) << ::testing::PrintToString(keys);
  } while (std::next_permutation(keys.begin(), keys.end()));
}

// Keys that hit the comparison's every rule, many of them cycles: UUIDs and
// mixtures of digit runs, letters, punctuation and bytes beyond ASCII.
std::vector<std::string> manyKeys() {
  static const char* pieces[] = {"0", "1",        "2",    "9", "10", "007",
                                 "a", "b",        "Z",    "_", "-",  ".",
                                 "e", "\xC3\xA9", "\xFF", "x"};
  static const char hex[] = "0123456789abcdef";
  std::mt19937 rng(12);
  std::vector<std::string> keys;
  for (int i = 0; i < 30000; ++i) {
    std::string k;
    if (i % 2) {
      for (int j = 0; j < 36; ++j)
        k += j == 8 || j == 13 || j == 18 || j == 23 ? '-' : hex[rng() % 16];
    } else {
      for (int j = rng() % 12; j >= 0; --j) k += pieces[rng() % 16];
    }
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::shuffle(keys.begin(), keys.end(), rng);
  return keys;
}

std::uint64_t fnv(const std::vector<std::string_view>& keys) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::string_view k : keys) {
    for (char c : k) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    h = (h ^ 0x0A) * 0x100000001b3ULL;
  }
  return h;
}

// The written order of a large set full of cycles is fixed: this is the
// order the writer has always given it, whatever way of sorting gives it.
TEST(KeyOrderTest, SortsALargeSetWithCyclesAsItAlwaysHas) {
  const std::vector<std::string> keys = manyKeys();
  std::vector<std::string_view> v(keys.begin(), keys.end());
  sortKeys(v);
  ASSERT_EQ(v.size(), 27602u);
  EXPECT_EQ(fnv(v), 0x408b11bbe648e115ULL);
}

// The sort as plainly as it can be written: byte order, runs of 8 sorted
// by insertion, then bottom-up merge passes over the whole list, every
// decision taken by keyLess itself. On sets with cycles the result depends
// on exactly which comparisons are made, so the real sort must make the
// same ones with the same outcomes.
std::vector<std::string_view> referenceSort(std::vector<std::string_view> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  auto less = [](std::string_view a, std::string_view b) {
    return keyLess(a, b);
  };
  for (std::size_t lo = 0; lo < n; lo += 8) {
    const std::size_t hi = std::min(lo + 8, n);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      std::string_view x = v[i];
      std::size_t j = i;
      for (; j > lo && less(x, v[j - 1]); --j) v[j] = v[j - 1];
      v[j] = x;
    }
  }
  std::vector<std::string_view> to(n);
  for (std::size_t width = 8; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n),
                        hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) to[k++] = v[i++];
      while (j < hi) to[k++] = v[j++];
    }
    v.swap(to);
  }
  return v;
}

TEST(KeyOrderTest, SortsEverySetAsThePlainSortDoes) {
  // Alphabets that reach every rule of the comparison and every shortcut
  // of the sort: runs of digits with and without leading zeros, letters,
  // punctuation, zero bytes, characters beyond ASCII and bytes that are not
  // UTF-8, keys that share long beginnings, and keys long enough that the
  // decision falls on both sides of the sixteenth byte.
  struct Case {
    const char* name;
    std::vector<std::string> alphabet;
    int maxLen;
  };
  const Case cases[] = {
      {"digits and letters", {"0", "1", "2", "9", "a", "b", "Z"}, 8},
      {"hex", {"0", "1", "7", "9", "a", "f", "-"}, 20},
      {"zeros", {"0", "00", "1", "10", "a", "-"}, 12},
      {"long runs", {"0", "5", "9", "123456789", "a", "."}, 10},
      {"shared start",
       {"item-000000", "item-", "0", "1", "x", "\xC3\xA9", "9"},
       5},
      {"beyond ASCII",
       {"0", "1", "a", "\xC3\xA9", "\xC3\x97", "\xE2\x82\xAC", "\xFF",
        "\xEF\xBF\xBD", "\xD9\xA1"},
       10},
      {"zero bytes", {std::string(1, '\0'), "0", "1", "a", " ", "~"}, 18},
  };
  // The plain sort is the one the large set with cycles pins.
  const std::vector<std::string> many = manyKeys();
  EXPECT_EQ(fnv(referenceSort({many.begin(), many.end()})),
            0x408b11bbe648e115ULL);
  std::mt19937 rng(2024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The largest sets are sorted on several threads.
    for (int size : {2, 7, 9, 33, 300, 5000, 20000, 70000}) {
      SCOPED_TRACE(size);
      std::vector<std::string> keys =
          randomKeys(rng, c.alphabet, size, c.maxLen);
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      std::shuffle(keys.begin(), keys.end(), rng);
      std::vector<std::string_view> v(keys.begin(), keys.end());
      const std::vector<std::string_view> want = referenceSort(v);
      sortKeys(v);
      ASSERT_EQ(v, want);
    }
  }
}

}  // namespace

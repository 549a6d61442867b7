// Unit tests of FlatMap: finding, inserting and replacing by key, entries
// that stay in place as it grows, removal, and copies apart from their
// original.

#include "yamldb/flat_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(FlatMapTest, FindsInsertsAndReplacesByKey) {
  FlatMap<int> m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find("a"), m.end());
  EXPECT_TRUE(m.try_emplace("a", 1).second);
  EXPECT_FALSE(m.try_emplace("a", 2).second);  // the first stays
  EXPECT_EQ(m.find("a")->second, 1);
  EXPECT_FALSE(m.insert_or_assign("a", 3).second);
  EXPECT_EQ(m.find("a")->second, 3);
  m["b"] = 4;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_TRUE(m.contains(std::string("b")));
  EXPECT_FALSE(m.contains("c"));
  EXPECT_FALSE(m.contains(""));
  m[""] = 5;
  EXPECT_EQ(m.find("")->second, 5);
}

// Entries never move, whatever is added after them, and every one is found
// and visited once, in the order they came, also block by block.
TEST(FlatMapTest, KeepsEntriesInPlaceAsItGrows) {
  TextStore texts;
  FlatMap<std::string> m;
  std::vector<const FlatMap<std::string>::value_type*> at;
  constexpr int kN = 20000;  // past the growing blocks into the fixed ones
  for (int i = 0; i < kN; ++i) {
    const std::string k = "k" + std::to_string(i);
    auto [it, fresh] = m.try_emplace(texts.keep(k), k);
    ASSERT_TRUE(fresh);
    at.push_back(&*it);
  }
  ASSERT_EQ(m.size(), static_cast<std::size_t>(kN));
  int i = 0;
  for (const auto& [k, v] : m) {
    ASSERT_EQ(&*m.find(k), at[i]);
    ASSERT_EQ(k, "k" + std::to_string(i));
    ASSERT_EQ(v, "k" + std::to_string(i));
    ++i;
  }
  EXPECT_EQ(i, kN);
  std::size_t inBuckets = 0;
  for (std::size_t b = 0; b < m.blockCount(); ++b)
    for (auto e = m.begin(b); e != m.end(b); ++e) {
      ASSERT_EQ(e, at[inBuckets]);
      ++inBuckets;
    }
  EXPECT_EQ(inBuckets, static_cast<std::size_t>(kN));
}

TEST(FlatMapTest, CopiesAreApartAndCompareByContent) {
  FlatMap<int> a = {{TextRef("x"), 1}, {TextRef("y"), 2}};
  FlatMap<int> b = a;
  b["z"] = 3;
  EXPECT_EQ(a.size(), 2u);
  EXPECT_FALSE(a.contains("z"));
  EXPECT_FALSE(a == b);
  FlatMap<int> c = {{TextRef("y"), 2}, {TextRef("x"), 1}};  // another order
  EXPECT_TRUE(a == c);
  c["x"] = 9;
  EXPECT_FALSE(a == c);
  FlatMap<int> moved = std::move(b);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved.find("z")->second, 3);
  a = moved;
  EXPECT_TRUE(a == moved);
  a = {};
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.find("x"), a.end());
}

// Removals and insertions mixed, checked against std::map after each: on a
// small table, so that probe runs are long and wrap around its end, and past
// the first blocks. The entries before the one removed keep their places.
TEST(FlatMapTest, EraseKeepsEveryOtherEntryFound) {
  for (int keys : {12, 5000}) {
    SCOPED_TRACE(keys);
    TextStore texts;
    FlatMap<int> m;
    std::map<std::string, int> want;
    std::mt19937 gen(static_cast<unsigned>(keys));
    for (int step = 0; step < 4 * keys; ++step) {
      const std::string k = "k" + std::to_string(gen() % keys);
      if (gen() % 3 == 0) {
        std::vector<const FlatMap<int>::value_type*> before;
        const auto at = m.find(k);
        for (auto e = m.begin(); e != at && e != m.end(); ++e)
          before.push_back(&*e);
        ASSERT_EQ(m.erase(k), want.erase(k) == 1);
        auto e = m.begin();
        for (const auto* p : before) ASSERT_EQ(&*e++, p);
      } else {
        m.insert_or_assign(texts.keep(k), step);
        want[k] = step;
      }
      ASSERT_EQ(m.size(), want.size());
    }
    for (const auto& [k, v] : want) {
      auto it = m.find(k);
      ASSERT_NE(it, m.end()) << k;
      EXPECT_EQ(it->second, v);
    }
    for (int i = 0; i < keys; ++i) {
      const std::string k = "k" + std::to_string(i);
      EXPECT_EQ(m.contains(k), want.contains(k)) << k;
    }
    EXPECT_FALSE(m.erase("absent"));
  }
  FlatMap<int> none;
  EXPECT_FALSE(none.erase("x"));
}

}  // namespace

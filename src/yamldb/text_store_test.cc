// Unit tests of the text store: copies that outlive their source, what it
// holds for others, and views that compare as their bytes.

#include "yamldb/text_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(TextStoreTest, KeepsCopiesThatOutliveWhatTheyCameFrom) {
  TextStore store;
  std::vector<TextRef> kept;
  std::vector<std::string> want;
  for (std::size_t n : {0, 1, 35, 1000, 20000, 70000, 3}) {
    std::string s(n, 'a');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    if (n == 3) s = std::string("a\0b", 3);  // bytes, not C strings
    kept.push_back(store.keep(s));
    want.push_back(s);
  }
  for (int i = 0; i < 5000; ++i) {  // across many blocks
    want.push_back("text " + std::to_string(i));
    kept.push_back(store.keep(want.back()));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].view(), want[i]) << i;
    ASSERT_EQ(kept[i].str(), want[i]) << i;
  }
  EXPECT_TRUE(kept[0].empty());
}

TEST(TextStoreTest, HoldsWhatItIsGiven) {
  auto owner = std::make_shared<const std::string>("held text");
  std::weak_ptr<const std::string> seen = owner;
  TextRef view;
  {
    TextStore store;
    store.hold(owner);
    view = TextRef::viewOf(*owner);
    owner.reset();
    EXPECT_FALSE(seen.expired());
    EXPECT_EQ(view, "held text");
  }
  EXPECT_TRUE(seen.expired());
}

TEST(TextStoreTest, ViewsCompareAsTheirBytes) {
  TextRef a = "abc";
  TextRef b = "abd";
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(a, std::string("abc"));
  EXPECT_NE(a, b);
  EXPECT_LT(a, b);
  EXPECT_EQ(TextRef(), "");
  EXPECT_EQ(TextRef("a\0b").size(), 3u);
}

}  // namespace

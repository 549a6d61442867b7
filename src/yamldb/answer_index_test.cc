// Unit tests of the index of latest answers: the latest above the epoch for
// each pair, growing past its first table, and pairs told apart.

#include "yamldb/answer_index.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

TEST(AnswerIndexTest, FindsTheLatestAnswerAboveTheEpochOfEachPair) {
  FlatMap<AnswerRecord> answers = {
      {"a1", {"q1", "first", 10, "ann"}},
      {"a2", {"q1", "latest", 30, "ann"}},
      {"a3", {"q1", "between", 20, "ann"}},
      {"a4", {"q2", "at the epoch", 0, "ann"}},
      {"a5", {"q1", "another author's", 40, "bob"}},
  };
  AnswerIndex index;
  EXPECT_FALSE(index.built());
  index.build(answers);
  EXPECT_TRUE(index.built());
  const AnswerIndex::Entry* e = index.find("ann", "q1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->first, "a2");
  EXPECT_EQ(index.find("ann", "q2"), nullptr);  // TS 0 does not count
  EXPECT_EQ(index.find("bob", "q1")->first, "a5");
  EXPECT_EQ(index.find("bob", "q2"), nullptr);
  EXPECT_EQ(index.find("q1", "ann"), nullptr);  // author and question apart

  // Kept up to date one insertion at a time.
  auto later =
      answers.emplace("a6", AnswerRecord{"q2", "now", 50, "ann"}).first;
  index.add(*later);
  EXPECT_TRUE(index.built());
  EXPECT_EQ(index.find("ann", "q2")->first, "a6");
  auto older =
      answers.emplace("a7", AnswerRecord{"q1", "older", 5, "ann"}).first;
  index.add(*older);
  EXPECT_EQ(index.find("ann", "q1")->first, "a2");

  // Its pointers lead into this one mapping: it is never copied.
  static_assert(!std::is_copy_constructible_v<AnswerIndex>);
  index.clear();
  EXPECT_FALSE(index.built());
  EXPECT_EQ(index.find("ann", "q1"), nullptr);
}

TEST(AnswerIndexTest, GrowsPastItsFirstTable) {
  FlatMap<AnswerRecord> answers;
  TextStore texts;
  AnswerIndex index;
  index.build(answers);
  for (int i = 0; i < 1000; ++i) {
    TextRef q = texts.keep("q" + std::to_string(i));
    auto it = answers
                  .emplace(texts.keep("a" + std::to_string(i)),
                           AnswerRecord{q, "", i + 1, "u"})
                  .first;
    index.add(*it);
  }
  EXPECT_TRUE(index.built());
  for (int i = 0; i < 1000; ++i) {
    const AnswerIndex::Entry* e = index.find("u", "q" + std::to_string(i));
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->first, "a" + std::to_string(i));
  }
}

// Pairs whose texts run together alike, or differ in one byte at any place
// of a text of any length up to past two words: each is a pair of its own,
// whether the table is sized for them or grows from the smallest.
TEST(AnswerIndexTest, TellsApartPairsThatDifferAnywhere) {
  FlatMap<AnswerRecord> answers;
  TextStore texts;
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"ab", "c"}, {"a", "bc"}, {"", "abc"}, {"abc", ""}, {"", ""}};
  for (std::size_t n = 1; n <= 20; ++n)
    for (std::size_t at = 0; at < n; ++at) {
      std::string t(n, 'x');
      t[at] = 'y';
      pairs.emplace_back("u", t);
      pairs.emplace_back(t, "q");
    }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [u, q] = pairs[i];
    const TextRef tq = texts.keep(q), tu = texts.keep(u);
    answers.emplace(texts.keep("a" + std::to_string(i)),
                    AnswerRecord{tq, "", static_cast<std::int64_t>(i + 1), tu});
    answers.emplace(texts.keep("b" + std::to_string(i)),
                    AnswerRecord{tq, "", 0, tu});
  }
  for (std::size_t hint : {std::size_t{0}, pairs.size()}) {
    AnswerIndex index;
    index.build(answers, hint);
    EXPECT_TRUE(index.built());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const AnswerIndex::Entry* e = index.find(pairs[i].first, pairs[i].second);
      ASSERT_NE(e, nullptr) << i;
      EXPECT_EQ(e->first, "a" + std::to_string(i));
    }
    EXPECT_EQ(index.find("u", "xxxxxxxxxxxxxxxxxxxxx"), nullptr);
  }
}

}  // namespace

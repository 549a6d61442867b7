#include "yamldb/records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Contents whose texts all lie in one store of their own.
contents stored() {
  contents c;
  const textRef a1 = c.keep("a1"), a2 = c.keep("a2");
  c.Knowledge.Answers.emplace(
      a1, answerRecord{c.keep("q1"), c.keep("yes"), 5, c.keep("ann")});
  c.Knowledge.Answers.emplace(
      a2, answerRecord{c.keep("q1"), c.keep(""), 6, c.keep("ann")});
  c.Users["ann"].History["q1"] = {{c.keep("a1"), 5, true},
                                  {c.keep("a2"), 6, false},
                                  {c.keep("gone"), 7, true}};
  return c;
}

TEST(RecordsTest, OwnTextsLetsGoOfTheOldStoreAndKeepsEveryText) {
  contents c = stored();
  contents before = c;  // shares the old store
  std::weak_ptr<textStore> old = c.texts;
  c.ownTexts();
  EXPECT_NE(c.texts, before.texts);
  EXPECT_EQ(c, before);
  EXPECT_FALSE(old.expired());  // before still needs it
  const contents copy = c;
  c = contents{};
  EXPECT_FALSE(old.expired());
  before = contents{};
  EXPECT_TRUE(old.expired());
  // The copy reads on, its texts in the new store alone.
  const auto& list = copy.Users.at("ann").History.at("q1");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].A, "gone");
  auto a2 = copy.Knowledge.Answers.find("a2");
  ASSERT_NE(a2, copy.Knowledge.Answers.end());
  EXPECT_EQ(a2->second, (answerRecord{"q1", "", 6, "ann"}));
  // A question or author given again is copied once.
  const answerRecord& a1 = copy.Knowledge.Answers.find("a1")->second;
  EXPECT_EQ(a1.Q.data(), a2->second.Q.data());
  EXPECT_EQ(a1.Author.data(), a2->second.Author.data());
}

TEST(RecordsTest, InterfaceCopiesHoldTheSameTexts) {
  const contents c = stored();
  const answerRecord& a = c.Knowledge.Answers.find("a1")->second;
  EXPECT_EQ(toAnswer(a), (::Answer{"q1", "yes", 5, "ann"}));
  EXPECT_EQ(toHistory(c.Users.at("ann").History.at("q1")[0]),
            (::History{"a1", 5, true}));
}

}  // namespace

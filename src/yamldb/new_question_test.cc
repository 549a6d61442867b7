// Unit tests of questions being added: their identifiers, the look-up by
// text, the new deck, and a question added carried into a deck saved
// meanwhile.

#include "yamldb/new_question.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "testutil.h"
#include "yamldb/yamldb.h"

namespace {

// Checks how added questions get their identifiers, how an existing text is found, and what ends
// up on disk. The first two tests work on maps in memory, built by questionsOf from identifier and
// tag pairs or filled by hand. The last two go through real deck files in a temporary directory,
// opening them again to see what was stored. In the final test the order matters: open, add,
// overwrite the file, close, then compare.
IdMap<::Question> questionsOf(
    const std::vector<std::pair<IDQ, std::vector<IDT>>>& list) {
  IdMap<::Question> m;
  for (const auto& [id, tags] : list)
    m[id] = ::Question{"text of " + id, {}, tags};
  return m;
}

TEST(NewQuestionTest, IdentifiersAreShortUniqueAndFollowTheDeck) {
  struct Case {
    const char* name;
    std::vector<std::pair<IDQ, std::vector<IDT>>> deck;
    std::vector<IDT> tags;
    const char* id;
  };
  // The first tag alone picks the prefix, but the number follows the highest under that prefix
  // whatever the tags: math2 is tagged algebra, yet math goes on at math3. With es twice and x
  // once among the spanish questions, es wins and es2 leads to es3. "-Geography2000" skips the
  // dash and stops at eight letters, before its digits are reached. q01 counts as number 1, so q2
  // follows although the string q1 is free.
  const Case cases[] = {
      {"empty deck, no tag", {}, {}, "q1"},
      {"empty deck, from the tag", {}, {"spanish"}, "spanish1"},
      {"the tag's first word, lower-cased", {}, {"Year 2 Chemistry"}, "year1"},
      {"cut to eight, digits at its end dropped",
       {},
       {"-Geography2000"},
       "geograph1"},
      {"digits at the end dropped", {}, {"chem2"}, "chem1"},
      {"a tag of no ASCII letters", {}, {"日本語"}, "q1"},
      {"the prefix the tag's questions have",
       {{"es1", {"spanish"}}, {"es2", {"spanish"}}, {"x7", {"spanish"}}},
       {"spanish"},
       "es3"},
      {"past the highest number, not the first gap",
       {{"geo1", {"geography"}}, {"geo9", {"geography"}}},
       {"geography", "maps"},
       "geo10"},
      {"a number taken by a question of another tag",
       {{"math1", {"math"}}, {"math2", {"algebra"}}},
       {"math"},
       "math3"},
      {"no tag after q10", {{"q10", {}}, {"q2", {}}}, {}, "q11"},
      {"leading zeros do not count as taken", {{"q01", {}}}, {}, "q2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(newQuestionID(questionsOf(c.deck), c.tags), c.id);
  }
}

// Both a and b match once trimmed, and a comes first in key order though b was put in first.
// Letter case is compared exactly, so the last look-up finds nothing.
TEST(NewQuestionTest, FindsAQuestionByItsTrimmedText) {
  IdMap<::Question> m;
  m["b"] = ::Question{"  Capital of Peru?\n", {}, {}};
  m["a"] = ::Question{"Capital of Peru?", {}, {}};
  m["c"] = ::Question{"capital of peru?", {}, {}};
  EXPECT_EQ(questionWithText(m, "Capital of Peru?\t"), "a");
  EXPECT_EQ(questionWithText(m, "capital of Peru?"), "");
}

TEST(NewQuestionTest, AnEmptyDeckIsMadeOnlyWhereNoFileIs) {
  TempDir dir;
  const std::string path = (dir.path() / "deck.yaml").string();
  ASSERT_TRUE(createEmptyDeck(path));
  Result<std::unique_ptr<yamlDB>> db = yamlDB::open(path);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_TRUE((*db)->contents().Knowledge.Questions.empty());
  EXPECT_EQ((*db)->contents().Cadence, builtInCadence());
  // Kept so that the refused second creation can be shown to leave the file's bytes as they were.
  const std::string before = slurp(path).value_or("");
  Result<> again = createEmptyDeck(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "open " + path + ": file exists");
  EXPECT_EQ(slurp(path), before);
}

// A deck with one question, geo1; the cases save another deck over it
// before the store that added a question writes back.
const char kDeck[] = R"(knowledge:
  questions:
    geo1: {q: Capital of Peru?, tags: [geography]}
  answers: {}
users: {}
cadence: [1d]
)";

TEST(NewQuestionTest, AQuestionAddedIsCheckedAgainAgainstADeckSavedMeanwhile) {
  struct Case {
    const char* name;
    std::string saved;  // kDeck with this question added meanwhile
    // Passed to addQuestion; when true, the question is added even though its text is already in
    // the deck.
    bool again;
    const char* id;       // what the new question is under at the end
    const char* thereIs;  // the question that had its text
  };
  const Case cases[] = {
      {"its identifier taken", "    geo2: {q: Other, tags: [geography]}\n",
       false, "geo3", ""},
      {"its text added meanwhile",
       "    x1: {q: Capital of Chile?, tags: [geography]}\n", false, "", "x1"},
      {"its text added meanwhile, and added again",
       "    x1: {q: Capital of Chile?, tags: [geography]}\n", true, "geo2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("deck.yaml", kDeck);
    Result<std::unique_ptr<yamlDB>> db =
        yamlDB::open(path, {.writeBack = true, .writer = KeptFor::command});
    ASSERT_TRUE(db) << db.error().text;
    // The identifier is geo2 in every case, as only geo1 is known until the other deck is saved.
    EXPECT_EQ((*db)->addQuestion(
                  {"Capital of Chile?", {"Santiago"}, {"geography"}}, c.again),
              "geo2");
    std::string saved = kDeck;
    // Goes in just before the answers key, making the new line the last entry of the questions
    // mapping; its four-space indent matches geo1.
    saved.insert(saved.find("  answers:"), c.saved);
    dir.write("deck.yaml", saved);
    // Long at rest: the write-back need not wait for the save to settle.
    const timespec hourAgo[2] = {{time(nullptr) - 3600, 0},
                                 {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hourAgo, 0), 0);
    ASSERT_TRUE((*db)->Close());
    // Read after Close, because writing back can change the identifier given earlier or drop the
    // question.
    const yamlDB::NewQuestion n = (*db)->questionsAdded().front();
    EXPECT_EQ(n.id, c.id);
    EXPECT_EQ(n.thereIs, c.thereIs);
    Result<std::unique_ptr<yamlDB>> now = yamlDB::open(path);
    ASSERT_TRUE(now) << now.error().text;
    const auto& qs = (*now)->contents().Knowledge.Questions;
    // geo1 and the question saved meanwhile make two; the added one, when kept, makes three.
    EXPECT_EQ(qs.size(), *c.id ? 3u : 2u);
    if (*c.id) {
      EXPECT_EQ(qs.at(c.id).Clues, std::vector<Renderable>{"Santiago"});
    }
    // The backup must hold the deck saved meanwhile, not the one first opened.
    EXPECT_EQ(slurp(path + ".bak"), saved);
  }
}

}  // namespace

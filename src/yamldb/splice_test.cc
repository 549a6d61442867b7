// The document after new answers, made of slices of the text read and a few
// pieces written anew, against the writer's rendering of the same records.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testutil.h"
#include "yamldb/read.h"
#include "yamldb/write.h"
#include "yamldb/yamldb.h"

namespace {

// Texts of every style the writer has, keys that take the explicit form,
// and keys whose order has a cycle ("10" < "1a" < "2" < "10").
const char* const kTexts[] = {
    "plain",
    "two\nlines",
    "tab\there",
    "",
    "key: value",
    "  leading",
    "trailing\n",
    "'quoted'",
    "\"dq\"",
    "- item",
    "caf\xC3\xA9",
    "bad\xFFutf8",
    "123",
    "true",
    "null",
    "a long text that the writer folds over several lines because it goes "
    "on and on well past the width of a line and then some more words",
};
const char* const kKeys[] = {
    "q1",         "q2",   "q10",         "10", "1a",    "2", "key with spaces",
    "two\nlines", "x: y", "caf\xC3\xA9", "",   "-dash",
};

std::string longKey() { return std::string(1100, 'k'); }

// A store of about n answers over the keys above and some more, with
// several users: one with no history at all, one with an empty list.
Contents generated(std::uint64_t seed, int n) {
  std::mt19937_64 r(seed);
  auto pick = [&r](std::size_t k) { return static_cast<std::size_t>(r() % k); };
  Contents c;
  std::vector<std::string> qs(std::begin(kKeys), std::end(kKeys));
  qs.push_back(longKey());
  for (int i = 0; i < 40; ++i) qs.push_back("gen" + std::to_string(i));
  for (const std::string& q : qs)
    c.Knowledge.Questions[q] = {
        kTexts[pick(std::size(kTexts))], {"clue"}, {"tag"}};
  const std::vector<std::string> users = {"ana", "ben", "two\nlines", "10",
                                          "1a"};
  for (int i = 0; i < n; ++i) {
    std::string id = i % 50 == 7 ? std::string(kKeys[pick(std::size(kKeys))]) +
                                       "-" + std::to_string(i)
                                 : "id" + std::to_string(r() % 100000000);
    if (c.Knowledge.Answers.contains(id)) continue;
    const std::string& q = qs[pick(qs.size())];
    const std::string& u = users[pick(users.size())];
    const std::int64_t ts = static_cast<std::int64_t>(r() % (1LL << 60));
    const TextRef key = c.keep(id);
    c.Knowledge.Answers.emplace(
        key, AnswerRecord{c.keep(q), c.keep(kTexts[pick(std::size(kTexts))]),
                          ts, c.keep(u)});
    c.Users[u].History[q].push_back(HistoryEntry{key, ts, r() % 2 == 0});
  }
  c.Users["dora"] = {};
  c.Users["eve"].History["q1"] = {};
  c.Cadence = {duration{kDay}, duration{3 * kDay}};
  return c;
}

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string s;
  for (std::string_view p : pieces) s += p;
  return s;
}

// Opens text as a store and records random answers on it, checking the
// document in pieces against the writer's rendering after each few. Users
// and questions come from the store and beyond it: a reviewer who is not
// among the users, a question answered for the first time.
void answerAtRandom(const std::string& text, std::uint64_t seed, int answers) {
  TempDir dir;
  Result<std::unique_ptr<yamlDB>> opened =
      yamlDB::open(dir.write("store", text));
  ASSERT_TRUE(opened) << opened.error().text;
  yamlDB& db = **opened;
  ASSERT_EQ(joined(db.DocumentPieces()), text);
  std::vector<std::string> users = db.UserIDs();
  users.insert(users.end(), {"newcomer", "new\nline", "0", longKey()});
  std::vector<std::string> qs;
  for (const auto& [q, question] : db.contents().Knowledge.Questions)
    qs.push_back(q);
  qs.insert(qs.end(), {"never asked", "9", "? odd", longKey()});
  std::mt19937_64 r(seed);
  for (int i = 0; i < answers; ++i) {
    const std::string& u = users[r() % users.size()];
    const std::string& q = qs[r() % qs.size()];
    ASSERT_TRUE(
        db.PushAnswer(u, q, kTexts[r() % std::size(kTexts)], r() % 2 == 0));
    if (r() % 4 != 0 && i + 1 < answers) continue;
    const std::vector<std::string_view> pieces = db.DocumentPieces();
    EXPECT_GT(pieces.size(), 1u);
    ASSERT_EQ(joined(pieces), render(db.contents())) << "after answer " << i;
  }
  // The string form is the same document.
  EXPECT_EQ(db.Document(), render(db.contents()));
}

TEST(SpliceTest, PiecesAfterAnswersAreTheRendering) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    answerAtRandom(render(generated(seed, 2000)), seed, 60);
  }
}

TEST(SpliceTest, PiecesOfSmallAndEmptyStores) {
  Contents none;
  answerAtRandom(render(none), 1, 5);
  Contents bare;
  bare.Knowledge.Questions["q1"] = {"Q?", {}, {}};
  answerAtRandom(render(bare), 2, 5);
  Contents oneUser = bare;
  oneUser.Users["ana"] = {};
  answerAtRandom(render(oneUser), 3, 5);
}

TEST(SpliceTest, PiecesOfTheWrittenFixtures) {
  for (const char* name : {"three_questions.yaml"}) {
    SCOPED_TRACE(name);
    std::optional<std::string> text =
        slurp(std::string(RECALL_TESTDATA) + "/" + name);
    ASSERT_TRUE(text);
    Contents c;
    ASSERT_TRUE(readStore(*text, c));
    answerAtRandom(render(c), 4, 30);
  }
}

// A store whose text is not in the writer's order is rendered whole.
TEST(SpliceTest, AStoreOutOfOrderIsRenderedWhole) {
  Contents c;
  c.Knowledge.Questions["q1"] = {"Q?", {}, {}};
  c.Knowledge.Answers["b"] = {"q1", "x", 2, "ana"};
  c.Knowledge.Answers["a"] = {"q1", "y", 1, "ana"};
  c.Users["ana"].History["q1"] = {{"a", 1, true}, {"b", 2, false}};
  std::string text = render(c);
  const std::size_t a = text.find("    a:\n"), b = text.find("    b:\n");
  ASSERT_LT(a, b);
  // Swap the two answers' entries.
  const std::string first = text.substr(a, b - a);
  const std::size_t end = text.find("users:");
  const std::string second = text.substr(b, end - b);
  text = text.substr(0, a) + second + first + text.substr(end);
  TempDir dir;
  Result<std::unique_ptr<yamlDB>> opened =
      yamlDB::open(dir.write("store", text));
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ((*opened)->contents().Knowledge, c.Knowledge);
  ASSERT_TRUE((*opened)->PushAnswer("ana", "q1", "z", true));
  const std::vector<std::string_view> pieces = (*opened)->DocumentPieces();
  EXPECT_EQ(pieces.size(), 1u);
  EXPECT_EQ(joined(pieces), render((*opened)->contents()));
}

}  // namespace

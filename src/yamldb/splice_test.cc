// The document after new answers and other changes, made of slices of the
// text read and a few pieces written anew, or rendered afresh, against the
// writer's rendering of the same records.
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

// The changes a store goes through, each made on an opened store.
enum class Change {
  answer,           // ana answers q1
  answerNew,        // ana answers a question she never answered
  answerEmptyList,  // eve answers q1, her list for it empty in the text
  takeBackQ1,       // ana's latest attempt on q1 of this run goes
  takeBackNew,      // the same of the question never answered
  takeBackEve,      // the same of eve's on q1
  takeBackLatest,   // ana's most recent reply in the store goes
  addQuestion,      // a new question
};

void make(yamlDB& db, Change c, int step) {
  const std::string n = std::to_string(step);
  switch (c) {
    case Change::answer:
      ASSERT_TRUE(db.PushAnswer("ana", "q1", "r" + n, step % 2 == 0));
      return;
    case Change::answerNew:
      ASSERT_TRUE(db.PushAnswer("ana", "never asked", "r" + n, true));
      return;
    case Change::answerEmptyList:
      ASSERT_TRUE(db.PushAnswer("eve", "q1", "r" + n, false));
      return;
    case Change::takeBackQ1:
      ASSERT_TRUE(db.TakeBack("ana", "q1"));
      return;
    case Change::takeBackNew:
      ASSERT_TRUE(db.TakeBack("ana", "never asked"));
      return;
    case Change::takeBackEve:
      ASSERT_TRUE(db.TakeBack("eve", "q1"));
      return;
    case Change::takeBackLatest:
      ASSERT_TRUE(db.takeBackLatest("ana"));
      return;
    case Change::addQuestion:
      ASSERT_TRUE(
          db.apply(edit::QuestionAdded{"added" + n, {"Q" + n, {}, {}}}));
      return;
  }
}

// After every change, whichever way the document is made, it is the writer's
// rendering of the contents; an answer of the run taken back leaves the text
// read as it was, byte for byte.
TEST(SpliceTest, TheDocumentIsTheRenderingAfterEveryChange) {
  using enum Change;
  struct Case {
    const char* name;
    std::vector<Change> changes;
    bool asRead;  // the document is the text read at the end
  };
  const Case cases[] = {
      {"an answer", {answer}, false},
      {"an answer taken back", {answer, takeBackQ1}, true},
      {"two answers, the later taken back",
       {answer, answer, takeBackQ1},
       false},
      {"both taken back", {answer, answer, takeBackQ1, takeBackQ1}, true},
      {"a new list taken back", {answerNew, takeBackNew}, true},
      {"an empty list of the text", {answerEmptyList, takeBackEve}, true},
      {"the run's answer as the latest", {answer, takeBackLatest}, true},
      {"the store's latest", {takeBackLatest}, false},
      {"the store's latest, then answers",
       {takeBackLatest, answer, takeBackQ1, answerNew},
       false},
      {"a question", {addQuestion, answer}, false},
      {"a mix",
       {answer, answerNew, takeBackQ1, addQuestion, answerEmptyList,
        takeBackLatest, takeBackEve, answer},
       false},
  };
  const std::string text = render(generated(3, 400));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Result<std::unique_ptr<yamlDB>> opened =
        yamlDB::open(dir.write("store", text));
    ASSERT_TRUE(opened) << opened.error().text;
    yamlDB& db = **opened;
    int step = 0;
    for (Change change : c.changes) {
      SCOPED_TRACE(step);
      make(db, change, step++);
      if (HasFatalFailure()) return;
      ASSERT_EQ(joined(db.DocumentPieces()), render(db.contents()));
      // The index behind LastAnswer follows too.
      std::int64_t best = 0;
      for (const auto& [id, a] : db.contents().Knowledge.Answers)
        if (a.Author == "ana" && a.Q == "q1" && a.TS > best) best = a.TS;
      ASSERT_EQ(db.LastAnswer("ana", "q1").second.TS, best);
    }
    if (c.asRead) {
      EXPECT_EQ(joined(db.DocumentPieces()), text);
    }
    EXPECT_EQ(db.Document(), render(db.contents()));
  }
}

// Random answers, take-backs of this run's and of the store's, and new
// questions, checked after each.
TEST(SpliceTest, PiecesAfterChangesAtRandomAreTheRendering) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    Result<std::unique_ptr<yamlDB>> opened =
        yamlDB::open(dir.write("store", render(generated(seed, 3000))));
    ASSERT_TRUE(opened) << opened.error().text;
    yamlDB& db = **opened;
    std::mt19937_64 r(seed);
    const std::vector<std::string> users = {"ana", "ben", "eve", "newcomer"};
    const std::vector<std::string> qs = {"q1", "gen3", "never asked", "10"};
    for (int i = 0; i < 80; ++i) {
      const std::string& u = users[r() % users.size()];
      const std::string& q = qs[r() % qs.size()];
      switch (r() % 5) {
        case 0:
        case 1:
          ASSERT_TRUE(db.PushAnswer(u, q, kTexts[r() % std::size(kTexts)],
                                    r() % 2 == 0));
          break;
        case 2:
          db.TakeBack(u, q);
          break;
        case 3:
          db.takeBackLatest(u);
          break;
        default:
          ASSERT_TRUE(db.apply(
              edit::QuestionAdded{"new" + std::to_string(i), {"Q?", {}, {}}}));
      }
      ASSERT_EQ(joined(db.DocumentPieces()), render(db.contents()))
          << "after change " << i;
    }
  }
}

}  // namespace

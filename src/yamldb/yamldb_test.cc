// Unit tests of the store: the queries, new answers and their identifiers,
// the opening and its failures, the document, and the close.

#include "yamldb/yamldb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <regex>
#include <set>

#include "testutil.h"

// The store's identifiers come from getrandom; this stand-in passes every
// call through to the system unless a test asks it to misbehave.
namespace {
// pass hands calls to the system, trickle interrupts and shortens them to exercise a caller's
// retry loop, and broken fails each one with EIO.
enum class RandomMode { pass, trickle, broken };
// Read by getrandom on every call and set through RandomGuard, so a test that needs another mode
// holds a guard for as long as it lasts.
RandomMode mode = RandomMode::pass;
// RandomGuard sets it back to 0, so a count read under a guard covers that guard's calls alone.
int calls = 0;  // made while trickling
}  // namespace

// Defined with C linkage and the system function's own signature, so that calls to getrandom in
// the test program resolve to this definition ahead of the C library's.
extern "C" ssize_t getrandom(void* buf, size_t len, unsigned int flags) {
  using Fn = ssize_t (*)(void*, size_t, unsigned int);
  // RTLD_NEXT looks past this definition to the next one in the search order; calling getrandom by
  // name here would recurse into this function. Being static, the lookup is done once, at the
  // first call in whichever mode.
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getrandom"));
  switch (mode) {
    case RandomMode::pass:
      return real(buf, len, flags);
    case RandomMode::trickle:
      // Every other call is interrupted; the others give 3 bytes at most.
      if (++calls % 2 == 1) {
        // EINTR tells the caller that nothing was read and the call may be repeated, unlike the
        // EIO of broken mode, which is a failure to report.
        errno = EINTR;
        return -1;
      }
      // A short count is a success: the caller has to advance its buffer by the bytes returned and
      // ask for the rest.
      return real(buf, len < 3 ? len : 3, flags);
    case RandomMode::broken:
      errno = EIO;
      return -1;
  }
  // Each case above returns, so control gets here only if mode holds a value outside the
  // enumeration.
  return -1;
}

namespace {

// How far ahead Next puts a question that has no cadence step left: 3650 days of kDay each, with
// no leap days counted.
constexpr std::int64_t kTenYears = 3650 * kDay;

// Sets the random source's mode for one scope. The destructor also runs when an ASSERT leaves the
// test early, so a broken source can't leak into the tests that follow.
class RandomGuard {
 public:
  explicit RandomGuard(RandomMode m) {
    mode = m;
    calls = 0;
  }
  // Goes back to pass, not to the mode found at construction, so an inner guard would end an outer
  // one's mode too.
  ~RandomGuard() { mode = RandomMode::pass; }
};

// The interface's copies of a history list.
std::vector<::History> copies(const std::vector<HistoryEntry>& list) {
  std::vector<::History> out;
  for (const HistoryEntry& h : list) out.push_back(toHistory(h));
  return out;
}

// Questions q1 (tag a), q2 (tags a, b), q3 (tag c); user ann is assigned a
// and has attempted q3 and q9, which is no longer a question.
Contents sampleContents() {
  // The tests count on these exact records: two answers, one attempt each on q3 and q9, and steps
  // of 1, 3 and 7 days. Changing one means going through the expectations built on sampleStore.
  Contents c;
  c.Knowledge.Questions = {
      {"q1", {"one?", {"clue"}, {"a"}}},
      {"q2", {"two?", {}, {"a", "b"}}},
      {"q3", {"three?", {}, {"c"}}},
  };
  // Each answer has a history entry below with the same identifier and time, the pairing
  // PushAnswer also makes.
  c.Knowledge.Answers = {
      {"a1", {"q3", "3", 100, "ann"}},
      {"a2", {"q9", "9", 200, "ann"}},
  };
  c.Users["ann"] = {
      {{"a"}}, {{"q3", {{"a1", 100, true}}}, {"q9", {{"a2", 200, false}}}}};
  // Without tags or attempts bob has no candidate questions, yet he is still listed as a user.
  c.Users["bob"] = {};
  c.Cadence = {{kDay}, {3 * kDay}, {7 * kDay}};
  return c;
}

// A store holding the sample contents, its answers indexed.
std::unique_ptr<yamlDB> sampleStore() {
  // With the index built up front, a later PushAnswer has to update it; an index first built by
  // LastAnswer would hide a missed update.
  std::unique_ptr<yamlDB> db = yamlDB::holding(sampleContents());
  db->indexAnswers();
  return db;
}

// The attempts of u on q in db.
const std::vector<HistoryEntry>& historyIn(const yamlDB& db, const IDU& u,
                                           const IDQ& q) {
  // at throws when the user or question is absent, so a record that was not made fails the test.
  return db.contents().Users.at(u).History.at(q);
}

// A tag matches only as a whole and with its case: "b" is not found in "bc", nor "A" in "a". The
// empty tag gets no special treatment and matches only where it is listed.
TEST(QuestionTest, TaggedComparesWholeTags) {
  struct Case {
    std::vector<IDT> tags;
    const char* tag;
    bool want;
  };
  const Case cases[] = {
      {{"a", "bc"}, "a", true},  {{"a", "bc"}, "bc", true},
      {{"a", "bc"}, "b", false}, {{"a", "bc"}, "A", false},
      {{"a", "bc"}, "", false},  {{}, "", false},
      {{"", "x"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ((::Question{"q", {}, c.tags}.Tagged(c.tag)), c.want);
  }
}

// HistoryOf joins two sets: questions sharing a tag with the user and questions the user
// attempted. Tag a brings in q1 and q2 with empty lists; q3 and q9 come from attempts alone, since
// ann is not assigned tag c.
TEST(YamlDBTest, CandidatesAreAttemptedAndTaggedQuestions) {
  std::unique_ptr<yamlDB> db = sampleStore();
  std::map<IDQ, std::vector<::History>> want = {
      {"q1", {}},
      {"q2", {}},
      {"q3", {{"a1", 100, true}}},
      {"q9", {{"a2", 200, false}}},
  };
  EXPECT_EQ(db->HistoryOf("ann"), want);
  EXPECT_TRUE(db->HistoryOf("bob").empty());
  EXPECT_TRUE(db->HistoryOf("nobody").empty());
  // A question no longer in the store stays a candidate, and reads as empty.
  EXPECT_EQ(db->Question("q9"), ::Question{});
}

// The candidates alone are HistoryOf's, in its order, each once: also for
// a question that carries several of the user's tags, or one attempted
// that carries one.
TEST(YamlDBTest, CandidatesOfAreTheQuestionsOfHistoryOf) {
  Contents c = sampleContents();
  c.Users["cy"] = {{{"b", "a", "c"}}, {{"q3", {{"a1", 100, true}}}}};
  std::unique_ptr<yamlDB> db = yamlDB::holding(std::move(c));
  for (const char* u : {"ann", "bob", "cy", "nobody"}) {
    SCOPED_TRACE(u);
    std::vector<IDQ> want;
    for (const auto& [q, attempts] : db->HistoryOf(u)) want.push_back(q);
    EXPECT_EQ(db->CandidatesOf(u), want);
  }
  EXPECT_EQ(db->CandidatesOf("cy"), (std::vector<IDQ>{"q1", "q2", "q3"}));
}

// Upper case sorts before lower case by byte, so Zoe precedes ann, and the empty name, which is a
// valid user, comes first.
TEST(YamlDBTest, UserIDsListsEveryUserInByteOrder) {
  Contents c = sampleContents();
  c.Users["Zoe"] = {};
  c.Users[""] = {};
  std::unique_ptr<yamlDB> db = yamlDB::holding(std::move(c));
  EXPECT_EQ(db->UserIDs(), (std::vector<IDU>{"", "Zoe", "ann", "bob"}));
  EXPECT_TRUE(yamlDB::holding({})->UserIDs().empty());
}

TEST(YamlDBTest, LookupsCopyOrGiveEmptyRecords) {
  std::unique_ptr<yamlDB> db = sampleStore();
  EXPECT_EQ(db->Question("q1"), (::Question{"one?", {"clue"}, {"a"}}));
  EXPECT_EQ(db->Question(""), ::Question{});
  EXPECT_EQ(db->Answer("a1"), (::Answer{"q3", "3", 100, "ann"}));
  // Identifiers are compared by case, so A1 is absent, and an absent record reads as an empty one
  // with no failure.
  EXPECT_EQ(db->Answer("A1"), ::Answer{});
  ::Question q = db->Question("q1");
  // Adds to the returned question only; the fresh lookup that follows must still see the single
  // clue.
  q.Clues.push_back("more");
  EXPECT_EQ(db->Question("q1").Clues.size(), 1u);
}

TEST(YamlDBTest, HistoryCopiesDoNotFollowLaterAttempts) {
  std::unique_ptr<yamlDB> db = sampleStore();
  std::map<IDQ, std::vector<::History>> before = db->HistoryOf("ann");
  ASSERT_TRUE(db->PushAnswer("ann", "q3", "again", false));
  ASSERT_TRUE(db->PushAnswer("ann", "q1", "first", true));
  EXPECT_EQ(before.at("q3").size(), 1u);
  // q1 was already a key before any attempt because ann's tag a covers it, so at finds an empty
  // list here.
  EXPECT_TRUE(before.at("q1").empty());
  EXPECT_EQ(db->HistoryOf("ann").at("q3").size(), 2u);
  EXPECT_EQ(db->HistoryOf("ann").at("q1").size(), 1u);
}

// Next adds the cadence step at index progress to the latest time. Pass, pass, fail gives 2 - 1 =
// 1, the 3 day step. Fail, fail, pass gives 1 - 2 = -1, raised to 0 once at the end, hence 1 day;
// raising it after each attempt would end at 1 and give 3 days. Three passes give 3, past the last
// step, so the question goes far ahead. A sum too large for the type stops at its maximum.
TEST(YamlDBTest, NextStepsAlongTheCadenceFromTheLatestAttempt) {
  const std::vector<duration> cadence = {{kDay}, {3 * kDay}, {7 * kDay}};
  // A marker, not a time: the expected value depends on the clock during the call, so the loop
  // checks a range for it. No other case expects a negative time.
  constexpr std::int64_t far = -1;  // 3650 days after now
  constexpr std::int64_t t0 = 1680000000000000000;
  struct Case {
    const char* name;
    std::vector<HistoryEntry> history;
    std::vector<duration> cadence;
    std::int64_t want;
  };
  const Case cases[] = {
      {"never attempted", {}, cadence, kDay},
      {"one pass", {{"", t0, true}}, cadence, t0 + 3 * kDay},
      {"pass pass fail",
       {{"", t0, true}, {"", t0 + 1, true}, {"", t0 + 2, false}},
       cadence,
       t0 + 2 + 3 * kDay},
      {"pass pass pass",
       {{"", t0, true}, {"", t0 + 1, true}, {"", t0 + 2, true}},
       cadence,
       far},
      {"fail fail pass",
       {{"", t0, false}, {"", t0 + 1, false}, {"", t0 + 2, true}},
       cadence,
       t0 + 2 + kDay},
      {"latest is the greatest time, not the last entry",
       {{"", t0 + 5, false}, {"", t0, false}},
       cadence,
       t0 + 5 + kDay},
      {"times below the epoch count as the epoch",
       {{"", -5, true}},
       cadence,
       3 * kDay},
      {"empty cadence", {}, {}, far},
      {"due past the end of time",
       {{"", std::numeric_limits<std::int64_t>::max() - 1, false}},
       cadence,
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contents held;
    held.Cadence = c.cadence;
    held.Users["ann"].History["q"] = c.history;
    std::unique_ptr<yamlDB> db = yamlDB::holding(std::move(held));
    // Next reads the clock somewhere between these two readings, which bounds the result without
    // needing an exact time.
    std::int64_t before = nowNanos();
    std::int64_t got = db->Next("ann", "q");
    std::int64_t after = nowNanos();
    if (c.want == far) {
      EXPECT_GE(got, before + kTenYears);
      EXPECT_LE(got, after + kTenYears);
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// An unknown user counts as one without attempts: the latest time is 0 and progress is 0, so the
// due time is 0 + 1 day and no lookup fails.
TEST(YamlDBTest, AbsentUserIsDueAtTheFirstStep) {
  std::unique_ptr<yamlDB> db = sampleStore();
  EXPECT_EQ(db->Next("nobody", "q1"), kDay);
  EXPECT_EQ(db->lastTS("nobody", "q1"), 0);
  EXPECT_EQ(db->LastAnswer("nobody", "q1"), (std::pair<IDA, ::Answer>{}));
}

TEST(YamlDBTest, LastAnswerIsTheUsersLatestAboveTheEpoch) {
  struct Case {
    const char* name;
    FlatMap<AnswerRecord> answers;
    const char* want;  // "" for none
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"latest wins",
       {{"x", {"q", "", 5, "ann"}}, {"y", {"q", "", 7, "ann"}}},
       "y"},
      {"other users and questions do not count",
       {{"x", {"q", "", 5, "ann"}},
        {"y", {"q", "", 9, "bob"}},
        {"z", {"p", "", 9, "ann"}}},
       "x"},
      {"bytes are compared",
       {{"x", {"Q", "", 5, "ann"}}, {"y", {"q", "", 5, "Ann"}}},
       ""},
      {"TS 0 and below never count",
       {{"x", {"q", "", 0, "ann"}}, {"y", {"q", "", -3, "ann"}}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contents held;
    // No user or history is filled in, so LastAnswer has to find the answer by the Author, Q and
    // TS of the answer records alone.
    held.Knowledge.Answers = c.answers;
    std::unique_ptr<yamlDB> db = yamlDB::holding(std::move(held));
    db->indexAnswers();
    std::pair<IDA, ::Answer> got = db->LastAnswer("ann", "q");
    EXPECT_EQ(got.first, c.want);
    EXPECT_EQ(got.second, got.first.empty()
                              ? ::Answer{}
                              : toAnswer(c.answers.find(c.want)->second));
  }
}

// The index must agree with a scan of every answer, also as answers are
// recorded; with equal times either answer may come back.
TEST(YamlDBTest, LastAnswerAgreesWithAScanOfAllAnswers) {
  // The fixed seed gives the same sequence on every run, so a failure can be reproduced.
  std::mt19937_64 gen(7);
  auto pick = [&](int n) {
    return static_cast<int>(gen() % static_cast<unsigned>(n));
  };
  Contents c;
  // 3000 answers over 8 users and 20 questions make about 19 for each pair. Times run from -5 to
  // 44, so ties and times that never count both turn up.
  for (int i = 0; i < 3000; ++i)
    c.Knowledge.Answers[c.keep("a" + std::to_string(i))] = {
        c.keep("q" + std::to_string(pick(20))), "", pick(50) - 5,
        c.keep("u" + std::to_string(pick(8)))};
  std::unique_ptr<yamlDB> held = yamlDB::holding(std::move(c));
  yamlDB& db = *held;
  db.indexAnswers();
  // The range is 25 here against 20 above, so q20 to q24 can enter the index only through
  // PushAnswer, as pairs it did not hold when it was built.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(db.PushAnswer("u" + std::to_string(pick(8)),
                              "q" + std::to_string(pick(25)), "", true));
  for (int u = 0; u < 8; ++u)
    for (int q = 0; q < 25; ++q) {
      IDU user = "u" + std::to_string(u);
      IDQ question = "q" + std::to_string(q);
      // Starting at 0 with a strict comparison makes the scan pass over times of 0 and below, just
      // as LastAnswer does.
      std::int64_t best = 0;
      for (const auto& [id, a] : db.contents().Knowledge.Answers)
        if (a.Author == user && a.Q == question && a.TS > best) best = a.TS;
      std::pair<IDA, ::Answer> got = db.LastAnswer(user, question);
      SCOPED_TRACE(user + " " + question);
      // The time is compared and not the identifier, because answers tied for the latest time are
      // equally right.
      EXPECT_EQ(got.second.TS, best);
      if (best > 0) {
        // Whichever of the tied answers came back, its identifier must lead to the very record
        // returned with it.
        EXPECT_EQ(
            got.second,
            toAnswer(db.contents().Knowledge.Answers.find(got.first)->second));
      } else {
        EXPECT_EQ(got.first, "");
      }
    }
}

// A store built from contents keeps nothing of a text they came from: even
// contents read from the writer's own rendering, which an opened store keeps
// as its document and splices, are rendered afresh, before and after a new
// answer, and the index behind LastAnswer is built at the first question.
TEST(YamlDBTest, StoreBuiltFromContentsRendersThemAfresh) {
  Contents c;
  c.Knowledge.Questions["q"] = {"Q?", {}, {}};
  c.Knowledge.Answers = {{"x", {"q", "", 5, "ann"}},
                         {"y", {"q", "", 6, "ann"}}};
  c.Users["ann"].History["q"] = {{"x", 5, true}, {"y", 6, false}};
  c.Cadence = {{kDay}};
  const std::string text = render(c);
  TempDir dir;
  Result<std::unique_ptr<yamlDB>> opened =
      yamlDB::open(dir.write("store", text));
  ASSERT_TRUE(opened) << opened.error().text;
  // The text itself is the opened store's document.
  const std::vector<std::string_view> read = (*opened)->DocumentPieces();
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(read[0], text);

  std::unique_ptr<yamlDB> db =
      yamlDB::holding((*opened)->takeContents(), "store");
  EXPECT_EQ(db->addr(), "store");
  EXPECT_EQ(db->LastAnswer("ann", "q").first, "y");
  std::vector<std::string_view> pieces = db->DocumentPieces();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], text);
  EXPECT_NE(pieces[0].data(), read[0].data());
  EXPECT_EQ(&db->Document(), &db->Document());

  ASSERT_TRUE(db->PushAnswer("ann", "q", "new", true));
  EXPECT_EQ(db->LastAnswer("ann", "q").second.A, "new");
  pieces = db->DocumentPieces();
  ASSERT_EQ(pieces.size(), 1u);  // whole, not slices of a text
  EXPECT_EQ(pieces[0], render(db->contents()));
  EXPECT_EQ(db->Document(), pieces[0]);
}

TEST(YamlDBTest, PushAnswerRecordsAnAnswerAndAnAttempt) {
  std::unique_ptr<yamlDB> db = sampleStore();
  std::int64_t before = nowNanos();
  ASSERT_TRUE(db->PushAnswer("ann", "q3", "three", true));
  std::int64_t after = nowNanos();

  // The new answer's time is the current clock, far above the sample's 100, so it is the latest
  // for ann and q3.
  std::pair<IDA, ::Answer> last = db->LastAnswer("ann", "q3");
  EXPECT_EQ(last.second.Q, "q3");
  EXPECT_EQ(last.second.A, "three");
  EXPECT_EQ(last.second.Author, "ann");
  EXPECT_GE(last.second.TS, before);
  EXPECT_LE(last.second.TS, after);
  EXPECT_EQ(db->Answer(last.first), last.second);
  EXPECT_EQ(db->contents().Knowledge.Answers.size(), 3u);

  const std::vector<HistoryEntry>& tries = historyIn(*db, "ann", "q3");
  ASSERT_EQ(tries.size(), 2u);
  // The answer record and the history entry must share one identifier and one time, or the two
  // could not be matched.
  EXPECT_EQ(toHistory(tries[1]), (::History{last.first, last.second.TS, true}));
  // Two passes: the third step, counted from the new attempt.
  EXPECT_EQ(db->Next("ann", "q3"), last.second.TS + 7 * kDay);
}

// Neither the user nor the question exists beforehand, and PushAnswer requires neither. One
// failure leaves progress at 0, so Next adds the first step, 1 day, to the attempt's time.
TEST(YamlDBTest, PushAnswerCreatesTheUserAndTheirHistory) {
  Contents c;
  c.Cadence = {{kDay}, {3 * kDay}};
  std::unique_ptr<yamlDB> held = yamlDB::holding(std::move(c));
  yamlDB& db = *held;
  ASSERT_TRUE(db.PushAnswer("new", "q", "r", false));
  ASSERT_EQ(db.contents().Users.count("new"), 1u);
  const std::vector<HistoryEntry>& tries = historyIn(db, "new", "q");
  ASSERT_EQ(tries.size(), 1u);
  EXPECT_FALSE(tries[0].Pass);
  EXPECT_EQ(db.LastAnswer("new", "q").first, tries[0].A);
  EXPECT_EQ(db.Next("new", "q"), tries[0].TS + kDay);
  EXPECT_EQ(db.HistoryOf("new").size(), 1u);
}

// The reply takeBackLatest takes is the same whatever the order of the
// tables: the latest by time, a tie to the later entry of a list, then to
// the smaller question identifier; one whose answer record is missing goes
// too.
TEST(YamlDBTest, TakeBackLatestTakesTheLatestEntryOfTheUser) {
  struct Case {
    const char* name;
    std::vector<std::pair<IDQ, std::vector<HistoryEntry>>> lists;
    const char* taken;  // the answer identifier; nullptr: nothing
    std::size_t left;   // history lists left
  };
  const Case cases[] = {
      {"the latest of all lists",
       {{"q1", {{"a1", 100, true}, {"a3", 300, true}}},
        {"q2", {{"a2", 200, false}}}},
       "a3",
       2},
      {"a tie in a list: the later entry",
       {{"q1", {{"a1", 100, true}, {"a2", 100, true}}}},
       "a2",
       1},
      {"a tie between lists: the smaller question",
       {{"q2", {{"a2", 100, true}}}, {"q1", {{"a1", 100, true}}}},
       "a1",
       1},
      {"no answer record", {{"q1", {{"gone", 100, true}}}}, "gone", 0},
      {"no entries", {{"q1", {}}}, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contents contents;
    for (const char* a : {"a1", "a2", "a3"})
      contents.Knowledge.Answers[contents.keep(a)] = {"q1", contents.keep(a), 1,
                                                      "ann"};
    for (const auto& [q, list] : c.lists)
      contents.Users["ann"].History[q] = list;
    std::unique_ptr<yamlDB> db = yamlDB::holding(std::move(contents));
    std::optional<TakenBack> t = db->takeBackLatest("ann");
    ASSERT_EQ(t.has_value(), c.taken != nullptr);
    EXPECT_EQ(db->contents().Users.at("ann").History.size(), c.left);
    if (!t) continue;
    EXPECT_EQ(t->entry.A, c.taken);
    EXPECT_EQ(t->answer.A, db->contents().Knowledge.Answers.size() == 3
                               ? ""
                               : std::string(c.taken));
    EXPECT_FALSE(db->contents().Knowledge.Answers.contains(c.taken));
    EXPECT_EQ(db->Document(), render(db->contents()));
  }
  EXPECT_FALSE(yamlDB::holding(sampleContents())->takeBackLatest("nobody"));
}

TEST(YamlDBTest, NewAnswersGoIntoAnotherStoreInTimeOrder) {
  std::unique_ptr<yamlDB> run = sampleStore();
  ASSERT_TRUE(run->PushAnswer("ann", "q3", "three", true));
  ASSERT_TRUE(run->PushAnswer("cid", "q1", "one", false));
  const ::History mine = toHistory(historyIn(*run, "ann", "q3").back());

  // The file as another run left it: q3 now holds an attempt made after
  // this run's, and ann's earlier answers and bob are gone.
  Contents there;
  there.Knowledge.Questions = {{"q3", {"three?", {}, {"c"}}}};
  there.Knowledge.Answers = {{"late", {"q3", "3", mine.TS + 1, "ann"}}};
  there.Users["ann"].History["q3"] = {{"a1", 100, true},
                                      {"late", mine.TS + 1, false}};
  std::unique_ptr<yamlDB> held = yamlDB::holding(std::move(there));
  yamlDB& found = *held;
  ASSERT_TRUE(run->replayOn(found));
  ASSERT_TRUE(run->replayOn(found));  // what is there already stays as it is

  EXPECT_EQ(found.contents().Knowledge.Answers.size(), 3u);
  EXPECT_EQ(found.Answer(mine.A), run->Answer(mine.A));
  EXPECT_EQ(copies(historyIn(found, "ann", "q3")),
            (std::vector<::History>{
                {"a1", 100, true}, mine, {"late", mine.TS + 1, false}}));
  EXPECT_EQ(historyIn(found, "cid", "q1"), historyIn(*run, "cid", "q1"));
  EXPECT_FALSE(found.contents().Users.contains("bob"));
  EXPECT_EQ(found.LastAnswer("cid", "q1").second.A, "one");
}

TEST(YamlDBTest, AnswerIdentifiersAreVersion4UUIDs) {
  // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the variant;
  // the other digits are free.
  const std::regex form(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (RandomMode m : {RandomMode::pass, RandomMode::trickle}) {
    RandomGuard guard(m);
    std::unique_ptr<yamlDB> db = yamlDB::holding({});
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(db->PushAnswer("u", "q", "", true));
    std::set<IDA> ids;
    for (const auto& [id, a] : db->contents().Knowledge.Answers) {
      SCOPED_TRACE(id.str());
      EXPECT_TRUE(std::regex_match(id.str(), form));
      ids.insert(id.str());
    }
    // Collected under both modes: a store that ignored a short read would risk leaving part of an
    // identifier unfilled.
    EXPECT_EQ(ids.size(), 50u);
    if (m == RandomMode::trickle) {
      // An identifier takes 16 random bytes. At 3 bytes at most that is 6 calls that deliver (five
      // of 3 bytes and one of 1), each after an interrupted one, so 12 calls for each of the 50
      // answers.
      EXPECT_GE(calls, 50 * 12);
    }
  }
}

TEST(YamlDBTest, BrokenRandomSourceFailsBeforeRecording) {
  std::unique_ptr<yamlDB> db = sampleStore();
  // A copy is needed: Document returns a reference to the store's own string, which would be
  // compared with itself later.
  std::string before = db->Document();
  {
    // The inner scope ends the broken mode before the retry below, which needs working random
    // bytes.
    RandomGuard guard(RandomMode::broken);
    Result<> pushed = db->PushAnswer("ann", "q3", "three", true);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().text, "getrandom: input/output error");
  }
  // Nothing of the attempt is in the store, and the store still works.
  EXPECT_EQ(db->contents().Knowledge.Answers.size(), 2u);
  EXPECT_EQ(historyIn(*db, "ann", "q3").size(), 1u);
  EXPECT_EQ(db->Document(), before);
  ASSERT_TRUE(db->PushAnswer("ann", "q3", "three", true));
  EXPECT_EQ(historyIn(*db, "ann", "q3").size(), 2u);
}

TEST(YamlDBTest, OpeningFailsOnFilesThatCannotBeRead) {
  TempDir dir;
  std::string missing = (dir.path() / "missing").string();
  std::string folder = dir.path().string();
  // Opened without waiting for a writer, then refused.
  std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {folder, "open " + folder + ": is a directory, not a regular file"},
      {fifo, "open " + fifo + ": is a named pipe (FIFO), not a regular file"},
      {"/dev/zero",
       "open /dev/zero: is a character device, not a regular file"},
      {"", "open : no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::unique_ptr<yamlDB>> db = yamlDB::open(c.path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text, c.err);
  }
}

TEST(YamlDBTest, OpeningKeepsThePath) {
  TempDir dir;
  std::string path = dir.write("store", "");
  Result<std::unique_ptr<yamlDB>> db = yamlDB::open(path);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ((*db)->addr(), path);
  EXPECT_TRUE((*db)->contents().Knowledge.Answers.empty());
}

TEST(YamlDBTest, OpenedStoreAnswersFromItsFile) {
  TempDir dir;
  std::string path =
      dir.write("store",
                "knowledge:\n"
                "  answers:\n"
                "    old: {q: q1, a: Lyon, ts: 5, author: ana}\n"
                "    new: {q: q1, a: Paris, ts: 9, author: ana}\n"
                "    bob: {q: q1, a: Rome, ts: 12, author: bob}\n"
                "users:\n"
                "  ana:\n"
                "    history:\n"
                "      q1: [{a: old, ts: 5, pass: true}]\n"
                "cadence: [1d, 3d]\n");
  Result<std::unique_ptr<yamlDB>> db = yamlDB::open(path);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ((*db)->LastAnswer("ana", "q1"),
            (std::pair<IDA, ::Answer>{"new", {"q1", "Paris", 9, "ana"}}));
  EXPECT_EQ((*db)->Next("ana", "q1"), 5 + 3 * kDay);
}

TEST(YamlDBTest, OpeningPassesReadingFailuresOnUnchanged) {
  // The step's own text, after the path, and a hint on the next line.
  TempDir dir;
  std::string path = dir.write("store", "cadence: [1d, 10]\n");
  Result<std::unique_ptr<yamlDB>> db = yamlDB::open(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text,
            path + ": 10\n" + path +
                ":1: cadence step \"10\" is refused: a step is a count and a "
                "unit w, d, h, m or s, as in 1d12h");
}

TEST(YamlDBTest, NewDBOpensThePathGiven) {
  TempDir dir;
  std::string path = dir.write("store", "");
  for (bool writeBack : {false, true}) {
    Result<std::unique_ptr<DB>> opened = NewDB(path, writeBack);
    EXPECT_TRUE(opened) << opened.error().text;
  }
}

TEST(YamlDBTest, DocumentShowsTheLatestAttempt) {
  std::unique_ptr<yamlDB> db = sampleStore();
  std::string before = db->Document();
  EXPECT_EQ(&db->Document(), &db->Document());
  ASSERT_TRUE(db->PushAnswer("ann", "q1", "one", true));
  IDA id = db->LastAnswer("ann", "q1").first;
  // The identifier is absent from the earlier document, so finding it in the next one shows that
  // the push reached the document.
  EXPECT_EQ(before.find(id), std::string::npos);
  EXPECT_NE(db->Document().find(id), std::string::npos);
}

TEST(YamlDBTest, CloseWritesTheStoreBackWhenOpenedForIt) {
  TempDir dir;
  std::string path = dir.write("store", "cadence: [1d]\n");
  Result<std::unique_ptr<DB>> db = NewDB(path, true);
  ASSERT_TRUE(db) << db.error().text;
  ASSERT_TRUE((*db)->PushAnswer("u", "q", "r", true));
  ASSERT_TRUE((*db)->Close());
  EXPECT_EQ(slurp(path), (*db)->Document());
  // The backup holds the bytes the file had before the write-back, not a rendering of them.
  EXPECT_EQ(slurp(path + ".bak"), "cadence: [1d]\n");
}

TEST(YamlDBTest, CloseReturnsTheWriteBacksFailure) {
  TempDir dir;
  std::string path = dir.write("store", "");
  Result<std::unique_ptr<DB>> db = NewDB(path, true);
  ASSERT_TRUE(db) << db.error().text;
  // With the deck gone, moving it to its backup name is the step that fails. No answer was pushed,
  // so Close attempts the write-back of this empty deck even without new answers.
  std::filesystem::remove(path);
  Result<> closed = (*db)->Close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text,
            "rename " + path + " " + path + ".bak: no such file or directory");
}

TEST(YamlDBTest, CloseLeavesTheFileAloneWithoutWriteBack) {
  TempDir dir;
  std::string path = dir.write("store", "cadence: [1d]\n");
  // Opened for a review without W, and as --check and --status open it.
  auto open = [&](int opening) -> Result<std::unique_ptr<DB>> {
    if (opening == 0) return NewDB(path, false);
    Result<std::unique_ptr<yamlDB>> db = yamlDB::open(path);
    if (!db) return fail(db.error());
    return std::unique_ptr<DB>(std::move(*db));
  };
  for (int opening = 0; opening < 2; ++opening) {
    Result<std::unique_ptr<DB>> db = open(opening);
    ASSERT_TRUE(db) << db.error().text;
    ASSERT_TRUE((*db)->PushAnswer("u", "q", "r", true));
    ASSERT_TRUE((*db)->Close());
    EXPECT_EQ(slurp(path), "cadence: [1d]\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
  }
}

// A deck saved by another run between the opening and the close: the
// write-back replays this run's changes on it, each kind of change, and
// leaves it as saved when they cannot be made there.
TEST(YamlDBTest, TheWriteBackReplaysEachKindOfChangeOnADeckSavedMeanwhile) {
  Contents read;
  read.Knowledge.Questions = {{"q1", {"one?", {}, {"t"}}},
                              {"q2", {"two?", {}, {"t"}}}};
  read.Knowledge.Answers = {{"a1", {"q1", "1", 100, "ann"}},
                            {"a2", {"q2", "2", 200, "ann"}}};
  read.Users["ann"] = {
      {{"t"}}, {{"q1", {{"a1", 100, true}}}, {"q2", {{"a2", 200, false}}}}};
  read.Cadence = {{kDay}};
  // What the other run saved: an answer of bob's and a question more.
  Contents saved = read;
  saved.Knowledge.Answers["b1"] = {"q1", "b", 300, "bob"};
  saved.Users["bob"].History["q1"] = {{"b1", 300, true}};
  saved.Knowledge.Questions["q3"] = {"three?", {}, {}};

  struct Case {
    const char* name;
    std::function<void(yamlDB&)> change;
    // saved as this run's changes leave it; the file untouched without.
    std::function<void(Contents&, yamlDB&)> want;
    const char* failure = nullptr;  // how the close fails, when it does
  };
  const Case cases[] = {
      {"an answer added",
       [](yamlDB& db) { ASSERT_TRUE(db.PushAnswer("ann", "q1", "new", true)); },
       [](Contents& c, yamlDB& db) {
         const auto [id, a] = db.LastAnswer("ann", "q1");
         const TextRef key = c.keep(id);
         c.Knowledge.Answers[key] = {c.keep("q1"), c.keep("new"), a.TS,
                                     c.keep("ann")};
         c.Users["ann"].History["q1"].push_back({key, a.TS, true});
       }},
      {"a reply taken back",
       [](yamlDB& db) { ASSERT_TRUE(db.takeBackLatest("ann")); },
       [](Contents& c, yamlDB&) {
         c.Knowledge.Answers = {{"a1", {"q1", "1", 100, "ann"}},
                                {"b1", {"q1", "b", 300, "bob"}}};
         c.Users["ann"].History.erase("q2");
       }},
      {"an answer added and taken back",
       [](yamlDB& db) {
         ASSERT_TRUE(db.PushAnswer("ann", "q2", "new", true));
         ASSERT_TRUE(db.TakeBack("ann", "q2"));
       },
       nullptr},
      {"a question added",
       [](yamlDB& db) {
         ASSERT_TRUE(db.apply(edit::QuestionAdded{"q4", {"four?", {}, {}}}));
       },
       [](Contents& c, yamlDB&) {
         c.Knowledge.Questions["q4"] = {"four?", {}, {}};
       }},
      {"the same question added by both",
       [](yamlDB& db) {
         ASSERT_TRUE(db.apply(edit::QuestionAdded{"q3", {"three?", {}, {}}}));
       },
       [](Contents&, yamlDB&) {}},
      {"another question under the identifier taken meanwhile",
       [](yamlDB& db) {
         ASSERT_TRUE(db.apply(edit::QuestionAdded{"q3", {"other?", {}, {}}}));
       },
       [](Contents& c, yamlDB&) {
         c.Knowledge.Questions["q4"] = {"other?", {}, {}};
       }},
      {"a question whose text was added meanwhile",
       [](yamlDB& db) {
         ASSERT_TRUE(db.apply(edit::QuestionAdded{"q9", {"three?", {}, {}}}));
       },
       [](Contents&, yamlDB&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("deck", render(read));
    Result<std::unique_ptr<DB>> opened = NewDB(path, true);
    ASSERT_TRUE(opened) << opened.error().text;
    auto& db = dynamic_cast<yamlDB&>(**opened);
    c.change(db);
    if (HasFatalFailure()) return;
    dir.write("deck", render(saved));
    // Long at rest: the write-back need not wait for the save to settle.
    const timespec hourAgo[2] = {{time(nullptr) - 3600, 0},
                                 {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hourAgo, 0), 0);
    Result<> closed = db.Close();
    if (c.failure) {
      ASSERT_FALSE(closed);
      EXPECT_EQ(closed.error().text, path + c.failure);
    } else {
      ASSERT_TRUE(closed) << closed.error().text;
    }
    if (!c.want) {
      EXPECT_EQ(slurp(path), render(saved));
      EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
      continue;
    }
    Contents want = saved;
    c.want(want, db);
    EXPECT_EQ(slurp(path), render(want));
    EXPECT_EQ(slurp(path + ".bak"), render(saved));
  }
}

// A deck of more than 1 MiB is hashed on a second thread while it is read;
// comment lines on top come off the text only once that hash is done with
// it. Both readers: the written form, and with a comment below as well, the
// YAML reader, which gets the text back whole. The ThreadSanitizer build
// runs this too.
TEST(YamlDBTest, OpensALargeDeckWithACommentOnTop) {
  Contents c;
  c.Knowledge.Questions["q"] = {"Q?", {}, {}};
  c.Cadence = {{kDay}};
  for (int i = 0; i < 20000; ++i) {
    const TextRef id = c.keep("answer-" + std::to_string(i));
    c.Knowledge.Answers.emplace(
        id, AnswerRecord{c.keep("q"), c.keep(std::string(40, 'x')), i + 1,
                         c.keep("ann")});
    c.Users["ann"].History["q"].push_back({id, i + 1, i % 2 == 0});
  }
  const std::string written = render(c);
  ASSERT_GT(written.size(), std::size_t{1} << 20);
  const std::string texts[] = {
      "# kept by hand\n" + written,
      "# kept by hand\n" + written + "# and below\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(text.size() - 12));
    TempDir dir;
    const std::string path = dir.write("store", text);
    for (bool writeBack : {false, true}) {
      Result<std::unique_ptr<yamlDB>> db =
          yamlDB::open(path, {.writeBack = writeBack});
      ASSERT_TRUE(db) << db.error().text;
      EXPECT_EQ((*db)->contents(), c);
      EXPECT_EQ((*db)->Document(), written);
    }
  }
}

}  // namespace

// The review dialogue end to end: the built program on a store file in a
// temporary directory, with the user's lines on a pipe. What a run recorded
// is read back from its dump on standard error (or from the file with W=1).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "duration/duration.h"
#include "testutil.h"
#include "yamldb/yamldb.h"

namespace {

// A store whose user ana is assigned the tag geo; questions is the text of
// the questions mapping, indented by four spaces, and history that of ana's
// history mapping, indented by six (empty for none).
std::string store(const std::string& questions, const std::string& answers = "",
                  const std::string& history = "") {
  // An empty fragment becomes {} on the key's own line, because a bare "answers:" or "history:"
  // would be null in YAML and not an empty mapping. A fragment that is not empty starts on the
  // next line, so it must bring its own indentation and end in a newline. The cadence has two
  // steps, 1d and 3d: a question passed twice has gone through it, which
  // AsksNothingWhenNothingIsDue counts on.
  return "knowledge:\n  questions:\n" + questions +
         "  answers:" + (answers.empty() ? " {}\n" : "\n" + answers) +
         "users:\n  ana:\n    tags:\n      assignments:\n      - geo\n    "
         "history:" +
         (history.empty() ? " {}\n" : "\n" + history) +
         "cadence:\n- 1d\n- 3d\n";
}

// One question q1 tagged geo, with the given clue lines (each "      - ...").
std::string oneQuestion(const std::string& text,
                        const std::string& clues = "") {
  // The text is pasted in as YAML source. A caller whose text needs quotes passes them along, as
  // HidesQuestionTextsThatNameAnImage does with 'img:'.
  return "    q1:\n      q: " + text +
         "\n      clues:" + (clues.empty() ? " []\n" : "\n" + clues) +
         "      tags:\n      - geo\n";
}

const char* const kFrance = "What is the capital of France?";
// The items stand at the indentation of their key, and their order is the order in which the tests
// expect them to be offered.
const char* const kTwoClues =
    "      - It lies on the Seine\n      - It starts with P\n";

// The stamp has the year first and each field padded with zeros, so comparing two stamps as
// strings compares them as times: "2024/01/31 23:59:59" sorts before "2024/02/01 00:00:00".
std::string localStamp() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  // localtime_r need not look at TZ again by itself, so a caller that has changed TZ calls tzset
  // first.
  localtime_r(&t, &local);
  char buf[32];
  // The stamp takes 19 characters and the closing zero, well within the buffer.
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return buf;
}

// The run of recall as ana (or env's USER) on the store text, written to
// cards.yaml in dir.
RunResult review(const TempDir& dir, const std::string& storeText,
                 const std::string& input,
                 std::map<std::string, std::string> env = {}) {
  // emplace leaves a key alone that env already has, so a test's own USER wins, an empty one
  // included; ana is only the default. The file stays in dir after the run, where tests with W=1
  // read it again.
  env.emplace("DB", dir.write("cards.yaml", storeText));
  env.emplace("USER", "ana");
  return runRecall(env, input);
}

// The store a document describes, read back with the store's own reader.
std::unique_ptr<yamlDB> readBack(const TempDir& dir,
                                 const std::string& document) {
  // The document goes to a file of its own, so that cards.yaml and its backup stay as the run left
  // them.
  Result<std::unique_ptr<yamlDB>> db =
      yamlDB::open(dir.write("readback.yaml", document));
  // ASSERT_ macros return without a value and cannot be used here. The failure is recorded and
  // null returned, so each caller checks the pointer before using it.
  if (!db) {
    ADD_FAILURE() << db.error().text;
    return nullptr;
  }
  return std::move(*db);
}

// What the run's dump says ana did with q1.
std::vector<History> attemptsOnQ1(const TempDir& dir, const RunResult& r) {
  Dump d = splitDump(r.err);
  // Without this failure, a run that wrote no dump would look like one that recorded no attempt,
  // and the skip cases would pass for the wrong reason.
  if (d.document.empty()) {
    ADD_FAILURE() << "no dump in: " << r.err;
    return {};
  }
  std::unique_ptr<yamlDB> db = readBack(dir, d.document);
  if (!db) return {};
  // The subscript gives an empty list for a question without attempts, which is what the skip
  // cases expect to see.
  return db->HistoryOf("ana")["q1"];
}

// This is the one test that checks the whole exchange at once: each part of the output in its
// order, and then the attempt and the answer it left in the store. The tests below vary one part
// at a time.
TEST(DialogueTest, AsksWithTagsAClueAndThePreviousResponseThenRecordsThePass) {
  TempDir dir;
  const std::string answers =
      "    old:\n      q: q1\n      a: Lyon\n      ts: 1680700000000000000\n   "
      "   author: ana\n";
  // The failed attempt lies far more than a day back, so q1 is due again. Its a names the answer
  // "old" above, which is where the previous response is taken from.
  const std::string history =
      "      q1:\n      - a: old\n        ts: 1680700000000000000\n        "
      "pass: false\n";
  std::string questions =
      "    q1:\n      q: What is the capital of France?\n      clues:\n" +
      std::string(kTwoClues) + "      tags:\n      - geo\n      - europe\n";
  // The two clock readings enclose the run, so the time it records can be checked without knowing
  // it exactly.
  std::int64_t before = nowNanos();
  // Three lines are typed: the first asks for a clue, the second is the response, and the empty
  // third is the reply to the pass prompt, which counts as a pass.
  RunResult r =
      review(dir, store(questions, answers, history), "/clue\nParis\n\n");
  std::int64_t after = nowNanos();
  ASSERT_EQ(r.status, 0) << r.err;
  // The program writes a tab before each line it reads. Input from a pipe is not echoed, so
  // whatever comes next follows that tab on the same line: the clue after the first, "> Last time"
  // after the second, and the closing newline after the third.
  EXPECT_EQ(r.out,
            "> Q: What is the capital of France?\n"
            "> [geo europe]\n"
            "> /clue for a clue\n"
            "\t> It lies on the Seine | /clue for another clue\n"
            "\t> Last time, you responded:\n"
            "\tLyon\n"
            "> Did you pass this time? [Yns]\n"
            "\t\n");

  Dump d = splitDump(r.err);
  ASSERT_FALSE(d.document.empty()) << r.err;
  std::unique_ptr<yamlDB> db = readBack(dir, d.document);
  ASSERT_TRUE(db);
  const std::vector<History> attempts = db->HistoryOf("ana")["q1"];
  // A fatal check, since both elements are indexed below.
  ASSERT_EQ(attempts.size(), 2u);
  // The old attempt must come through unchanged and stay first; the new one is appended.
  EXPECT_EQ(attempts[0], (History{"old", 1680700000000000000, false}));
  const History& added = attempts[1];
  EXPECT_TRUE(added.Pass);
  EXPECT_GE(added.TS, before);
  EXPECT_LE(added.TS, after);
  // The new answer's identifier is made by the program and not known here, so it is followed from
  // the attempt to the answer.
  ASSERT_TRUE(db->contents().Knowledge.Answers.contains(added.A));
  // The answer carries the same time as the attempt that refers to it.
  EXPECT_EQ(db->Answer(added.A), (Answer{"q1", "Paris", added.TS, "ana"}));
  // One answer was there and one was added: the clue request left none.
  EXPECT_EQ(db->contents().Knowledge.Answers.size(), 2u);
}

// The reply is trimmed and compared as a whole word, without regard to case: n and no fail, s and
// skip record nothing, and the other replies tried here pass.
TEST(DialogueTest, ReadsThePassReplyWithoutRegardToCase) {
  struct Case {
    const char* reply;
    bool recorded;
    // This counts only where recorded is true.
    bool pass;
  };
  // The near misses pin the whole-word match: "nope" and "skipped" begin like a failure and a skip
  // but pass, and "n o" passes because only outer blanks are trimmed. "/clue" has no special
  // meaning at this prompt.
  const Case cases[] = {
      // Failures.
      {"n", true, false},
      {"N", true, false},
      {"no", true, false},
      {"No", true, false},
      {"NO", true, false},
      {"  n\t", true, false},
      // Skips: nothing recorded.
      {"s", false, false},
      {"S", false, false},
      {"skip", false, false},
      {"Skip", false, false},
      {"SKIP", false, false},
      {" skip ", false, false},
      // Everything else passes, nothing typed included.
      {"", true, true},
      {"y", true, true},
      {"Y", true, true},
      {"yes", true, true},
      {"x", true, true},
      {"nope", true, true},
      {"n o", true, true},
      {"skipped", true, true},
      {"ss", true, true},
      {"/clue", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("reply \"") + c.reply + "\"");
    TempDir dir;
    RunResult r = review(dir, store(oneQuestion(kFrance)),
                         std::string("Paris\n") + c.reply + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The empty line closes the question, a skip included.
    EXPECT_EQ(r.out,
              "> Q: What is the capital of France?\n> [geo]\n\t"
              "> Did you pass this time? [Yns]\n\t\n");
    std::vector<History> attempts = attemptsOnQ1(dir, r);
    // A skip leaves no attempt to look at, so the checks below, which index the first one, are
    // left out.
    if (!c.recorded) {
      EXPECT_TRUE(attempts.empty());
      continue;
    }
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].Pass, c.pass);
  }
}

// The first run writes the store back, and the second starts from that very text. Whatever the
// skip had left behind would show in the second run.
TEST(DialogueTest, SkippedQuestionIsAskedAgainNextRun) {
  TempDir dir;
  std::map<std::string, std::string> env = {{"W", "1"}};
  RunResult first = review(dir, store(oneQuestion(kFrance)), "Paris\ns\n", env);
  ASSERT_EQ(first.status, 0) << first.err;
  std::optional<std::string> written =
      slurp((dir.path() / "cards.yaml").string());
  ASSERT_TRUE(written);
  // review writes the text to cards.yaml again, in the same directory.
  RunResult second = review(dir, *written, "Paris\ny\n", env);
  ASSERT_EQ(second.status, 0) << second.err;
  // Had the skipped response been kept as an attempt, the second run would not ask at all or would
  // write "Last time, you responded:".
  EXPECT_EQ(second.out, first.out);
  // The one attempt is the second run's own pass.
  EXPECT_EQ(attemptsOnQ1(dir, second).size(), 1u);
}

TEST(DialogueTest, OffersCluesOneAtATimeOnExactlySlashClue) {
  struct Case {
    const char* name;
    const char* input;
    // It holds one tab for each line read before the pass prompt, so it also tells how many lines
    // were taken.
    const char* shown;  // after the "/clue for a clue" line
    const char* response;
  };
  // In the last case the first /clue brings the Seine and the offer of another, the second brings
  // the P without an offer, as none is left, and the third is taken as the response. The final
  // empty line passes.
  const Case cases[] = {
      {"no clue asked", "Paris\n\n", "\t", "Paris"},
      {"response trimmed, inner spaces kept", " \tParis,  France \r\n\n", "\t",
       "Paris,  France"},
      {"one clue", "/clue\nParis\n\n",
       "\t> It lies on the Seine | /clue for another clue\n\t", "Paris"},
      {"trailing space trimmed", "/clue \nParis\n\n",
       "\t> It lies on the Seine | /clue for another clue\n\t", "Paris"},
      {"capitalised is an answer", "/Clue\n\n", "\t", "/Clue"},
      {"every clue, then one more line", "/clue\n/clue\n/clue\n\n",
       "\t> It lies on the Seine | /clue for another clue\n\t> It starts with "
       "P\n\t",
       "/clue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunResult r = review(dir, store(oneQuestion(kFrance, kTwoClues)), c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              std::string("> Q: What is the capital of France?\n> [geo]\n"
                          "> /clue for a clue\n") +
                  c.shown + "> Did you pass this time? [Yns]\n\t\n");
    Dump d = splitDump(r.err);
    std::unique_ptr<yamlDB> db = readBack(dir, d.document);
    ASSERT_TRUE(db);
    // With exactly one answer, begin() is the new one, whatever identifier it was given.
    ASSERT_EQ(db->contents().Knowledge.Answers.size(), 1u);
    EXPECT_EQ(db->contents().Knowledge.Answers.begin()->second.A, c.response);
  }
}

// With an empty clue list no clue is offered, and /clue loses its meaning: it is stored as the
// response, and the empty line after it is the pass reply.
TEST(DialogueTest, WithoutCluesTheFirstLineIsTheResponse) {
  TempDir dir;
  RunResult r = review(dir, store(oneQuestion(kFrance)), "/clue\n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "> Q: What is the capital of France?\n> [geo]\n\t"
            "> Did you pass this time? [Yns]\n\t\n");
  std::unique_ptr<yamlDB> db = readBack(dir, splitDump(r.err).document);
  ASSERT_TRUE(db);
  ASSERT_EQ(db->contents().Knowledge.Answers.size(), 1u);
  EXPECT_EQ(db->contents().Knowledge.Answers.begin()->second.A, "/clue");
}

// A text that begins with exactly img: is left out of the question line, but the question is still
// asked and its tags still shown.
TEST(DialogueTest, HidesQuestionTextsThatNameAnImage) {
  struct Case {
    const char* text;
    const char* line;
  };
  // The prefix must be in lower case and at the very start. The quotes are YAML's: they keep the
  // leading space in the last case, and keep 'img:' from being read as a key.
  const Case cases[] = {
      {"img:cat.png", "> Q: \n"},
      {"'img:'", "> Q: \n"},
      {"IMG:cat.png", "> Q: IMG:cat.png\n"},
      {"' img:cat.png'", "> Q:  img:cat.png\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    RunResult r = review(dir, store(oneQuestion(c.text)), "cat\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.line) +
                         "> [geo]\n\t> Did you pass this time? [Yns]\n\t\n");
  }
}

TEST(DialogueTest, WritesTextsAndTagsAsStored) {
  // q1 is in ana's history, so it is asked whatever its tags.
  const std::string history =
      "      q1:\n      - a: none\n        ts: 1\n        pass: false\n";
  struct Case {
    const char* name;
    const char* q;  // the value of q, clues and tags in the store
    const char* clues;
    const char* tags;
    const char* out;  // up to the pass prompt, for the input /clue, Paris
  };
  // The !!binary values are base64, which lets the store hold bytes that YAML text cannot. They
  // must reach the output as they are, neither replaced nor escaped.
  const Case cases[] = {
      {"no tags", "Capital?", "[]", "[]", "> Q: Capital?\n> []\n\t"},
      {"tags in list order, unquoted", "Capital?", "[]",
       "[grammar, verbs, 'a b', \"'q'\", \"[x]\"]",
       "> Q: Capital?\n> [grammar verbs a b 'q' [x]]\n\t"},
      {"line breaks and tabs in a question", "\"one\\ntwo\\tthree \"", "[]",
       "[geo]", "> Q: one\ntwo\tthree \n> [geo]\n\t"},
      {"a clue as stored", "Capital?", "[\"it's \\\"P\\\"\\n\\u00e9\"]", "[]",
       "> Q: Capital?\n> []\n> /clue for a clue\n\t> it's \"P\"\n\xC3\xA9\n\t"},
      {"bytes that are not UTF-8", "!!binary /2lt", "[]", "[!!binary /w==]",
       "> Q: \xFFim\n> [\xFF]\n\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string questions = std::string("    q1:\n      q: ") + c.q +
                            "\n      clues: " + c.clues +
                            "\n      tags: " + c.tags + "\n";
    // One input serves both kinds of case. With a clue, /clue shows it, Paris is the response and
    // the empty line passes. Without clues, /clue is the response, Paris the reply, which passes
    // too, and the empty line is left over. The history names an answer "none" that the store does
    // not have, so no previous response is shown.
    RunResult r =
        review(dir, store(questions, "", history), "/clue\nParis\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              std::string(c.out) + "> Did you pass this time? [Yns]\n\t\n");
  }
}

TEST(DialogueTest, ShowsThePreviousResponseOnlyWhenThereIsOne) {
  const std::string history =
      "      q1:\n      - a: old\n        ts: 1680700000000000000\n        "
      "pass: false\n";
  // The identifier is the one that history names; only the text and the author vary.
  auto answer = [](const char* text, const char* author = "ana") {
    return std::string("    old:\n      q: q1\n      a: ") + text +
           "\n      ts: 1680700000000000000\n      author: " + author + "\n";
  };
  struct Case {
    const char* name;
    std::string answers;
    std::string history;
    const char* shown;
  };
  // A previous response is shown only if the attempt's answer is ana's own and not empty. With ben
  // as its author the attempt still stands in ana's history, but the text stays hidden.
  const Case cases[] = {
      {"never answered", "", "", ""},
      {"answered with an empty response", answer("''"), history, ""},
      {"answered", answer("Lyon"), history,
       "> Last time, you responded:\n\tLyon\n"},
      {"answer by someone else", answer("Lyon", "ben"), history, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunResult r = review(dir, store(oneQuestion(kFrance), c.answers, c.history),
                         "Paris\n\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              std::string("> Q: What is the capital of France?\n> [geo]\n\t") +
                  c.shown + "> Did you pass this time? [Yns]\n\t\n");
  }
}

TEST(DialogueTest, AsksNothingWhenNothingIsDue) {
  // q1 has gone through the whole cadence; q2 failed an hour ago and waits a
  // day.
  std::string recent = std::to_string(nowNanos() - kHour);
  std::string questions =
      oneQuestion(kFrance) +
      "    q2:\n      q: What is the capital of Peru?\n      tags:\n"
      "      - geo\n";
  // Two passes use up both steps of store's cadence, so q1 is finished although its times are long
  // past. The failure of q2 puts it back to the first step, of which only an hour has gone.
  std::string history =
      "      q1:\n      - a: a1\n        ts: 1\n        pass: true\n"
      "      - a: a2\n        ts: 2\n        pass: true\n"
      "      q2:\n      - a: a3\n        ts: " +
      recent + "\n        pass: false\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  // An unknown or empty USER is no error: the run ends with status 0, asks nothing and still dumps
  // the store.
  const Case cases[] = {
      {"nothing due for ana", {}},
      {"a user not in the store", {{"USER", "zed"}}},
      {"USER empty", {{"USER", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunResult r =
        review(dir, store(questions, "", history), "Paris\n\n", c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Dump d = splitDump(r.err);
    EXPECT_FALSE(d.document.empty()) << r.err;
  }
}

TEST(DialogueTest, EndOfInputStopsTheWalkAndRecordsNothingMore) {
  std::string questions = oneQuestion(kFrance);
  // The two share one text because the walk order is not fixed and this test only counts.
  for (const char* q : {"q2", "q3"})
    questions += std::string("    ") + q +
                 ":\n      q: Another one\n      tags:\n      - geo\n";
  struct Case {
    const char* input;
    std::size_t recorded;
  };
  // An attempt is recorded once its reply is read, with or without a final newline: "Paris\ny"
  // counts, "Paris\n" does not. In "a\ny\nb\ns\n" the first question passes, the second is skipped
  // and the third meets the end, which makes one. In "a\ny\nb\nn\nc\n" the response c has no reply
  // and is dropped, which makes two.
  const Case cases[] = {
      {"", 0},
      {"Paris", 0},
      {"Paris\n", 0},
      {"Paris\ny", 1},
      {"Paris\ny\n", 1},
      {"a\ny\nb\ns\n", 1},
      {"a\ny\nb\nn\nc\n", 2},
      {"a\n\nb\n\nc\n\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("input \"") + c.input + "\"");
    TempDir dir;
    RunResult r = review(dir, store(questions), c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    Dump d = splitDump(r.err);
    std::unique_ptr<yamlDB> db = readBack(dir, d.document);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->contents().Knowledge.Answers.size(), c.recorded);
    std::size_t attempts = 0;
    const IdMap<user>& users = db->contents().Users;
    if (auto ana = users.find("ana"); ana != users.end())
      for (const auto& [q, list] : ana->second.History) attempts += list.size();
    // Answers and attempts must agree: a response cut off before its reply leaves no answer
    // without an attempt.
    EXPECT_EQ(attempts, c.recorded);
    // Every line the dialogue wrote is finished, the cut-off prompt's too.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
  }
}

TEST(DialogueTest, WalkOrderDiffersBetweenRuns) {
  std::string questions;
  // Each text is its question's identifier, so the first line of the output tells which question
  // came first.
  for (const char* q : {"q1", "q2", "q3", "q4", "q5"})
    questions += std::string("    ") + q + ":\n      q: " + q +
                 "\n      tags:\n      - geo\n";
  // With five due questions, ten runs opening on the same one would happen
  // about once in two million if the order were random; it always happens
  // when it is not.
  std::set<std::string> firstLines;
  // The input is empty, so each run ends after its first question. The chance that ten runs open
  // alike is 5 * (1/5)^10, or 1 in 1953125.
  for (int run = 0; run < 10; ++run) {
    TempDir dir;
    RunResult r = review(dir, store(questions), "");
    ASSERT_EQ(r.status, 0) << r.err;
    firstLines.insert(r.out.substr(0, r.out.find('\n')));
  }
  EXPECT_GT(firstLines.size(), 1u);
}

TEST(DialogueTest, DumpIsTheStampTheDocumentAndAnEmptyLine) {
  // The stamp is in local time: a zone far from UTC, here and in the
  // program, tells it from UTC.
  const char* zone = "XST-5:45";
  TempDir dir;
  std::string before, after;
  RunResult r;
  {
    // The sign in a POSIX zone is reversed: -5:45 lies 5 hours 45 minutes ahead of UTC. This sets
    // it for localStamp; the program gets its own TZ through env.
    ScopedEnv tz("TZ", zone);
    tzset();
    before = localStamp();
    r = review(dir, store(oneQuestion(kFrance)), "",
               {{"USER", "zed"}, {"TZ", zone}});
    after = localStamp();
  }
  // TZ is read once more now that the scope has ended, so the zone does not carry over to later
  // tests.
  tzset();
  ASSERT_EQ(r.status, 0) << r.err;
  Dump d = splitDump(r.err);
  // The stamps count whole seconds, so equal ones are right too.
  EXPECT_GE(d.stamp, before) << r.err;
  EXPECT_LE(d.stamp, after) << r.err;
  // For zed nothing is asked, so the document is the store as opened, in the written form: the
  // step 1d comes out as 1d0s, and the empty history as {}.
  EXPECT_EQ(d.document,
            "knowledge:\n"
            "  questions:\n"
            "    q1:\n"
            "      q: What is the capital of France?\n"
            "      clues: []\n"
            "      tags:\n"
            "      - geo\n"
            "  answers: {}\n"
            "users:\n"
            "  ana:\n"
            "    tags:\n"
            "      assignments:\n"
            "      - geo\n"
            "    history: {}\n"
            "cadence:\n"
            "- 1d0s\n"
            "- 3d0s\n");
}

TEST(DialogueTest, WriteBackHoldsWhatTheDumpShows) {
  TempDir dir;
  std::string original = store(oneQuestion(kFrance));
  // The failed reply adds an answer and an attempt, so the file written back must differ from the
  // original.
  RunResult r = review(dir, original, "Paris\nn\n", {{"W", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  Dump d = splitDump(r.err);
  ASSERT_FALSE(d.document.empty()) << r.err;
  EXPECT_EQ(slurp((dir.path() / "cards.yaml").string()).value_or("(missing)"),
            d.document);
  // The backup keeps the first text byte for byte, not in the written form. A file that does not
  // exist compares as "(missing)" and fails the check.
  EXPECT_EQ(
      slurp((dir.path() / "cards.yaml.bak").string()).value_or("(missing)"),
      original);
}

TEST(DialogueTest, WritesBackWhenNobodyReadsTheLog) {
  // The log cannot be written; that must not cost the run its answers.
  TempDir dir;
  std::string path = dir.write("cards.yaml", store(oneQuestion(kFrance)));
  RunOptions unread;
  unread.stderrUnread = true;
  RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}},
                          "Paris\ny\n", unread);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "> Q: What is the capital of France?\n> [geo]\n\t"
            "> Did you pass this time? [Yns]\n\t\n");
  // There is no log to read here, so the answer is looked up in the file itself.
  std::unique_ptr<yamlDB> db = readBack(dir, slurp(path).value_or("(missing)"));
  ASSERT_TRUE(db);
  ASSERT_EQ(db->contents().Knowledge.Answers.size(), 1u);
  EXPECT_EQ(db->contents().Knowledge.Answers.begin()->second.A, "Paris");
}

TEST(DialogueTest, ReportsAFailedCloseAfterWhatCameBefore) {
  // Writing the store back fails (past a file-size limit) at the end of a
  // normal run, and after the run failed on a broken random source: both
  // failures are reported, the earlier first.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool dumped;          // the log entry comes first
    const char* earlier;  // the failure the run stopped on, if any
  };
  const std::string shim = std::string(RECALL_SHIMS) + "/librandom_fails.so";
  // The shim is loaded ahead of the program's own libraries. A build with AddressSanitizer would
  // refuse to start that way, hence the option that turns its order check off.
  const Case cases[] = {
      {"normal end", {}, true, ""},
      {"random source fails",
       {{"LD_PRELOAD", shim},
        {"ASAN_OPTIONS", "verify_asan_link_order=0"},
        {"RECALL_RANDOM_OK", "0"}},
       false,
       "recall: getrandom: input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::map<std::string, std::string> env = c.env;
    env["DB"] = dir.write("cards.yaml", store(oneQuestion(kFrance)));
    env["USER"] = "ana";
    env["W"] = "1";
    // The limit of 100 bytes is below the size of the store, so writing it back fails. It binds
    // the program alone: the test has already written the deck in full.
    RunResult r = runRecall(env, "Paris\ny\n", {}, {"prlimit", "--fsize=100"});
    EXPECT_EQ(r.status, 2);
    // After the dump, the answers are there.
    const std::string closing = "recall: write " + env["DB"] +
                                ": file too large\n" +
                                (c.dumped ? kAnswersInTheLog : "");
    // Fatal, because the subtraction below would wrap around if the closing text were missing.
    ASSERT_TRUE(r.err.ends_with(closing)) << r.err;
    std::string before = r.err.substr(0, r.err.size() - closing.size());
    if (c.dumped) {
      EXPECT_FALSE(splitDump(before).document.empty()) << r.err;
    } else {
      // An exact match: the earlier failure stands alone before the closing one, with no dump
      // between them.
      EXPECT_EQ(before, c.earlier);
    }
  }
}

// This ties the test to the example deck: both ana and ben must be users there, each with a
// question due from the start.
TEST(DialogueTest, ExampleDeckOpensAndAsksBothUsers) {
  // tests/data sits two levels below the top of the repository.
  std::filesystem::path top =
      std::filesystem::path(testDataDir()).parent_path().parent_path();
  std::optional<std::string> deck =
      slurp((top / "examples/deck.yaml").string());
  ASSERT_TRUE(deck);
  for (const char* who : {"ana", "ben"}) {
    SCOPED_TRACE(who);
    TempDir dir;
    // No input: the first due question is asked, then input has ended.
    RunResult r = review(dir, *deck, "", {{"USER", who}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("> Q: ")) << r.out;
    EXPECT_FALSE(splitDump(r.err).document.empty()) << r.err;
  }
}

}  // namespace

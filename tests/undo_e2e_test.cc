// Taking replies back: "/undo" in the dialogue at a real terminal, and the
// same text from a pipe, an ordinary reply; recall --undo on a real deck,
// from pipes and at a terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pty_run.h"
#include "testutil.h"
#include "yamldb/db.h"

namespace {

// Three questions due for ana, never answered: "Question 0" (q0) and
// "Question 1" (q1), and "Question 2" (q2) with a clue, so that its first
// prompt is the one that offers the clue.
constexpr const char* kDeck = R"(knowledge:
  questions:
    q0: {q: Question 0, tags: [t]}
    q1: {q: Question 1, tags: [t]}
    q2: {q: Question 2, clues: [a clue], tags: [t]}
  answers: {}
users:
  ana: {tags: {assignments: [t]}}
cadence: [1d]
)";

// The replies recorded for each question of ana's, oldest first, as the deck
// at path holds them; and how many answer records it holds in all.
struct Recorded {
  std::map<IDQ, std::vector<std::string>> replies;
  int answers = 0;
};
Recorded recordedIn(const std::string& path) {
  Recorded r;
  Result<std::unique_ptr<DB>> db = NewDB(path, false);
  EXPECT_TRUE(db) << db.error().text;
  if (!db) return r;
  for (const auto& [q, history] : (*db)->HistoryOf("ana"))
    for (const History& h : history)
      r.replies[q].push_back((*db)->Answer(h.A).A);
  r.answers = count(*slurp(path), "author: ana");
  return r;
}

// One step of a person's part: at a question's first prompt, a reply and a
// verdict, "/undo", or a reply and "/undo" at the pass prompt.
struct Step {
  enum Kind { answer, undoFirst, undoPass } kind;
  std::string reply;
  std::string verdict;
};
Step answered(std::string reply, std::string verdict) {
  return {Step::answer, std::move(reply), std::move(verdict)};
}
const Step kUndo{Step::undoFirst, "", ""};
Step undoneAtPass(std::string reply) {
  return {Step::undoPass, std::move(reply), ""};
}

// Each case names the questions by the order they first came in (the
// walk's order differs between runs): which came at each step, and the
// replies each holds at the end.
TEST(UndoE2ETest, UndoAtATerminalTakesRepliesBackWithinTheRun) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> asked;  // at each step, the question on the screen
    std::vector<std::vector<std::string>> replies;  // of each question
    const char* said = nullptr;                     // a line it shows
  };
  const Case cases[] = {
      {"at the pass prompt, the question starts over",
       {undoneAtPass("wrong"), answered("right", "y"), answered("b", "n"),
        answered("c", "y")},
       {0, 0, 1, 2},
       {{"right"}, {"b"}, {"c"}},
       "> Not recorded: this question again.\n\n("},
      {"at a first prompt, the question before comes again",
       {answered("a", "y"), kUndo, answered("a2", "n"), answered("b", "y"),
        answered("c", "y")},
       {0, 1, 0, 1, 2},
       {{"a2"}, {"b"}, {"c"}},
       "> Your reply to the question before is taken back; it comes "
       "again.\n\n("},
      {"each further undo goes one further back, over a skip",
       {answered("a", "y"), answered("b", "s"), kUndo, kUndo,
        answered("a2", "y"), answered("b2", "n"), answered("c", "y")},
       {0, 1, 2, 1, 0, 1, 2},
       {{"a2"}, {"b2"}, {"c"}},
       "> The question before (skipped) comes again.\n\n"},
      {"back to the start, then past it",
       {answered("a", "y"), kUndo, kUndo, answered("a2", "y"),
        answered("b", "y"), answered("c", "y")},
       {0, 1, 0, 0, 1, 2},
       {{"a2"}, {"b"}, {"c"}},
       "> Nothing to take back yet: this is the first question.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string deck = dir.write("deck.yaml", kDeck);
    const std::string log = (dir.path() / "review.log").string();
    Terminal t({{"DB", deck}, {"USER", "ana"}, {"W", "1"}}, log);
    std::vector<std::string> seen;  // the questions' texts, as they came
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(t.waitFor("> Q: ")) << t.screen();
      std::optional<std::string> q = t.line();
      ASSERT_TRUE(q) << t.screen();
      ASSERT_TRUE(t.waitFor("\t")) << t.screen();
      std::size_t at = 0;
      while (at < seen.size() && seen[at] != *q) ++at;
      if (at == seen.size()) seen.push_back(*q);
      EXPECT_EQ(static_cast<int>(at), c.asked[i]) << t.screen();
      const Step& s = c.steps[i];
      if (s.kind == Step::undoFirst) {
        t.type("/undo");
        continue;
      }
      t.type(s.reply);
      ASSERT_TRUE(t.waitFor("> Did you pass this time? [Yns]\n\t"))
          << t.screen();
      t.type(s.kind == Step::undoPass ? "/undo" : s.verdict);
    }
    ASSERT_EQ(t.exitStatus(), 0) << t.screen();
    if (c.said) {
      EXPECT_NE(t.screen().find(c.said), std::string::npos);
    }

    const Recorded r = recordedIn(deck);
    int entries = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const IDQ q = "q" + seen[i].substr(seen[i].size() - 1);
      EXPECT_EQ(r.replies.at(q), c.replies[i]) << q;
      entries += static_cast<int>(r.replies.at(q).size());
    }
    // No answer record is left of a reply taken back, in the deck or in
    // the log.
    EXPECT_EQ(r.answers, entries);
    EXPECT_EQ(count(*slurp(log), "author: ana"), entries);
  }
}

// From a pipe, "/undo" is a reply like any other: recorded as the answer,
// and a pass at the pass prompt.
TEST(UndoE2ETest, UndoFromAPipeIsAnOrdinaryReply) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", kDeck);
  RecallRun run({{"DB", deck}, {"USER", "ana"}, {"W", "1"}});
  // Question 2 takes its first line for the clue's prompt.
  RunResult r = run.feed("/undo\n/undo\n/undo\n/undo\n/undo\n/undo\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Not recorded"), std::string::npos) << r.out;
  const Recorded rec = recordedIn(deck);
  for (const char* q : {"q0", "q1", "q2"})
    EXPECT_EQ(rec.replies.at(q), std::vector<std::string>{"/undo"}) << q;
}

// ana answered q1 and then q2, bob q1 after both; cid's history refers to
// ana's answer to q1 too (say, from a hand edit).
constexpr const char* kAnswered = R"(knowledge:
  questions:
    q1: {q: One?, tags: [t]}
    q2: {q: Two?, tags: [t]}
  answers:
    a1: {q: q1, a: "1", ts: 1700000000000000000, author: ana}
    a2: {q: q2, a: "2", ts: 1700000100000000000, author: ana}
    b1: {q: q1, a: b, ts: 1700000200000000000, author: bob}
users:
  ana:
    history:
      q1: [{a: a1, ts: 1700000000000000000, pass: true}]
      q2: [{a: a2, ts: 1700000100000000000, pass: false}]
  bob:
    history:
      q1: [{a: b1, ts: 1700000200000000000, pass: true}]
  cid:
    history:
      q1: [{a: a1, ts: 1700000000000000000, pass: true}]
cadence: [1d]
)";

// recall --undo from pipes, W unset: each run takes back ana's latest reply
// still recorded, then there is nothing left to take back. bob's and cid's
// stay; the answer record cid refers to stays too.
TEST(UndoE2ETest, UndoTakesBackTheLatestReplyOfTheUser) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", kAnswered);
  const std::map<std::string, std::string> env = {
      {"DB", deck}, {"USER", "ana"}, {"TZ", "UTC"}};
  struct Step {
    int status;
    std::string out;
    std::vector<IDQ> left;  // ana's questions still in her history
    bool a1, a2;            // whether the answer records are there
  };
  const Step steps[] = {
      {0,
       "Took back the reply of ana given 2023/11/14 22:15:00 (failed):\n"
       "> Q: Two?\n> A: 2\n",
       {"q1"},
       true,
       false},
      {0,
       "Took back the reply of ana given 2023/11/14 22:13:20 (passed):\n"
       "> Q: One?\n> A: 1\n",
       {},
       true,
       false},
      {1,
       "Nothing to take back: ana has no reply recorded in " + deck + ".\n",
       {},
       true,
       false},
  };
  std::string before = kAnswered;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.out);
    RecallRun run(env, {"--undo"});
    RunResult r = run.finish();
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
    Result<std::unique_ptr<DB>> db = NewDB(deck, false);
    ASSERT_TRUE(db) << db.error().text;
    std::vector<IDQ> left;
    for (const auto& [q, h] : (*db)->HistoryOf("ana")) left.push_back(q);
    EXPECT_EQ(left, s.left);
    EXPECT_EQ((*db)->Answer("a1").A == "1", s.a1);
    EXPECT_EQ((*db)->Answer("a2").A == "2", s.a2);
    EXPECT_EQ((*db)->Answer("b1").A, "b");
    EXPECT_EQ((*db)->HistoryOf("bob").at("q1").size(), 1u);
    EXPECT_EQ((*db)->HistoryOf("cid").at("q1").size(), 1u);
    // The deck as it was before is the ".bak"; nothing taken back, nothing
    // written.
    if (s.status == 0) {
      EXPECT_EQ(slurp(deck + ".bak"), before);
    }
    before = *slurp(deck);
  }
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"deck.yaml", "deck.yaml.bak"}));

  RecallRun nobody({{"DB", deck}}, {"--undo"});
  RunResult r = nobody.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Nothing to take back: USER is not set.\n");
}

// A save that lands while --undo writes the deck back (after its new file
// is written, before the swap) is merged into: the other run's new answer
// stays, and the reply taken back is gone from the deck as saved.
TEST(UndoE2ETest, UndoCarriesTheTakeBackIntoADeckSavedMeanwhile) {
  TempDir dir, marks;
  const std::string deck = dir.write("deck.yaml", kAnswered);
  const std::string pause = (marks.path() / "paused").string();
  std::map<std::string, std::string> env =
      withShim({{"DB", deck}, {"USER", "ana"}}, "slow_steps");
  env["RECALL_PAUSE_FILE"] = pause;
  RecallRun run(env, {"--undo"});
  for (int i = 0; i < 3000 && !std::filesystem::exists(pause); ++i)
    usleep(20000);
  ASSERT_TRUE(std::filesystem::exists(pause));
  // bob answers q2 in another run, saved by rename as an editor does.
  std::string saved = replaceAll(
      kAnswered,
      "    b1: {q: q1, a: b, ts: 1700000200000000000, author: bob}\n",
      "    b1: {q: q1, a: b, ts: 1700000200000000000, author: bob}\n"
      "    b2: {q: q2, a: late, ts: 1700000300000000000, author: bob}\n");
  saved = replaceAll(
      saved, "      q1: [{a: b1, ts: 1700000200000000000, pass: true}]\n",
      "      q1: [{a: b1, ts: 1700000200000000000, pass: true}]\n"
      "      q2: [{a: b2, ts: 1700000300000000000, pass: true}]\n");
  ASSERT_NE(saved, kAnswered);
  dir.write("deck.yaml.new", saved);
  std::filesystem::rename(deck + ".new", deck);
  std::filesystem::remove(pause);
  RunResult r = run.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(deck + ".bak"), saved);
  Result<std::unique_ptr<DB>> db = NewDB(deck, false);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ((*db)->Answer("b2").A, "late");
  EXPECT_EQ((*db)->HistoryOf("bob").at("q2").size(), 1u);
  EXPECT_EQ((*db)->Answer("a2"), Answer{});
  EXPECT_FALSE((*db)->HistoryOf("ana").contains("q2"));
  EXPECT_EQ((*db)->Answer("a1").A, "1");
}

// A deck a write-back must not replace is refused as by a review with W,
// worded for the command, and left as it is.
TEST(UndoE2ETest, UndoRefusesADeckItMustNotWrite) {
  struct Case {
    const char* name;
    std::string text;
    bool hardLink;
    std::string message;  // after "recall: PATH: not changed: "
  };
  const Case cases[] = {
      {"a hard link", kAnswered, true,
       "the deck has 2 hard links (names of one file), and a write-back "
       "would part them: it puts a new file under this name, and the other "
       "names would keep the old deck. Make the other names symbolic links "
       "to it, then try again.\n"},
      {"what a write-back drops", std::string(kAnswered) + "comment: x\n",
       false, "writing it back would drop what these lines hold:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string deck = dir.write("deck.yaml", c.text);
    if (c.hardLink)
      std::filesystem::create_hard_link(deck, dir.path() / "other.yaml");
    RecallRun run({{"DB", deck}, {"USER", "ana"}}, {"--undo"});
    RunResult r = run.finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        r.err.starts_with("recall: " + deck + ": not changed: " + c.message))
        << r.err;
    EXPECT_EQ(slurp(deck), c.text);
    EXPECT_FALSE(std::filesystem::exists(deck + ".bak"));
  }
}

// What --undo says of a reply it took back shows the deck's bytes escaped
// at a terminal, and as they are on a pipe.
TEST(UndoE2ETest, UndoShowsTheReplyEscapedAtATerminal) {
  const std::string text =
      replaceAll(kAnswered, "a: \"2\"", "a: \"red\\e[31m\"");
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    TempDir dir;
    const std::string deck = dir.write("deck.yaml", text);
    const std::map<std::string, std::string> env = {{"DB", deck},
                                                    {"USER", "ana"}};
    std::string out;
    if (terminal) {
      Terminal t(env, (dir.path() / "err").string(), {"--undo"});
      EXPECT_EQ(t.exitStatus(), 0) << t.screen();
      out = t.screen();
    } else {
      RecallRun run(env, {"--undo"});
      RunResult r = run.finish();
      EXPECT_EQ(r.status, 0) << r.err;
      out = r.out;
    }
    EXPECT_NE(out.find(terminal ? "> A: red\\x1B[31m\n" : "> A: red\x1b[31m\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(slurp(deck + ".bak"), text);
  }
}

}  // namespace

// A review in a terminal window, end to end: the built program in a real
// pseudo-terminal that holds its standard error too, on a deck in a
// temporary directory. The log goes to a file of its own, each question is
// counted, the run ends with a summary (or the reason it asked nothing),
// /clue says when no clue is left and a picture is drawn by chafa (a stand-in
// here). Where a stream is no terminal, nothing of this changes what the
// program writes there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decks.h"
#include "main/log_file.h"
#include "pty_run.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// Three questions due for ana: One? and Three? without clues, Two? with one.
constexpr const char* kThreeDue = R"(knowledge:
  questions:
    q1: {q: One?, tags: [t]}
    q2: {q: Two?, clues: [second], tags: [t]}
    q3: {q: Three?, tags: [t]}
users:
  ana:
    tags: {assignments: [t]}
cadence: [1d]
)";

// Where a test's log files go.
std::string state(const TempDir& dir) {
  return (dir.path() / "state").string();
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Answers the question on the screen, after its count "(k of total)": One?
// with 1, passed; Two? with 2, without a clue, failed; Three? with 3,
// skipped. False when the screen is not as expected.
bool answerCounted(Terminal& t, int k, int total) {
  const std::string count =
      "(" + std::to_string(k) + " of " + std::to_string(total) + ")\n> Q: ";
  if (!t.waitFor(count)) return false;
  std::optional<std::string> q = t.line();
  if (!q) return false;
  std::string answer, reply;
  if (*q == "One?") {
    answer = "1", reply = "y";
  } else if (*q == "Two?") {
    answer = "2", reply = "n";
    if (!t.waitFor("> /clue for a clue\n")) return false;
  } else if (*q == "Three?") {
    answer = "3", reply = "s";
  } else {
    return false;
  }
  if (!t.waitFor("\t")) return false;
  t.type(answer);
  if (!t.waitFor("[Yns]\n\t")) return false;
  t.type(reply);
  return t.waitFor("\n\n");
}

// A window closed after an answer, without W: the terminal is gone, and
// the log, the only copy of the answer, still reaches its file.
TEST(AtTerminalTest, ALogOfAClosedWindowStillGoesToItsFile) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", kThreeDue);
  Terminal t({{"DB", deck}, {"USER", "ana"}, {"XDG_STATE_HOME", state(dir)}},
             Terminal::ErrorToo{});
  // Whichever question comes first, passed with the answer x.
  ASSERT_TRUE(t.waitFor("(1 of 3)\n")) << t.screen();
  ASSERT_TRUE(t.waitFor("\t")) << t.screen();
  t.type("x");
  ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
  t.type("y");
  ASSERT_TRUE(t.waitFor("(2 of 3)\n")) << t.screen();
  ASSERT_TRUE(t.waitFor("\t")) << t.screen();
  t.hangUp();
  std::optional<int> st = t.waitStatus();
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGHUP) << *st;

  const fs::path logs = dir.path() / "state" / "recall";
  const std::set<std::string> files = entries(logs);
  ASSERT_EQ(files.size(), 1u);
  const std::string log = slurp(logs / *files.begin()).value_or("");
  EXPECT_EQ(count(log, "pass: true"), 1) << log;
  EXPECT_EQ(count(log, "a: x\n"), 1) << log;
  EXPECT_EQ(slurp(deck), kThreeDue);
}

TEST(AtTerminalTest, TheLogGoesToAFileAndTheRunEndsWithASummary) {
  for (bool writeBack : {false, true}) {
    SCOPED_TRACE(writeBack ? "W=1" : "W unset");
    TempDir dir;
    const std::string deck = dir.write("deck.yaml", kThreeDue);
    const fs::path logs = dir.path() / "state" / "recall";
    // Twenty logs of earlier runs of this deck, the oldest first.
    std::set<std::string> earlier;
    fs::create_directories(logs);
    for (int i = 0; i < 20; ++i) {
      std::time_t when = 1700000000 + i * 86400;
      std::tm local{};
      localtime_r(&when, &local);
      earlier.insert(logFileName(deck, local));
      dir.write("state/recall/" + logFileName(deck, local), "earlier\n");
    }
    std::map<std::string, std::string> env = {
        {"DB", deck},
        {"USER", "ana"},
        {"XDG_STATE_HOME", (dir.path() / "state").string()}};
    if (writeBack) env["W"] = "1";

    Terminal t(env, Terminal::ErrorToo{});
    for (int k = 1; k <= 3; ++k)
      ASSERT_TRUE(answerCounted(t, k, 3)) << t.screen();
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();

    // The newest twenty are kept: the run's own and nineteen earlier.
    std::set<std::string> now = entries(logs);
    ASSERT_EQ(now.size(), 20u) << t.screen();
    EXPECT_EQ(now.count(*earlier.begin()), 0u);
    std::vector<std::string> added;
    std::set_difference(now.begin(), now.end(), earlier.begin(), earlier.end(),
                        std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], *now.rbegin());
    const std::string file = (logs / added[0]).string();
    EXPECT_EQ(modeOf(file), 0600u);

    // The log entry as standard error would have had it.
    Dump d = splitDump(slurp(file).value_or(""));
    ASSERT_FALSE(d.stamp.empty()) << slurp(file).value_or("(missing)");
    if (writeBack) {
      EXPECT_EQ(d.document, slurp(deck));
      EXPECT_EQ(answersIn(deck), (std::vector<std::string>{"1", "2"}));
    } else {
      EXPECT_EQ(slurp(deck), kThreeDue);
      EXPECT_EQ(count(d.document, "pass: true"), 1) << d.document;
      EXPECT_EQ(count(d.document, "pass: false"), 1) << d.document;
    }

    // No deck on the screen; the file named, the summary last.
    EXPECT_EQ(t.screen().find("knowledge:"), std::string::npos) << t.screen();
    const std::string where =
        writeBack
            ? "Your answers are in " + deck + ", the deck before them in " +
                  deck + ".bak; recall --undo takes back the last reply."
            : "Your answers are only in the log " + file +
                  ", not in the deck: W=1 keeps answers in the deck.";
    EXPECT_TRUE(t.screen().ends_with(
        "\n\nThe log of this run is in " + file +
        "\n2 answered: 1 passed, 1 failed; 1 skipped. " + where + "\n"))
        << t.screen();
  }
}

TEST(AtTerminalTest, TheExampleDeckInATerminalWindowEndsWithoutAFlood) {
  // As after installing: the example deck, HOME and nothing more.
  TempDir dir;
  const fs::path top = fs::path(testDataDir()).parent_path().parent_path();
  const std::string deck = dir.write(
      "deck.yaml", slurp((top / "examples/deck.yaml").string()).value());
  const fs::path logs = dir.path() / ".local/state/recall";
  Terminal t({{"DB", deck}, {"USER", "ana"}, {"HOME", dir.path().string()}},
             Terminal::ErrorToo{});
  ASSERT_TRUE(t.waitFor("(1 of ")) << t.screen();
  std::optional<std::string> rest = t.line();
  ASSERT_TRUE(rest) << t.screen();
  const int due = std::stoi(*rest);
  for (int k = 1; k <= due; ++k) {
    if (k > 1) {
      ASSERT_TRUE(t.waitFor("(" + std::to_string(k) + " of ")) << t.screen();
    }
    ASSERT_TRUE(t.waitFor("\t")) << t.screen();
    t.type("x");
    ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
    t.type("s");
  }
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  EXPECT_EQ(t.screen().find(" knowledge:"), std::string::npos) << t.screen();
  std::set<std::string> files = entries(logs);
  ASSERT_EQ(files.size(), 1u) << t.screen();
  EXPECT_TRUE(t.screen().ends_with(
      "\n\nThe log of this run is in " + (logs / *files.begin()).string() +
      "\n0 answered: 0 passed, 0 failed; " + std::to_string(due) +
      " skipped. Nothing is recorded.\n"))
      << t.screen();
}

TEST(AtTerminalTest, WhereStandardErrorIsNoTerminalTheLogStaysThere) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", kOneDue);
  const std::string state = (dir.path() / "state").string();
  const std::string log = (dir.path() / "review.log").string();
  std::map<std::string, std::string> env = {
      {"DB", deck}, {"USER", "ana"}, {"W", "1"}, {"XDG_STATE_HOME", state}};
  {
    // The dialogue at a terminal, standard error into a file.
    Terminal t(env, log);
    ASSERT_TRUE(t.waitFor("(1 of 1)\n> Q: One?\n> [t]\n\t")) << t.screen();
    t.type("a");
    ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
    t.type("y");
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
    EXPECT_TRUE(t.screen().ends_with(
        "\n\n1 answered: 1 passed, 0 failed; 0 skipped. Your answer is in " +
        deck + ", the deck before it in " + deck +
        ".bak; recall --undo takes back the last reply.\n"))
        << t.screen();
    EXPECT_EQ(splitDump(slurp(log).value_or("")).document, slurp(deck));
  }
  // All on pipes: the dialogue and the log as ever.
  fs::remove(deck + ".bak");
  dir.write("deck.yaml", kOneDue);
  RunResult r = runRecall(env, "a\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "> Q: One?\n> [t]\n\t> Did you pass this time? [Yns]\n\t\n");
  EXPECT_EQ(splitDump(r.err).document, slurp(deck));
  EXPECT_FALSE(fs::exists(state));
}

TEST(AtTerminalTest, ALogNoFileTakesStaysOnTheTerminalAndSaysWhy) {
  TempDir dir;
  const std::string file = dir.write("file", "");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string why;
  };
  const Case cases[] = {
      {"no directory",
       {},
       "no directory for the log file: neither XDG_STATE_HOME nor HOME is "
       "set"},
      {"the directory cannot be made",
       {{"XDG_STATE_HOME", file}},
       "mkdir " + file + "/recall: not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = dir.write("deck.yaml", kOneDue);
    std::map<std::string, std::string> env = c.env;
    env["DB"] = deck;
    env["USER"] = "ana";
    Terminal t(env, Terminal::ErrorToo{});
    ASSERT_TRUE(t.waitFor("> [t]\n\t")) << t.screen();
    t.type("a");
    ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
    t.type("y");
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
    // The log on the terminal, the line saying why after it, the summary
    // last.
    const std::size_t logged = t.screen().find(" knowledge:\n");
    const std::size_t why = t.screen().find(
        "\n\nrecall: the log is above, on standard error, since no file took "
        "it: " +
        c.why +
        "\n1 answered: 1 passed, 0 failed; 0 skipped. Your answer is only in "
        "the log (standard error), not in the deck: W=1 keeps answers in the "
        "deck.\n");
    EXPECT_NE(logged, std::string::npos) << t.screen();
    EXPECT_NE(why, std::string::npos) << t.screen();
    EXPECT_LT(logged, why);
    EXPECT_TRUE(t.screen().ends_with("keeps answers in the deck.\n"));
  }
}

TEST(AtTerminalTest, WhyNothingWasAskedIsTheLastLine) {
  TempDir dir;
  // Never due: one passed attempt, long steps.
  const std::string deck = dir.write(
      "deck.yaml",
      "knowledge:\n  questions:\n    q1: {q: One?, tags: [t]}\n  answers:\n"
      "    a1: {q: q1, a: '1', ts: 1767225600000000000, author: ana}\n"
      "users:\n  ana:\n    tags: {assignments: [t]}\n    history:\n"
      "      q1: [{a: a1, ts: 1767225600000000000, pass: true}]\n"
      "cadence: [1000w, 1000w]\n");
  const fs::path logs = dir.path() / "state" / "recall";
  Terminal t({{"DB", deck},
              {"USER", "ana"},
              {"TZ", "UTC"},
              {"XDG_STATE_HOME", (dir.path() / "state").string()}},
             Terminal::ErrorToo{});
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  std::set<std::string> files = entries(logs);
  ASSERT_EQ(files.size(), 1u) << t.screen();
  EXPECT_EQ(modeOf(logs), 0700u);
  EXPECT_EQ(modeOf(logs.parent_path()), 0700u);
  EXPECT_EQ(modeOf(logs / *files.begin()), 0600u);
  EXPECT_EQ(t.screen(), "The log of this run is in " +
                            (logs / *files.begin()).string() +
                            "\nNothing is due for ana now; the next question "
                            "comes due on Thu 02 Mar 2045 at 00:00.\n");
}

TEST(AtTerminalTest, LimitAsksTheFirstDueAndTheCountSaysHowMany) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", kThreeDue);
  std::map<std::string, std::string> env = {{"DB", deck},
                                            {"USER", "ana"},
                                            {"W", "1"},
                                            {"XDG_STATE_HOME", state(dir)}};
  {
    Terminal t(env, Terminal::ErrorToo{}, {"--limit", "2"});
    for (int k = 1; k <= 2; ++k)
      ASSERT_TRUE(answerCounted(t, k, 2)) << t.screen();
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
    EXPECT_EQ(count(t.screen(), "> Q: "), 2) << t.screen();
  }
  // The skipped and the third stay due; with a limit beyond what is due,
  // the count is of what is due.
  {
    const int n = 3 - static_cast<int>(answersIn(deck).size());
    ASSERT_EQ(runRecall(env, "", {"--due"}).out, std::to_string(n) + "\n");
    Terminal t(env, Terminal::ErrorToo{}, {"--limit=10"});
    for (int k = 1; k <= n; ++k)
      ASSERT_TRUE(answerCounted(t, k, n)) << t.screen();
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  }

  // Piped: no count, and the limit holds.
  dir.write("deck.yaml", kThreeDue);
  RunResult r = runRecall(env, "x\nx\ny\nx\ny\n", {"--limit", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "> Q: "), 1) << r.out;
  EXPECT_EQ(r.out.find("(1 of"), std::string::npos) << r.out;
  EXPECT_EQ(answersIn(deck).size(), 1u);
  // A limit that is no count: nothing asked, nothing written.
  RunResult bad = runRecall(env, "", {"--limit", "none"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "recall: --limit takes a positive whole number, the most questions "
            "to ask, as in recall --limit 20; \"none\" is not one\n");
}

TEST(AtTerminalTest, UndoTakesTheCountAndTheSummaryBack) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", kThreeDue);
  Terminal t({{"DB", deck},
              {"USER", "ana"},
              {"W", "1"},
              {"XDG_STATE_HOME", state(dir)}},
             Terminal::ErrorToo{});
  ASSERT_TRUE(answerCounted(t, 1, 3)) << t.screen();
  ASSERT_TRUE(t.waitFor("(2 of 3)\n> Q: ")) << t.screen();
  ASSERT_TRUE(t.waitFor("\t")) << t.screen();
  t.type("/undo");
  for (int k = 1; k <= 3; ++k)
    ASSERT_TRUE(answerCounted(t, k, 3)) << t.screen();
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  EXPECT_NE(t.screen().find("\n2 answered: 1 passed, 1 failed; 1 skipped. "),
            std::string::npos)
      << t.screen();
  EXPECT_EQ(answersIn(deck), (std::vector<std::string>{"1", "2"}));
}

TEST(AtTerminalTest, ClueWithNoneLeftSaysSoAndReadsTheAnswerAgain) {
  TempDir dir;
  const std::string deck = dir.write(
      "deck.yaml",
      "knowledge:\n  questions:\n    q1: {q: Clued?, clues: [only], tags: "
      "[t]}\n    q2: {q: Bare?, tags: [t]}\nusers:\n  ana:\n    tags: "
      "{assignments: [t]}\ncadence: [1d]\n");
  Terminal t({{"DB", deck},
              {"USER", "ana"},
              {"W", "1"},
              {"XDG_STATE_HOME", state(dir)}},
             Terminal::ErrorToo{});
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(t.waitFor("> Q: ")) << t.screen();
    std::optional<std::string> q = t.line();
    ASSERT_TRUE(q) << t.screen();
    if (*q == "Clued?") {
      ASSERT_TRUE(t.waitFor("> /clue for a clue\n\t")) << t.screen();
      t.type("/clue");
      ASSERT_TRUE(t.waitFor("> only\n\t")) << t.screen();
      for (int again = 0; again < 2; ++again) {
        t.type("/clue");
        ASSERT_TRUE(t.waitFor("> No clue is left.\n\t")) << t.screen();
      }
      t.type("clued");
    } else {
      ASSERT_EQ(*q, "Bare?");
      ASSERT_TRUE(t.waitFor("> [t]\n\t")) << t.screen();
      t.type("/clue");
      ASSERT_TRUE(t.waitFor("> This question has no clues.\n\t")) << t.screen();
      t.type("bare");
    }
    ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
    t.type("y");
  }
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  EXPECT_EQ(answersIn(deck), (std::vector<std::string>{"bare", "clued"}));
}

TEST(AtTerminalTest, APictureIsDrawnByChafaAndItsNameNeverShown) {
  TempDir dir;
  const std::string deck = dir.write(
      "deck.yaml",
      "knowledge:\n  questions:\n    q1: {q: 'img: cat.png', tags: [t]}\n"
      "users:\n  ana:\n    tags: {assignments: [t]}\ncadence: [1d]\n");
  dir.write("cat.png", "not looked at by the stand-in");
  const std::string args = (dir.path() / "args").string();
  // A stand-in for chafa that notes its arguments and its standard input.
  fs::create_directories(dir.path() / "bin");
  const std::string chafa = dir.write(
      "bin/chafa", "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" >" +
                       args + "\nreadlink /proc/$$/fd/0 >>" + args +
                       "\necho PICTURE\n");
  ASSERT_EQ(chmod(chafa.c_str(), 0755), 0);
  fs::create_directories(dir.path() / "empty");
  const std::string picture = (dir.path() / "cat.png").string();

  struct Case {
    const char* name;
    std::string path;   // PATH
    bool present;       // cat.png is there
    std::string shown;  // between the question's line and its tags
    bool drawn;         // chafa ran
  };
  const Case cases[] = {
      {"drawn", (dir.path() / "bin").string() + ":/usr/bin", true, "PICTURE\n",
       true},
      {"no chafa", (dir.path() / "empty").string(), true,
       "> This question is a picture: install chafa to see it here.\n", false},
      {"no file", (dir.path() / "bin").string(), false,
       "> This question is a picture, but its file cannot be read.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(args);
    if (!c.present) fs::remove(picture);
    Terminal t({{"DB", deck},
                {"USER", "ana"},
                {"PATH", c.path},
                {"XDG_STATE_HOME", state(dir)}},
               Terminal::ErrorToo{});
    ASSERT_TRUE(t.waitFor("(1 of 1)\n> Q: \n" + c.shown + "> [t]\n\t"))
        << t.screen();
    t.type("a cat");
    ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
    t.type("y");
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
    EXPECT_EQ(t.screen().find("cat.png"), std::string::npos) << t.screen();
    if (c.drawn)
      EXPECT_EQ(slurp(args), "--size=80x18\n--animate=off\n--\n" + picture +
                                 "\n/dev/null\n");
    else
      EXPECT_FALSE(fs::exists(args));

    // Piped, the question's line alone, and no picture.
    fs::remove(args);
    RunResult r = runRecall({{"DB", deck}, {"USER", "ana"}, {"PATH", c.path}},
                            "a cat\ny\n");
    EXPECT_EQ(r.out, "> Q: \n> [t]\n\t> Did you pass this time? [Yns]\n\t\n");
    EXPECT_FALSE(fs::exists(args));
  }
}

}  // namespace

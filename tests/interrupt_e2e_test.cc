// Interrupts and the lines for a person at a terminal, end to end: the built
// program in a real pseudo-terminal (or on pipes, where the terminal must
// make no difference), on a deck in a temporary directory. Nothing is typed
// and no signal is sent before the prompt it answers is on the screen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "decks.h"
#include "pty_run.h"
#include "testutil.h"

namespace {

// A file descriptor that is closed at the end.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Three questions due for ana, each answered here by its own name; extra is
// more of the questions mapping (indented by four spaces).
std::string threeDue(const std::string& extra = "") {
  return "knowledge:\n  questions:\n"
         "    one: {q: One?, tags: [t]}\n"
         "    two: {q: Two?, tags: [t]}\n"
         "    three: {q: Three?, tags: [t]}\n" +
         extra +
         "  answers: {}\n"
         "users:\n  ana:\n    tags: {assignments: [t]}\n    history: {}\n"
         "cadence: [1d]\n";
}

// The question on the screen: its text from "> Q: " to the end of the line,
// then its tags and the prompt.
std::optional<std::string> nextQuestion(Terminal& t) {
  if (!t.waitFor("> Q: ")) return std::nullopt;
  std::optional<std::string> q = t.line();
  if (!q || !t.waitFor("> [t]\n\t")) return std::nullopt;
  return q;
}

// Answers the next two questions (each with its text, passed) and waits for
// the third to be asked; returns the texts answered, in order.
std::vector<std::string> answerTwo(Terminal& t) {
  std::vector<std::string> answered;
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string> q = nextQuestion(t);
    if (!q) return answered;
    t.press(*q + "\n");
    if (!t.waitFor("> Did you pass this time? [Yns]\n\t")) return answered;
    t.press("y\n");
    answered.push_back(*q);
  }
  if (!nextQuestion(t)) answered.clear();
  return answered;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(InterruptTest, AnInterruptKeepsTheAnswersThenEndsTheRunByIt) {
  struct Case {
    const char* name;
    std::function<void(Terminal&)> interrupt;
    int sig;
  };
  const Case cases[] = {
      {"Ctrl-C", [](Terminal& t) { t.press("\x03"); }, SIGINT},
      {"Ctrl-\\", [](Terminal& t) { t.press("\x1C"); }, SIGQUIT},
      {"kill", [](Terminal& t) { t.signal(SIGTERM); }, SIGTERM},
      {"terminal closed", [](Terminal& t) { t.hangUp(); }, SIGHUP},
  };
  // Ctrl-\ ends the run by SIGQUIT, which dumps core where allowed: not
  // here.
  rlimit core{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit noCore = {0, core.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  struct Restore {
    rlimit was;
    ~Restore() { setrlimit(RLIMIT_CORE, &was); }
  } restore{core};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string deck = dir.write("deck.yaml", threeDue());
    std::string log = (dir.path() / "review.log").string();
    Fd err{open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    ASSERT_GE(err.fd, 0);
    Terminal t({{"DB", deck}, {"USER", "ana"}, {"W", "1"}}, err.fd);
    std::vector<std::string> answered = answerTwo(t);
    ASSERT_EQ(answered.size(), 2u) << t.screen();

    // The third question is on the screen, waiting for its answer.
    c.interrupt(t);
    std::optional<int> st = t.waitStatus();
    ASSERT_TRUE(st) << t.screen();
    EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == c.sig)
        << "wait status " << *st << "\n"
        << t.screen();
    // The terminal is back in its line mode, echoing what is typed.
    if (std::optional<termios> mode = t.mode()) {
      EXPECT_EQ(mode->c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO});
    }

    // Both answers are in the deck and in the log, the third is not.
    EXPECT_EQ(answersIn(deck), sorted(answered));
    EXPECT_EQ(slurp(deck + ".bak"), threeDue());
    Dump d = splitDump(slurp(log).value_or(""));
    EXPECT_EQ(d.document, slurp(deck).value_or("(missing)"));
  }
}

TEST(InterruptTest, ASecondInterruptWhileTheRunEndsChangesNothing) {
  // A question too long for the log's pipe: the run cannot finish its log
  // entry before the test reads it, so the signals sent in between come
  // while the run is ending.
  std::string longText(300000, 'x');
  std::string original =
      threeDue("    long: {q: " + longText + ", tags: [other]}\n");
  TempDir dir;
  std::string deck = dir.write("deck.yaml", original);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Fd logOut{p[0]}, logIn{p[1]};
  Terminal t({{"DB", deck}, {"USER", "ana"}, {"W", "1"}}, logIn.fd);
  close(logIn.fd);
  logIn.fd = -1;
  std::vector<std::string> answered = answerTwo(t);
  ASSERT_EQ(answered.size(), 2u) << t.screen();

  t.press("\x03");
  ASSERT_TRUE(t.waitFor("^C")) << t.screen();
  // The log entry has begun.
  std::string log(4096, '\0');
  ssize_t k = read(logOut.fd, log.data(), log.size());
  ASSERT_GT(k, 0);
  log.resize(static_cast<std::size_t>(k));
  // The terminal raises SIGINT as the key arrives; whether it also echoes
  // "^C" depends on the mode the terminal is in at that instant, so only
  // what the run does afterwards is checked.
  t.press("\x03");
  t.signal(SIGTERM);

  char buf[65536];
  while ((k = read(logOut.fd, buf, sizeof buf)) != 0) {
    if (k < 0 && errno == EINTR) continue;
    ASSERT_GT(k, 0);
    log.append(buf, static_cast<std::size_t>(k));
  }
  std::optional<int> st = t.waitStatus();
  ASSERT_TRUE(st) << t.screen();
  EXPECT_TRUE(WIFSIGNALED(*st) && WTERMSIG(*st) == SIGINT)
      << "wait status " << *st;
  // The log entry is whole, and the deck holds what it shows.
  Dump d = splitDump(log);
  ASSERT_FALSE(d.document.empty()) << log.substr(0, 200);
  EXPECT_EQ(d.document, slurp(deck).value_or("(missing)"));
  EXPECT_EQ(answersIn(deck), sorted(answered));
  EXPECT_EQ(slurp(deck + ".bak"), original);
}

TEST(InterruptTest, APipedRunEndsByTheSignalOrByAFailedWriteBack) {
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    int status;
    bool written;  // the deck holds the answer given
  };
  const Case cases[] = {
      {"write-back", {}, 128 + SIGTERM, true},
      {"write-back fails", {"prlimit", "--fsize=100"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string deck = dir.write("deck.yaml", threeDue());
    RunOptions o;
    o.prefix = c.prefix;
    RecallRun run({{"DB", deck}, {"USER", "ana"}, {"W", "1"}}, o);
    run.send("first\ny\n");
    ASSERT_TRUE(run.waitFor("> [t]\n\t", 2)) << run.out();
    run.sendSignal(SIGTERM);
    RunResult r = run.finish();
    EXPECT_EQ(r.status, c.status) << r.err;
    // As after the end of input: the question asked last ends its line.
    EXPECT_TRUE(r.out.ends_with("> [t]\n\t\n")) << r.out;
    EXPECT_EQ(count(r.out, "> Q: "), 2) << r.out;
    if (c.written) {
      EXPECT_EQ(answersIn(deck), std::vector<std::string>{"first"});
      EXPECT_EQ(splitDump(r.err).document, slurp(deck));
    } else {
      EXPECT_EQ(slurp(deck), threeDue());
      EXPECT_TRUE(r.err.ends_with("recall: write " + deck +
                                  ": file too large\n" + kAnswersInTheLog))
          << r.err;
    }
  }
}

TEST(InterruptTest, AClosedOutputEndsTheWalkAsTheEndOfInputDoes) {
  // As `recall | head -5` once head has its lines: the answer given before
  // is kept and logged, the question whose prompt found nobody reading is
  // not recorded, and the run ends by SIGPIPE.
  TempDir dir;
  std::string deck = dir.write("deck.yaml", threeDue());
  RecallRun run({{"DB", deck}, {"USER", "ana"}, {"W", "1"}});
  run.send("first\ny\n");
  ASSERT_TRUE(run.waitFor("> [t]\n\t", 2)) << run.out();
  run.closeOutput();
  run.send("second\ny\nthird\ny\n");
  RunResult r = run.finish();
  EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
  EXPECT_EQ(answersIn(deck), std::vector<std::string>{"first"});
  EXPECT_EQ(slurp(deck + ".bak"), threeDue());
  EXPECT_EQ(splitDump(r.err).document, slurp(deck).value_or("(missing)"))
      << r.err;
}

TEST(InterruptTest, AHangupIgnoredAtTheStartStaysIgnored) {
  // As under nohup: the review goes on.
  TempDir dir;
  std::string deck = dir.write("deck.yaml", threeDue());
  RunOptions o;
  o.prefix = {"nohup"};
  RecallRun run({{"DB", deck}, {"USER", "ana"}, {"W", "1"}}, o);
  ASSERT_TRUE(run.waitFor("> [t]\n\t")) << run.out();
  run.sendSignal(SIGHUP);
  RunResult r = run.feed("a\ny\nb\ny\nc\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answersIn(deck), (std::vector<std::string>{"a", "b", "c"}));
}

// ana answered q1 at the start of 2026; with a step of 1000 weeks it comes
// due again at a fixed moment far ahead.
constexpr const char* kNothingDue = R"(knowledge:
  questions:
    q1: {q: One?, tags: [t]}
  answers:
    a1: {q: q1, a: '1', ts: 1767225600000000000, author: ana}
users:
  ana:
    tags: {assignments: [t]}
    history:
      q1: [{a: a1, ts: 1767225600000000000, pass: true}]
cadence: [1000w, 1000w]
)";

TEST(TerminalNoticeTest, ARunSaysWhatHappenedOnlyAtATerminal) {
  struct Case {
    const char* name;
    std::string deck;
    std::map<std::string, std::string> env;
    bool answers;  // answers the one question asked ("a", passed)
    std::string notice;
  };
  const std::string deckPath = "DECK";  // replaced by the deck's path
  const Case cases[] = {
      {"USER unset",
       kNothingDue,
       {},
       false,
       "USER is not set, so a review asks nothing; its user is ana.\n"},
      {"USER not in the deck",
       kNothingDue,
       {{"USER", "bob"}},
       false,
       "USER bob is not a user of DECK, so a review asks nothing; its user "
       "is ana.\n"},
      {"nothing due",
       kNothingDue,
       {{"USER", "ana"}},
       false,
       "Nothing is due for ana now; the next question comes due on Thu 02 "
       "Mar 2045 at 00:00.\n"},
      {"past the cadence",
       replaceAll(kNothingDue, "[1000w, 1000w]", "[1000w]"),
       {{"USER", "ana"}},
       false,
       "Nothing is due for ana, and nothing more is to come: every question "
       "is past the end of the cadence.\n"},
      {"no question of the user's",
       replaceAll(kNothingDue, "cadence:", "  ben: {}\ncadence:"),
       {{"USER", "ben"}},
       false,
       "Nothing is due for ben: no question carries one of this user's tags, "
       "and the user has answered none.\n"},
      {"answers only in the log",
       kOneDue,
       {{"USER", "ana"}},
       true,
       "1 answered: 1 passed, 0 failed; 0 skipped. Your answer is only in the "
       "log (standard error), not in the deck: W=1 keeps answers in the "
       "deck.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string deck = dir.write("deck.yaml", c.deck);
    std::map<std::string, std::string> env = c.env;
    env["DB"] = deck;
    env["TZ"] = "UTC";
    const std::string notice = replaceAll(c.notice, deckPath, deck);

    Fd null{open("/dev/null", O_WRONLY)};
    Terminal t(env, null.fd);
    if (c.answers) {
      ASSERT_TRUE(t.waitFor("> [t]\n\t")) << t.screen();
      t.press("a\n");
      ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
      t.press("y\n");
    }
    ASSERT_TRUE(t.waitFor(notice)) << t.screen();
    std::optional<int> st = t.waitStatus();
    ASSERT_TRUE(st);
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
    // One line, said once.
    EXPECT_EQ(count(t.screen(), notice), 1) << t.screen();

    // Piped, the dialogue alone.
    RunResult r = runRecall(env, c.answers ? "a\ny\n" : "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.answers ? "> Q: One?\n> [t]\n\t> Did you pass this "
                                 "time? [Yns]\n\t\n"
                               : "");
    EXPECT_EQ(slurp(deck), c.deck);
  }
}

TEST(TerminalNoticeTest, TheSummarySaysWhereWrittenBackAnswersAre) {
  TempDir dir;
  std::string deck = dir.write("deck.yaml", kOneDue);
  Fd null{open("/dev/null", O_WRONLY)};
  Terminal t({{"DB", deck}, {"USER", "ana"}, {"W", "1"}}, null.fd);
  ASSERT_TRUE(t.waitFor("\t")) << t.screen();
  t.press("a\n");
  ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
  t.press("y\n");
  std::optional<int> st = t.waitStatus();
  ASSERT_TRUE(st);
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
  // The line editor draws the tab prompt as a tab, a return and the eight
  // columns the tab takes (with no TERM it cannot move the cursor across
  // them); the return is not kept on this screen.
  EXPECT_EQ(t.screen(),
            "(1 of 1)\n> Q: One?\n> [t]\n\t        a\n> Did you pass this "
            "time? [Yns]\n\t        y\n\n1 answered: 1 passed, 0 failed; 0 "
            "skipped. Your answer is in " +
                deck + ", the deck before it in " + deck +
                ".bak; recall --undo takes back the last reply.\n");
  EXPECT_EQ(answersIn(deck), std::vector<std::string>{"a"});
}

TEST(TerminalNoticeTest, AFailedWriteBackNamesTheLogFileThatHoldsTheAnswers) {
  // Standard error at the terminal too: the log goes to a file, and the
  // failure names it.
  TempDir dir;
  std::string deck = dir.write("deck.yaml", kOneDue);
  const std::filesystem::path state = dir.path() / "state";
  Terminal t({{"DB", deck},
              {"USER", "ana"},
              {"W", "1"},
              {"XDG_STATE_HOME", state.string()}},
             Terminal::ErrorToo{});
  ASSERT_TRUE(t.waitFor("> [t]\n\t")) << t.screen();
  t.type("a");
  ASSERT_TRUE(t.waitFor("[Yns]\n\t")) << t.screen();
  // A second name for the deck: the write-back leaves it alone.
  std::filesystem::create_hard_link(deck, dir.path() / "other.yaml");
  t.type("y");
  EXPECT_EQ(t.exitStatus(), 2) << t.screen();
  std::set<std::string> logs = entries(state / "recall");
  ASSERT_EQ(logs.size(), 1u);
  const std::string file = (state / "recall" / *logs.begin()).string();
  EXPECT_TRUE(t.screen().ends_with(
      ", so it is left as it is\nrecall: this run's answers are in the log (" +
      file + ")\n"))
      << t.screen();
  EXPECT_NE(slurp(file).value_or("").find("a: a\n"), std::string::npos);
  EXPECT_EQ(slurp(deck), kOneDue);
}

}  // namespace

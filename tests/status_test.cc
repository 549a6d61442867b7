// recall --status and recall --due end to end: the built program on decks
// whose attempts are placed relative to the moment of the test, in a time
// zone chosen so that the local time is early in the morning (the wording of
// the next due time and the days of the forecast then come out the same at
// any hour the tests run).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "duration/duration.h"
#include "testutil.h"
#include "yamldb/db.h"

namespace {

// A fixed time zone whose local time is now between 06:00 and 07:00, and
// its offset from UTC in seconds.
struct MorningZone {
  std::string tz;
  std::int64_t offset;
};

MorningZone morning(std::int64_t now) {
  std::int64_t hour = now / kHour % 24;
  std::int64_t o = ((6 - hour) % 24 + 24) % 24;  // local = UTC + o hours
  if (o > 12) o -= 24;
  // POSIX zones count west of UTC as positive.
  std::string tz =
      std::string("TST") + (o > 0 ? "-" : "+") + std::to_string(o > 0 ? o : -o);
  return {tz, o * 3600};
}

// The local time (in zone z) of t, and back.
std::tm localIn(const MorningZone& z, std::int64_t t) {
  std::time_t secs = static_cast<std::time_t>(t / kSecond + z.offset);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

// The moment of local midnight `days` after the local day of t, plus `at`.
std::int64_t localDay(const MorningZone& z, std::int64_t t, int days,
                      std::int64_t at = 0) {
  std::int64_t local = t / kSecond + z.offset;
  std::int64_t midnight = local - local % 86400;
  return (midnight + days * 86400LL - z.offset) * kSecond + at;
}

std::string strf(const char* fmt, const std::tm& tm) {
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, fmt, &tm));
}

// One question of a deck: tagged geo (ana's tag) unless said otherwise, and
// ana's attempts on it, each a time and whether it passed.
struct Card {
  std::string id;
  std::vector<std::pair<std::int64_t, bool>> attempts;
  std::string tag = "geo";
};

// A deck of the given questions for ana (assigned the tag geo) with the
// cadence steps given; users is the text of further users, indented by two.
std::string deck(const std::vector<Card>& cards, const std::string& cadence,
                 const std::string& users = "") {
  std::string questions, answers, history;
  int n = 0;
  for (const Card& c : cards) {
    questions += "    " + c.id + ":\n      q: Question " + c.id +
                 "\n      clues: []\n      tags:\n      - " + c.tag + "\n";
    if (c.attempts.empty()) continue;
    history += "      " + c.id + ":\n";
    for (auto [ts, pass] : c.attempts) {
      std::string a = "a" + std::to_string(++n);
      answers += "    " + a + ":\n      q: " + c.id + "\n      a: reply " + a +
                 "\n      ts: " + std::to_string(ts) + "\n      author: ana\n";
      history += "      - a: " + a + "\n        ts: " + std::to_string(ts) +
                 "\n        pass: " + (pass ? "true" : "false") + "\n";
    }
  }
  return "knowledge:\n  questions:\n" + questions +
         "  answers:" + (answers.empty() ? " {}\n" : "\n" + answers) +
         "users:\n  ana:\n    tags:\n      assignments:\n      - geo\n" +
         "    history:" + (history.empty() ? " {}\n" : "\n" + history) + users +
         "cadence:\n" + cadence;
}

const char* const kCadence = "- 1h\n- 1d\n- 1w\n- 30d\n";

// A deck with something in every figure, seen from now:
//   n1, n2  never tried: due now
//   f1      failed 2 h ago: back to the first step (1 h), due now
//   s1      passed 22 h ago: second step (1 d), due in 2 h
//   w1      passed 40 and 4 days ago: third step (1 w), due in 3 days
//   l1      passed three times: fourth step (30 d) from 10 days ago
//   p1, p2  progress 4: past the end of the cadence
//   m1      tagged math, not ana's: not a candidate
// Attempts of the last 30 days: f1, s1, w1's latest, l1's latest and p2's
// failure a day ago: 5, of which 3 passed.
std::vector<Card> everyFigure(std::int64_t now) {
  return {
      {"n1", {}},
      {"n2", {}},
      {"f1", {{now - 2 * kHour, false}}},
      {"s1", {{now - 22 * kHour + 30 * kSecond, true}}},
      {"w1", {{now - 40 * kDay, true}, {now - 4 * kDay, true}}},
      {"l1",
       {{now - 50 * kDay, true},
        {now - 45 * kDay, true},
        {now - 10 * kDay, true}}},
      {"p1",
       {{now - 100 * kDay, true},
        {now - 99 * kDay, true},
        {now - 98 * kDay, true},
        {now - 97 * kDay, true}}},
      {"p2",
       {{now - 100 * kDay, true},
        {now - 99 * kDay, true},
        {now - 98 * kDay, true},
        {now - 97 * kDay, true},
        {now - 96 * kDay, true},
        {now - kDay, false}}},
      {"m1", {}, "math"},
  };
}

// recall with args as ana on the deck text, in zone z, with env added.
RunResult recallOn(const TempDir& dir, const std::string& deckText,
                   const MorningZone& z, std::vector<std::string> args,
                   std::map<std::string, std::string> env = {},
                   const std::string& input = "") {
  env.emplace("DB", dir.write("cards.yaml", deckText));
  env.emplace("USER", "ana");
  env.emplace("TZ", z.tz);
  return runRecall(env, input, args);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, nl;
       (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The forecast's rows as drawn: counts by day, each bar given whole.
std::string chartRows(const MorningZone& z, std::int64_t now,
                      const std::vector<std::string>& bars) {
  std::string rows;
  for (int i = 0; i < 14; ++i) {
    std::string label = i == 0 ? "today"
                        : i == 1
                            ? "tomorrow"
                            : strf("%a %d %b", localIn(z, localDay(z, now, i)));
    label.resize(10, ' ');
    rows += "    " + label + " " + bars[i] + "\n";
  }
  return rows;
}

TEST(StatusTest, GivesEveryFigure) {
  TempDir dir;
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  RunResult r = recallOn(dir, deck(everyFigure(now), kCadence), z, {"--status"},
                         {{"LANG", "C"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> bars(14, "0");
  bars[0] = repeat("#", 62) + " 4";  // the three due now and s1
  bars[3] = repeat("#", 16) + " 1";  // w1
  std::string path = (dir.path() / "cards.yaml").string();
  EXPECT_EQ(r.out, "ana in " + path +
                       ": 8 questions\n"
                       "  due now             3, 2 never tried\n"
                       "  due within a day    1\n"
                       "  due in 1 to 7 days  1\n"
                       "  due later           1\n"
                       "  past the cadence    2, no longer asked\n"
                       "  next due            in 2 h\n"
                       "  last 30 days        5 attempts, 3 passed (60%)\n"
                       "  next 14 days\n" +
                       chartRows(z, now, bars));
}

TEST(StatusTest, SaysWhenTheNextQuestionComesDueInWords) {
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  struct Case {
    const char* name;
    std::int64_t due;
    std::string words;
  };
  std::int64_t tomorrow = localDay(z, now, 1, 9 * kHour + 5 * kMinute);
  std::int64_t later = localDay(z, now, 3, 10 * kHour);
  const Case cases[] = {
      {"seconds", now + 20 * kSecond, "in less than a minute"},
      {"minutes", now + 25 * kMinute + 30 * kSecond, "in 25 min"},
      {"hours", now + 3 * kHour + 20 * kMinute + 30 * kSecond, "in 3 h 20 min"},
      {"whole hours", now + 2 * kHour + 30 * kSecond, "in 2 h"},
      {"tomorrow", tomorrow, "tomorrow at 09:05"},
      {"a date", later, strf("on %a %d %b %Y at 10:00", localIn(z, later))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // One pass puts the question on the second step, 100 days after it.
    RunResult r = recallOn(
        dir, deck({{"q1", {{c.due - 100 * kDay, true}}}}, "- 1h\n- 100d\n"), z,
        {"--status"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GT(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[6], "  next due            " + c.words);
  }
}

TEST(StatusTest, SaysNothingComesAfterThoseDueNowOnlyWhenSomeAreDue) {
  // Never tried questions are due now and have no later due time; the words
  // must not read as if nothing were due.
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  TempDir dir;
  RunResult r =
      recallOn(dir, deck({{"q1", {}}, {"q2", {}}}, kCadence), z, {"--status"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GT(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[1], "  due now             2, 2 never tried");
  EXPECT_EQ(lines[6], "  next due            nothing after those due now");
}

TEST(StatusTest, DrawsTheForecastToTheWidthInBlocksOrAscii) {
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  std::vector<Card> cards = everyFigure(now);
  struct Case {
    std::map<std::string, std::string> env;
    std::string today, fourthDay;
  };
  // At 80 columns a bar has 62 cells, at 40 columns 22; blocks come in
  // eighths of a cell, so w1's quarter of the longest bar ends in a half.
  const Case cases[] = {
      {{{"LANG", "C.UTF-8"}}, repeat("█", 62), repeat("█", 15) + "▌"},
      {{{"LANG", "en_GB.utf8"}, {"COLUMNS", "40"}},
       repeat("█", 22),
       repeat("█", 5) + "▌"},
      {{{"LANG", "C"}, {"COLUMNS", "80"}}, repeat("#", 62), repeat("#", 16)},
      {{{"COLUMNS", "40"}}, repeat("#", 22), repeat("#", 6)},
      // The first of LC_ALL, LC_CTYPE and LANG that is set decides.
      {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}},
       repeat("#", 62),
       repeat("#", 16)},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}},
       repeat("█", 62),
       repeat("█", 15) + "▌"},
      // A width that is no number is no width.
      {{{"COLUMNS", "wide"}}, repeat("#", 62), repeat("#", 16)},
      // A width no screen has is the widest one drawn, 1000 columns.
      {{{"COLUMNS", "2147483647"}}, repeat("#", 982), repeat("#", 246)},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    TempDir dir;
    RunResult r = recallOn(dir, deck(cards, kCadence), z, {"--status"}, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> bars(14, "0");
    bars[0] = c.today + " 4";
    bars[3] = c.fourthDay + " 1";
    std::string chart = chartRows(z, now, bars);
    ASSERT_TRUE(r.out.ends_with("  next 14 days\n" + chart)) << r.out;
  }
}

// A local day starts at its midnight: a question due at that very moment
// is counted on that day, not the one before.
TEST(StatusTest, CountsAQuestionDueAtMidnightOnTheDayItStarts) {
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  const std::int64_t due = localDay(z, now, 3);
  TempDir dir;
  // One pass puts the question on the second step, 100 days after it.
  RunResult r = recallOn(
      dir, deck({{"q1", {{due - 100 * kDay, true}}}}, "- 1h\n- 100d\n"), z,
      {"--status"}, {{"LANG", "C"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> bars(14, "0");
  bars[3] = repeat("#", 62) + " 1";
  EXPECT_TRUE(r.out.ends_with("  next 14 days\n" + chartRows(z, now, bars)))
      << r.out;
}

// The share of attempts passed is rounded to the nearest percent.
TEST(StatusTest, RoundsTheShareOfAttemptsPassed) {
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  struct Case {
    std::vector<bool> passes;  // a day apart, the latest a day ago
    const char* line;
  };
  const Case cases[] = {
      {{true, false, true}, "3 attempts, 2 passed (67%)"},
      {{true, false, false}, "3 attempts, 1 passed (33%)"},
      {{true, true, false, false, true, true}, "6 attempts, 4 passed (67%)"},
      {{false}, "1 attempt, 0 passed (0%)"},
      {{true, true}, "2 attempts, 2 passed (100%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Card q{"q1", {}};
    for (std::size_t i = 0; i < c.passes.size(); ++i)
      q.attempts.push_back(
          {now - static_cast<std::int64_t>(c.passes.size() - i) * kDay,
           c.passes[i]});
    TempDir dir;
    RunResult r = recallOn(dir, deck({q}, kCadence), z, {"--status"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find("\n  last 30 days        " + std::string(c.line) + "\n"),
        std::string::npos)
        << r.out;
  }
}

// The output of recall run on a pseudo-terminal of the given width.
std::string onTerminal(const std::map<std::string, std::string>& env,
                       unsigned short columns) {
  ChildArgs child(env, {recallPath(), "--status"});
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    execve(child.argv()[0], child.argv(), child.envp());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;  // a run that gets here has hung
    ssize_t k = read(master, buf, sizeof buf);
    if (k <= 0) break;  // EIO once the program has ended
    out.append(buf, static_cast<std::size_t>(k));
  }
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  return out;
}

TEST(StatusTest, DrawsToTheTerminalsWidthBeforeColumns) {
  TempDir dir;
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  std::map<std::string, std::string> env = {
      {"DB", dir.write("cards.yaml", deck(everyFigure(now), kCadence))},
      {"USER", "ana"},
      {"TZ", z.tz},
      {"LANG", "C"},
      {"COLUMNS", "200"}};
  // 50 columns leave 32 cells for the longest bar.
  std::string out = onTerminal(env, 50);
  EXPECT_NE(out.find("    today      " + repeat("#", 32) + " 4\r\n"),
            std::string::npos)
      << out;
}

TEST(StatusTest, NamesTheUsersWhenUserIsNoneOfThemAndReportsEach) {
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  // ben has no tags and no history; cy has history on a question removed
  // from the deck (still a candidate).
  const std::string others =
      "  ben:\n    tags:\n      assignments: []\n    history: {}\n"
      "  cy:\n    tags:\n      assignments: []\n    history:\n      gone:\n"
      "      - a: x\n        ts: 1\n        pass: true\n";
  const std::string text = deck({{"q1", {}}}, kCadence, others);
  struct Case {
    const char* user;  // nullptr: USER unset
    std::string first;
  };
  const Case cases[] = {
      {"zed",
       "USER zed is not a user of PATH, so a review asks nothing; its "
       "users are ana, ben and cy."},
      {"",
       "USER is not set, so a review asks nothing; its users are ana, "
       "ben and cy."},
      {nullptr,
       "USER is not set, so a review asks nothing; its users are "
       "ana, ben and cy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user ? c.user : "(unset)");
    TempDir dir;
    std::string path = dir.write("cards.yaml", text);
    std::map<std::string, std::string> env = {{"DB", path}, {"TZ", z.tz}};
    if (c.user) env["USER"] = c.user;
    RunResult r = runRecall(env, "", {"--status"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GT(lines.size(), 2u) << r.out;
    std::string first = replaceAll(c.first, "PATH", path);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "ana in " + path + ": 1 question");
    EXPECT_NE(
        r.out.find("\n\nben in " + path +
                   ": 0 questions\n  no question carries one of this "
                   "user's tags, and the user has answered none\n\n"
                   "cy in " +
                   path +
                   ": 1 question\n  due now             1, 0 never tried\n"),
        std::string::npos)
        << r.out;
    // A review as that user asks nothing, and --due says so.
    RunResult due = runRecall(env, "", {"--due"});
    EXPECT_EQ(due.status, 0);
    EXPECT_EQ(due.out, "0\n");
  }
}

TEST(StatusTest, SaysSoWhenTheDeckHasNoUsers) {
  TempDir dir;
  std::string path = dir.write(
      "cards.yaml",
      "knowledge:\n  questions:\n    q1:\n      q: Why?\n      clues: []\n"
      "      tags: []\n  answers: {}\nusers: {}\ncadence:\n- 1d\n");
  RunResult r = runRecall({{"DB", path}, {"USER", "ana"}}, "", {"--status"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, path +
                       " has no users yet, so a review asks nothing: give a "
                       "user tags to review under users: (see recall(1))\n");
  EXPECT_EQ(r.err, "");
}

TEST(StatusTest, TellsOfAnEmptyCadence) {
  TempDir dir;
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  RunResult r = recallOn(dir, deck({{"q1", {}}}, "  []\n"), z, {"--status"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GT(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[1], "  due now             0");
  EXPECT_EQ(lines[5], "  past the cadence    1, no longer asked");
  EXPECT_EQ(lines[6],
            "  (the cadence has no steps, so no question is ever due)");
  EXPECT_EQ(lines[7], "  next due            nothing more to come");
}

TEST(StatusTest, CountsAgreeWithWhatTheReviewThenAsks) {
  TempDir dir;
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  const std::string text = deck(everyFigure(now), kCadence);
  RunResult due = recallOn(dir, text, z, {"--due"});
  ASSERT_EQ(due.status, 0) << due.err;
  EXPECT_EQ(due.out, "3\n");
  EXPECT_EQ(due.err, "");
  RunResult status = recallOn(dir, text, z, {"--status"});
  EXPECT_NE(status.out.find("\n  due now             3, 2 never tried\n"),
            std::string::npos)
      << status.out;

  // The review asks exactly those; every answer passes and is written back.
  RunResult review =
      recallOn(dir, text, z, {}, {{"W", "1"}}, repeat("answer\ny\n", 10));
  ASSERT_EQ(review.status, 0) << review.err;
  std::size_t asked = 0;
  for (const std::string& line : linesOf(review.out))
    if (line.starts_with("> Q: ")) ++asked;
  EXPECT_EQ(asked, 3u) << review.out;

  // Afterwards the written deck has nothing due.
  std::map<std::string, std::string> env = {
      {"DB", (dir.path() / "cards.yaml").string()},
      {"USER", "ana"},
      {"TZ", z.tz}};
  RunResult after = runRecall(env, "", {"--due"});
  EXPECT_EQ(after.out, "0\n");
  RunResult again = runRecall(env, "");
  EXPECT_EQ(again.out, "");
}

TEST(StatusTest, ChangesNothingAndDumpsNothing) {
  std::int64_t now = nowNanos();
  MorningZone z = morning(now);
  const std::string text = deck(everyFigure(now), kCadence);
  // A key the write-back would drop does not stand in the way of reading.
  const std::string extraKey = text + "colour: red\n";
  for (const std::string& t : {text, extraKey})
    for (const char* option : {"--status", "--due"}) {
      SCOPED_TRACE(option + (t == text ? "" : std::string(" extra key")));
      TempDir dir;
      RunResult r = recallOn(dir, t, z, {option}, {{"W", "1"}});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(
          r.out.starts_with(option == std::string("--due") ? "3\n" : "ana in "))
          << r.out;
      EXPECT_EQ(slurp((dir.path() / "cards.yaml").string()), t);
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "cards.yaml.bak"));
    }
}

TEST(StatusTest, OpeningFailuresEndWithStatusTwo) {
  TempDir dir;
  std::string missing = (dir.path() / "none.yaml").string();
  std::string bad = dir.write("bad.yaml", "cadence:\n- soon\n");
  for (const char* option : {"--status", "--due"}) {
    SCOPED_TRACE(option);
    RunResult r = runRecall({{"DB", missing}}, "", {option});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "recall: open " + missing + ": no such file or directory\n");
    RunResult b = runRecall({{"DB", bad}}, "", {option});
    EXPECT_EQ(b.status, 2);
    EXPECT_EQ(b.out, "");
    EXPECT_TRUE(b.err.starts_with("recall: ")) << b.err;
  }
}

}  // namespace

// The dialogue in a real pseudo-terminal, as a person sees it: each prompt
// must be on the screen before the program waits for the line that answers
// it. Nothing is typed until the prompt has arrived, so a prompt that stays
// in a buffer while the program reads shows up here as a prompt that never
// came (after a generous wait, so that the test fails instead of hanging).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pty_run.h"
#include "testutil.h"
#include "yamldb/db.h"

namespace {

// ana has answered math1 once before (11, passed, long ago), so it is due
// again and shows her previous response; es1 was never asked and has two
// clues; poem1 carries no tag of hers.
constexpr const char* deck = R"(knowledge:
  questions:
    es1:
      q: 'Translate: good morning'
      clues:
      - Spanish
      - starts with B
      tags:
      - spanish
      - greetings
    math1:
      q: Name a prime number greater than 7.
      tags:
      - math
    poem1:
      q: Roses are red
      tags:
      - poems
  answers:
    6f1c2a9e-3b7d-4e21-9a55-0c8d7e4b2f10:
      q: math1
      a: "11"
      ts: 1680700000000000000
      author: ana
users:
  ana:
    tags:
      assignments:
      - spanish
      - math
    history:
      math1:
      - a: 6f1c2a9e-3b7d-4e21-9a55-0c8d7e4b2f10
        ts: 1680700000000000000
        pass: true
cadence:
- 1d
- 1w
- 2w3d
)";

// The store at path, opened as the program opens it.
Result<std::unique_ptr<DB>> openStore(const std::string& path) {
  return NewDB(path, false);
}

}  // namespace

TEST(TerminalTest, EveryPromptIsShownBeforeTheProgramReads) {
  TempDir dir;
  std::string store = dir.write("deck.yaml", deck);
  std::string log = (dir.path() / "review.log").string();
  Terminal t({{"DB", store}, {"USER", "ana"}, {"W", "1"}}, log);

  // The walk's order differs from run to run: answer whichever comes first.
  for (int asked = 0; asked < 2; ++asked) {
    ASSERT_TRUE(t.waitFor("> Q: ")) << t.screen();
    std::optional<std::string> q = t.line();
    ASSERT_TRUE(q) << t.screen();
    SCOPED_TRACE(*q);
    if (*q == "Translate: good morning") {
      ASSERT_TRUE(t.waitFor("> [spanish greetings]\n> /clue for a clue\n\t"))
          << t.screen();
      t.type("/clue");
      ASSERT_TRUE(t.waitFor("/clue\n> Spanish | /clue for another clue\n\t"))
          << t.screen();
      t.type("buenos días");
      ASSERT_TRUE(t.waitFor("buenos días\n> Did you pass this time? [Yns]\n\t"))
          << t.screen();
      t.type("y");
    } else if (*q == "Name a prime number greater than 7.") {
      ASSERT_TRUE(t.waitFor("> [math]\n\t")) << t.screen();
      t.type("13");
      ASSERT_TRUE(
          t.waitFor("13\n> Last time, you responded:\n\t11\n"
                    "> Did you pass this time? [Yns]\n\t"))
          << t.screen();
      t.type("n");
    } else {
      FAIL() << "asked a question that is not due:\n" << t.screen();
    }
    // The echo of the reply, then the empty line that ends the question.
    ASSERT_TRUE(t.waitFor("\n\n")) << t.screen();
  }
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  EXPECT_EQ(t.screen().find("Roses"), std::string::npos) << t.screen();

  EXPECT_EQ(slurp(store + ".bak"), std::string(deck));
  Result<std::unique_ptr<DB>> db = openStore(store);
  ASSERT_TRUE(db) << db.error().text;
  struct Case {
    const char* q;
    const char* response;
    std::vector<bool> passes;  // the history, oldest first
  };
  const Case cases[] = {
      {"es1", "buenos días", {true}},
      {"math1", "13", {true, false}},
  };
  std::map<IDQ, std::vector<History>> history = (*db)->HistoryOf("ana");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    auto [id, answer] = (*db)->LastAnswer("ana", c.q);
    EXPECT_EQ(answer.A, c.response);
    std::vector<bool> passes;
    for (const History& h : history[c.q]) passes.push_back(h.Pass);
    EXPECT_EQ(passes, c.passes);
    ASSERT_FALSE(history[c.q].empty());
    EXPECT_EQ(history[c.q].back().A, id);
  }

  // The log holds the whole store once, beside the terminal rather than on it.
  std::optional<std::string> logged = slurp(log);
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find("buenos días"), std::string::npos) << *logged;
  EXPECT_EQ(t.screen().find("knowledge:"), std::string::npos) << t.screen();
}

namespace {

// The deck of n questions q0, q1, ..., all due for ana, never answered.
std::string dueDeck(int n) {
  std::string d = "knowledge:\n  questions:\n";
  for (int i = 0; i < n; ++i)
    d += "    q" + std::to_string(i) + ": {q: Question " + std::to_string(i) +
         ", tags: [t]}\n";
  return d +
         "  answers: {}\nusers:\n  ana: {tags: {assignments: [t]}}\n"
         "cadence: [1d]\n";
}

}  // namespace

// The keys a person mends a line with, as a terminal sends them, whatever
// the terminal type: the deck holds the line as mended, and no byte of an
// escape sequence.
TEST(TerminalTest, EditsTheLineWithTheKeysOfATerminal) {
  const std::string left = "\x1B[D", right = "\x1B[C", up = "\x1B[A",
                    down = "\x1B[B";
  struct Case {
    const char* name;
    std::string keys;  // typed for the answer, Enter included
    std::string answer;
    const char* verdict = "y";  // typed, then Enter
  };
  const Case cases[] = {
      {"two Left arrows and a letter", "13" + left + left + "1\r", "113"},
      {"Backspace, and Ctrl-U clearing what is before the cursor",
       "abc\x15xy\x7Fz\r", "xz"},
      {"Ctrl-W taking the word before the cursor", "one two\x17three\r",
       "one three"},
      {"Home and End, in the forms terminals send",
       "c\x1B[Hb\x1B[1~a\x1BOHx\x1B[Fd\x1B[4~e\x1BOFf\r", "xabcdef"},
      {"Delete and Right",
       "abcd" + left + left + left + "\x1B[3~" + right + "\x04\r", "ac"},
      {"keys that edit nothing leave no trace",
       "x\x1B[15~\x1B[5~\x1B[2~\x1BOP\x1B[1;5Dy\x1B[1;5C z\r", "yx z"},
      {"Alt-b and Alt-d by words; Alt with another key is that key",
       "one two three\x1B"
       "b\x1B"
       "b\x1B"
       "d\x1Bx\r",
       "one x three"},
      {"Up and Down over the lines typed before",
       "\t " + up + up + up + down + "\r", "one x three"},
      {"no control character goes in: Ctrl-V and what it quotes, Tab, "
       "Ctrl-O, a C1 control; every other character whole",
       "a\x16\x07"
       "b\tc\x0F\x16\x1B[2J€\xC2\x85é\x16\x0B\r",
       "abc€é"},
      // The verdict's empty reply (a pass) is no line to recall.
      {"Ctrl-D at the end of a line deletes nothing", "abc\x04\r", "abc", ""},
      {"Up after an empty reply recalls the last line typed", up + "\r", "abc",
       ""},
      {"a recalled line, edited, is sent without a line feed", up + "d\r",
       "abcd"},
  };
  for (const char* term : {"", "xterm"}) {
    SCOPED_TRACE(std::string("TERM=") + term);
    TempDir dir;
    const int n = static_cast<int>(std::size(cases));
    std::string store = dir.write("deck.yaml", dueDeck(n + 1));
    std::map<std::string, std::string> env = {
        {"DB", store}, {"USER", "ana"}, {"W", "1"}};
    if (*term) env["TERM"] = term;
    Terminal t(env, (dir.path() / "review.log").string());
    std::vector<std::string> asked;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(t.waitFor("> Q: Question ")) << t.screen();
      std::optional<std::string> q = t.line();
      ASSERT_TRUE(q) << t.screen();
      asked.push_back("q" + *q);
      ASSERT_TRUE(t.waitFor("> [t]\n\t")) << t.screen();
      t.press(c.keys);
      ASSERT_TRUE(t.waitFor("> Did you pass this time? [Yns]\n\t"))
          << t.screen();
      t.type(c.verdict);
      ASSERT_TRUE(t.waitFor("\n\n")) << t.screen();
    }
    // Ctrl-D on an empty line ends the input: the last question is not
    // recorded, and the run ends as usual.
    ASSERT_TRUE(t.waitFor("> [t]\n\t")) << t.screen();
    t.press("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();

    Result<std::unique_ptr<DB>> db = openStore(store);
    ASSERT_TRUE(db) << db.error().text;
    for (std::size_t i = 0; i < asked.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ((*db)->LastAnswer("ana", asked[i]).second.A, cases[i].answer);
    }
    EXPECT_EQ((*db)->HistoryOf("ana").size(), static_cast<std::size_t>(n + 1));
    std::size_t answered = 0;
    for (const auto& [q, history] : (*db)->HistoryOf("ana"))
      answered += history.size();
    EXPECT_EQ(answered, static_cast<std::size_t>(n));
  }
}

// Inside Emacs (TERM=emacs) the editor edits the line itself and sends it
// whole: recall reads it as it comes, dropping escape sequences and control
// characters as the line editor does.
TEST(TerminalTest, ReadsTheLineAsItComesWhereTheTerminalEditsIt) {
  TempDir dir;
  std::string store = dir.write("deck.yaml", dueDeck(1));
  Terminal t({{"DB", store}, {"USER", "ana"}, {"W", "1"}, {"TERM", "emacs"}},
             (dir.path() / "review.log").string());
  ASSERT_TRUE(t.waitFor("> [t]\n\t")) << t.screen();
  t.type(
      "ab\x1B[Dc\t\x01€\xC2\x9B"
      "d\x1BOPe");
  ASSERT_TRUE(t.waitFor("> Did you pass this time? [Yns]\n\t")) << t.screen();
  t.type("y");
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  Result<std::unique_ptr<DB>> db = openStore(store);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ((*db)->LastAnswer("ana", "q0").second.A, "abc€de");
}

// Ctrl-Z and fg in the middle of a line: editing goes on where it was.
TEST(TerminalTest, EditsOnAfterAStop) {
  TempDir dir;
  std::string store = dir.write("deck.yaml", dueDeck(1));
  Terminal t({{"DB", store}, {"USER", "ana"}, {"W", "1"}},
             (dir.path() / "review.log").string());
  ASSERT_TRUE(t.waitFor("> [t]\n\t")) << t.screen();
  t.press("13");
  ASSERT_TRUE(t.waitFor("13")) << t.screen();
  t.stopAndContinue();
  // Redrawn once the editor has its terminal back.
  ASSERT_TRUE(t.waitFor("13")) << t.screen();
  t.press("\x1B[D\x1B[D1\r");
  ASSERT_TRUE(t.waitFor("> Did you pass this time? [Yns]\n\t")) << t.screen();
  t.type("y");
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  Result<std::unique_ptr<DB>> db = openStore(store);
  ASSERT_TRUE(db) << db.error().text;
  EXPECT_EQ((*db)->LastAnswer("ana", "q0").second.A, "113");
}

namespace {

// Every text of the deck holds a sequence a terminal acts on: OSC 0 (the
// window title), OSC 52 (the clipboard), CSI 2J (clear the screen), C1 CSI
// (U+009B), and in the earlier answer a lone byte 0x9B, the CSI of an 8-bit
// terminal. The user's name holds one too, and a tag holds every C1
// control, U+0080 to U+009F (ALL_C1 below).
constexpr const char* hostileFixture = R"(knowledge:
  questions:
    evil:
      q: "Title\e]0;owned\a?\nSecond line\e[2J"
      clues:
      - "clip\e]52;c;aGVsbG8=\a"
      tags:
      - "tag\e[2J"
      - "c1\u009B31m"
      - "ALL_C1"
  answers:
    a1:
      q: evil
      a: !!binary b2xkmzMxbcKbMko=
      ts: 1680700000000000000
      author: "an\e]0;x\aa"
users:
  "an\e]0;x\aa":
    tags:
      assignments: ["tag\e[2J"]
    history:
      evil:
      - a: a1
        ts: 1680700000000000000
        pass: true
cadence: [1d, 1w]
)";

// Every C1 control: as escapes in a YAML text, as its bytes, and as the
// dialogue shows it at a terminal.
struct AllC1 {
  std::string yaml, bytes, shown;
  AllC1() {
    static const char hex[] = "0123456789ABCDEF";
    for (int c = 0x80; c <= 0x9F; ++c) {
      const std::string h = {hex[c >> 4], hex[c & 15]};
      yaml += "\\x" + h;
      bytes += {'\xC2', static_cast<char>(c)};
      shown += "\\u00" + h;
    }
  }
};
const AllC1 allC1;

const std::string hostileDeck =
    replaceAll(hostileFixture, "ALL_C1", allC1.yaml);

const std::string hostileUser =
    "an\x1B]0;x\x07"
    "a";

// What a terminal could act on: ESC, BEL, a lone byte 0x9B, and any C1
// control.
bool holdsControls(const std::string& screen) {
  if (screen.find_first_of("\x1B\x07\x9B") != std::string::npos) return true;
  for (std::size_t at = 0; (at = screen.find('\xC2', at)) != screen.npos; ++at)
    if (at + 1 < screen.size() &&
        static_cast<unsigned char>(screen[at + 1]) <= 0x9F)
      return true;
  return false;
}

}  // namespace

TEST(TerminalTest, ShowsTheDecksControlCharactersEscaped) {
  TempDir dir;
  std::string store = dir.write("deck.yaml", hostileDeck);
  std::string log = (dir.path() / "review.log").string();
  // No TERM: the line editor then sends no escape sequence of its own.
  Terminal t({{"DB", store}, {"USER", hostileUser}}, log);
  ASSERT_TRUE(
      t.waitFor("> Q: Title\\x1B]0;owned\\x07?\nSecond line\\x1B[2J\n"
                "> [tag\\x1B[2J c1\\u009B31m " +
                allC1.shown + "]\n> /clue for a clue\n\t"))
      << t.screen();
  t.type("/clue");
  ASSERT_TRUE(t.waitFor("> clip\\x1B]52;c;aGVsbG8=\\x07\n\t")) << t.screen();
  t.type("new");
  ASSERT_TRUE(
      t.waitFor("> Last time, you responded:\n\told\\x9B31m\\u009B2J\n"
                "> Did you pass this time? [Yns]\n\t"))
      << t.screen();
  t.type("y");
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  EXPECT_FALSE(holdsControls(t.screen())) << t.screen();

  // Piped, the dialogue is byte for byte as the deck holds it.
  RunResult piped =
      runRecall({{"DB", store}, {"USER", hostileUser}}, "/clue\nnew\ny\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out,
            "> Q: Title\x1B]0;owned\x07?\nSecond line\x1B[2J\n"
            "> [tag\x1B[2J c1\xC2\x9B"
            "31m " +
                allC1.bytes +
                "]\n> /clue for a clue\n\t"
                "> clip\x1B]52;c;aGVsbG8=\x07\n\t"
                "> Last time, you responded:\n\told\x9B"
                "31m\xC2\x9B"
                "2J\n"
                "> Did you pass this time? [Yns]\n\t\n");
}

// --status at a terminal names the user and the deck escaped; piped, as
// they are.
TEST(TerminalTest, StatusShowsNamesAndPathsEscaped) {
  TempDir dir;
  std::string store = dir.write("deck\x1B]0;T\x07.yaml", hostileDeck);
  std::string shownStore = (dir.path() / "deck\\x1B]0;T\\x07.yaml").string();
  std::string log = (dir.path() / "status.log").string();
  for (const char* user : {"an\x1B]0;x\x07"
                           "a",
                           "nobody\x1B[2J"}) {
    Terminal t({{"DB", store}, {"USER", user}}, log, {"--status"});
    EXPECT_EQ(t.exitStatus(), 0) << t.screen();
    EXPECT_NE(
        t.screen().find("an\\x1B]0;x\\x07a in " + shownStore + ": 1 question"),
        std::string::npos)
        << t.screen();
    EXPECT_FALSE(holdsControls(t.screen())) << t.screen();
  }
  RunResult piped =
      runRecall({{"DB", store}, {"USER", hostileUser}}, "", {"--status"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out.starts_with(hostileUser + " in " + store + ": "))
      << piped.out;
}

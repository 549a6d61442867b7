// recall --check end to end: the built program lists each kind of finding
// at its line, and fails as the opening of a deck does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// A deck with nothing to report; each case below changes one thing in it.
const char kClean[] = R"(knowledge:
  questions:
    es1:
      q: Translate good morning
      clues: [Spanish]
      tags: [es]
  answers:
    a1: {q: es1, a: buenos dias, ts: 1680700000000000000, author: ana}
users:
  ana:
    tags:
      assignments: [es]
    history:
      es1:
      - {a: a1, ts: 1680700000000000000, pass: true}
cadence: [1d, 3d]
)";

// kClean with the text from on replaced by to.
std::string changed(const std::string& from, const std::string& to) {
  std::string s = kClean;
  std::string::size_type at = s.find(from);
  // ADD_FAILURE rather than an ASSERT, which cannot be used in a function that returns a value.
  // The failure is recorded and the unchanged deck returned. The cases are built before the loop
  // sets its trace, so the message has to name the text itself.
  if (at == std::string::npos)
    ADD_FAILURE() << "not in the deck: " << from;
  else
    s.replace(at, from.size(), to);
  return s;
}

TEST(CheckTest, ListsEachFindingAtItsLine) {
  struct Case {
    const char* name;
    std::string deck;
    std::vector<std::string> lines;  // after "PATH:"
  };
  const Case cases[] = {
      {"clean", kClean, {}},
      {"a misspelt key",
       changed("clues:", "clue:"),
       {"5: unknown key \"clue\" in a question, ignored with its value: did "
        "you mean \"clues\"?"}},
      {"a key no record has",
       changed("    tags:\n", "    comment: x\n    tags:\n"),
       {"11: unknown key \"comment\" in a user, ignored with its value: a "
        "user has only tags and history"}},
      {"a repeated key",
       changed("      tags: [es]\n", "      tags: [es]\n      q: Again\n"),
       {"4: key \"q\" given again in a question on line 7: this earlier value "
        "does not count",
        "7: key \"q\" given again in a question (first on line 4): only this "
        "later value counts; remove one of them"}},
      {"a repeated identifier",
       changed("  ana:\n", "  ana: {}\n  ana:\n"),
       {"10: identifier \"ana\" given again in users on line 11: this earlier "
        "entry does not count",
        "11: identifier \"ana\" given again in users (first on line 10): only "
        "this later entry counts; rename or remove one of them"}},
      {"an empty q",
       changed("q: Translate good morning", "q: ''"),
       {"3: question \"es1\" has no text: write it after \"q:\""}},
      {"an answer to a question not in the deck",
       changed("{q: es1,", "{q: es2,"),
       {"8: answer \"a1\" is to question \"es2\", which is not in the deck: "
        "correct its q, or remove the answer"}},
      {"a history entry naming no answer",
       changed("- {a: a1,", "- {a: a9,"),
       {"15: a history entry of user \"ana\" for question \"es1\" names answer "
        "\"a9\", which is not in answers: correct its a"}},
      {"history of a question not in the deck",
       changed("      es1:\n      - {a",
               "      es1:\n      - {a: a1}\n      es9:\n      - {a"),
       {"16: user \"ana\" has a history for question \"es9\", which is not in "
        "the deck: it is asked with no text; restore the question, or remove "
        "this history"}},
      {"an assignment no question carries",
       changed("assignments: [es]", "assignments: [es, spanish]"),
       {"12: user \"ana\" is assigned tag \"spanish\", which no question "
        "carries: correct the tag, or give it to a question"}},
      {"a misspelt assignment",
       changed("assignments: [es]", "assignments: [Es]"),
       {"12: user \"ana\" is assigned tag \"Es\", which no question "
        "carries: did you mean \"es\"?"}},
      {"an assignment two slips from a carried tag",
       replaceAll(changed("assignments: [es]", "assignments: [es, spenisg]"),
                  "tags: [es]", "tags: [es, spanish]"),
       {"12: user \"ana\" is assigned tag \"spenisg\", which no question "
        "carries: did you mean \"spanish\"?"}},
      {"a question no user is asked",
       changed("  answers:",
               "    de1: {q: Guten Morgen, tags: [de]}\n  answers:"),
       {"7: question \"de1\" is asked of no user: none of its tags is "
        "assigned to a user; assign one, or give it a tag a user is "
        "assigned"}},
      {"an empty cadence",
       changed("cadence: [1d, 3d]", "cadence: []"),
       {"16: the cadence is empty, so no question ever comes due: list the "
        "waits under cadence, as in [1d, 3d, 1w]"}},
      {"a text under a tag",
       changed("clues: [Spanish]", "clues: [!hint Spanish]"),
       {"5: \"!hint\" before this text is read as a YAML tag and left out of "
        "the text: put the whole text in quotes to keep it"}},
      {"a second document",
       std::string(kClean) + "---\nusers: {}\n",
       {"17: a second YAML document begins here, and only the first is "
        "read: remove the \"---\" that starts it, or keep this part in "
        "another file"}},
      {"more after the end marker",
       std::string(kClean) + "...\nusers: {}\n",
       {"18: a second YAML document begins here, and only the first is "
        "read: remove the \"---\" that starts it, or keep this part in "
        "another file"}},
      {"the deck's first key indented, the rest at the first column",
       " " + std::string(kClean),
       {"9: the deck's first key is indented (line 1), so this line, at the "
        "first column, begins a second YAML document, which is not read: "
        "remove the indentation of line 1",
        "1: there is no cadence, so no question ever comes due: list the "
        "waits under cadence, as in [1d, 3d, 1w]",
        "3: question \"es1\" is asked of no user: none of its tags is "
        "assigned to a user; assign one, or give it a tag a user is "
        "assigned"}},
      {"document markers around the deck alone",
       "--- # the deck\n" + std::string(kClean) + "...\n---\n# end\n",
       {}},
      {"merge conflicts left in the deck",
       changed("      q: Translate good morning\n",
               "<<<<<<< ours\n      q: Translate good morning\n=======\n"
               "      q: Translate hello\n>>>>>>> theirs\n") +
           "=======\n<<<<<<< ours\n- 1w\n||||||| base\n",
       {"4: unresolved merge conflict, to line 8: keep the lines of one side, "
        "ours above the ======= line or theirs below it, and delete the "
        "other side's lines and the marker lines (<<<<<<<, =======, >>>>>>>)",
        "21: a merge conflict's marker line outside any conflict: keep the "
        "side it belongs with, and delete the line",
        "22: unresolved merge conflict with no >>>>>>> line to end it: keep "
        "the lines of one side, ours above the ======= line or theirs below "
        "it, and delete the other side's lines and the marker lines "
        "(<<<<<<<, =======, >>>>>>>)"}},
      {"a key given twice before what comes earlier",
       std::string("knowledge:\n  questions:\n    fr1: {q: le chat, tags: "
                   "[fr]}\n    es1: {q: el gato}\n  answers: {}\nusers:\n"
                   "  ana:\n    tags: {assignments: [fr]}\ncadence: [1d]\n"
                   "cadence: [2d]\n"),
       {"9: key \"cadence\" given again in the top level on line 10: this "
        "earlier value does not count",
        "10: key \"cadence\" given again in the top level (first on line 9): "
        "only this later value counts; remove one of them",
        "4: question \"es1\" is asked of no user: it has no tags; give it a "
        "tag a user is assigned"}},
      {"users: misspelt, every question asked of no user",
       std::string("knowledge:\n  questions:\n    fr1: {q: le chat, tags: "
                   "[fr]}\n    fr2: {q: le chien, tags: [fr]}\n    fr3: {q: "
                   "la maison, tags: [fr]}\n    fr4: {q: le pain, tags: "
                   "[fr]}\n  answers: {}\nuser:\n  ana:\n    tags: "
                   "{assignments: [fr]}\ncadence: [1d]\n"),
       {"8: unknown key \"user\" in the top level, ignored with its value: "
        "did you mean \"users\"?",
        "8: 4 questions are asked of no user: fr1, fr2, fr3, ... (users: is "
        "misspelt \"user:\")"}},
      {"questions: misspelt, every answer and history astray",
       std::string("knowledge:\n  question:\n    q1: {q: one, tags: [t]}\n"
                   "  answers:\n    a1: {q: q1, a: x, ts: 1, author: ana}\n"
                   "    a2: {q: q2, a: x, ts: 2, author: ana}\n"
                   "    a3: {q: q3, a: x, ts: 3, author: ana}\nusers:\n"
                   "  ana:\n    tags: {assignments: [t]}\n    history:\n"
                   "      q1: [{a: a1, ts: 1, pass: true}]\n"
                   "      q2: [{a: a2, ts: 2, pass: true}]\n"
                   "      q3: [{a: a3, ts: 3, pass: true}]\ncadence: [1d]\n"),
       {"2: unknown key \"question\" in knowledge, ignored with its value: "
        "did you mean \"questions\"?",
        "2: 3 answers are to questions not in the deck: a1, a2, a3 "
        "(questions: is misspelt \"question:\")",
        "2: 3 histories are for questions not in the deck: q1, q2, q3 "
        "(questions: is misspelt \"question:\")",
        "10: user \"ana\" is assigned tag \"t\", which no question carries: "
        "correct the tag, or give it to a question"}},
      {"a text cut by \" #\"",
       changed("q: Translate good morning",
               "q: Translate (lesson #1) good morning"),
       {"4: the text \"Translate (lesson\" stops at \" #\", which YAML reads "
        "as the start of a comment, and what follows is left out of it: put "
        "the whole text in quotes, as in q: 'Translate (lesson #1) good "
        "morning'"}},
      {"a text cut by \" #\" after an open bracket",
       changed("clues: [Spanish]",
               "clues:\n      - Spanish (or Catalan # "
               "not Portuguese\n"),
       {"6: the text \"Spanish (or Catalan\" stops at \" #\", which YAML "
        "reads as the start of a comment, and what follows is left out of "
        "it: put the whole text in quotes, as in - 'Spanish (or Catalan # "
        "not Portuguese'"}},
      {"an ordinary comment after a text",
       changed("q: Translate good morning",
               "q: Translate good morning  # from lesson 1"),
       {}},
      {"a text led by an anchor no alias uses",
       changed("q: Translate good morning", "q: &T Translate good morning"),
       {"4: \"&T\" at the start of this text is read as a YAML anchor and "
        "left out of the text: put the whole text in quotes, as in '&T "
        "Translate good morning'"}},
      {"an anchor an alias uses",
       replaceAll(
           changed("q: Translate good morning", "q: &T Translate good morning"),
           "clues: [Spanish]", "clues: [*T]"),
       {}},
      {"a ts with a fraction",
       changed("ts: 1680700000000000000, author", "ts: 1.5, author"),
       {"8: ts \"1.5\" is not a whole number of nanoseconds: it is read cut "
        "to one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("deck.yaml", c.deck);
    RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "y\n",
                            {"--check"});
    std::string want;
    for (const std::string& line : c.lines) want += path + ":" + line + "\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.lines.empty() ? 0 : 1);
    EXPECT_EQ(slurp(path), c.deck);
    EXPECT_FALSE(slurp(path + ".bak"));
  }
}

// Texts YAML reads short are read so by every run: --check names them, a
// review keeps what was read.
TEST(CheckTest, ATextReadShortIsNoRefusalOfTheWriteBack) {
  TempDir dir;
  const std::string path = dir.write(
      "deck.yaml", replaceAll(changed("q: Translate good morning",
                                      "q: &T Translate (lesson #1) now"),
                              "cadence: [1d, 3d]", "cadence: [0s]"));
  RunResult r =
      runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "buenos\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(path).value_or("").find("q: Translate (lesson\n"),
            std::string::npos);
}

TEST(CheckTest, FailsAsTheOpeningDoes) {
  TempDir dir;
  std::string path = dir.write("deck.yaml", "users: {}\nknowledge: [\n");
  RunResult r = runRecall({{"DB", path}}, "", {"--check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match only at the very start, so this tests for the prefix.
  EXPECT_EQ(r.err.rfind("recall: ", 0), 0u) << r.err;
  // The YAML error is searched for and not compared whole, which leaves open what stands between
  // it and the prefix.
  EXPECT_NE(r.err.find("yaml: line 3: did not find expected node content"),
            std::string::npos)
      << r.err;
  // With no DB there is no deck to check, and this too ends with status 2 and not with an empty
  // list of findings.
  RunResult none = runRecall({}, "", {"--check"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
}

}  // namespace

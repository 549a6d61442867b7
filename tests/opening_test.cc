// End-to-end runs of the opening of a deck: failures and what they leave
// alone, the first document only, refusals before a write-back, and paths.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// A store that cannot be opened ends the run before any dialogue: status 2,
// the failure's text on standard error, nothing on standard output, the file
// untouched.
// Each level merges the one before nine times: 9^9 questions' worth of
// reading from ten lines.
std::string billionLaughs() {
  // l0 has the shape of a question, with a text and clues, and every alias in the levels above
  // leads down to it.
  std::string doc = "l0: &l0 {q: lol, clues: [lol, lol, lol]}\n";
  // With i = 1 this writes `l1: &l1 {<<: [*l0, ...]}` with nine aliases, and with i = 9 it writes
  // l9. Expanding l9 in full would reach l0 9^9 = 387420489 times, though the text itself stays
  // tiny.
  for (int i = 1; i <= 9; i++) {
    std::string prev = "*l" + std::to_string(i - 1);
    doc +=
        "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: [" + prev;
    // k starts at 1 because the first alias is already written above: one and eight more make
    // nine.
    for (int k = 1; k < 9; k++) doc += ", " + prev;
    doc += "]}\n";
  }
  // An anchor must stand before its aliases, so the levels come first and the deck proper last.
  // Making q1 an alias of l9 puts the whole chain where a question is read.
  return doc + "knowledge:\n  questions:\n    q1: *l9\n";
}

// Whole outputs are compared, not fragments, so a change of wording, line number or order in a
// message fails here. W is set and a reply is waiting on standard input, so a run that got past
// the opening would have the means to go on.
TEST(OpeningTest, FailsWithTheReasonAndWritesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> doc;  // nullopt: no file at all
    // Standard error after "recall: ", before the line feed; PATH stands for
    // the deck's path.
    const char* err;
  };
  // A wrong value of 11 or 12 bytes is quoted by its first seven, then escaped: `ab` and five
  // two-byte letters end after the first byte of the third letter, hence `\xC3...`. Three bad ts
  // values give three reader lines but one explanation, at the first of them. In the decks `\\e`
  // is YAML's own escape, which becomes a control character only on reading. The UTF-16 text needs
  // its length, 20, spelled out, since a string built from the bare literal would end at its first
  // NUL. The 100000 brackets are balanced, so depth alone is at fault.
  const Case cases[] = {
      {"missing file", std::nullopt, "open PATH: no such file or directory"},
      {"syntax error", "users: {}\ncadence: []\nknowledge: [\n",
       "PATH: yaml: line 4: did not find expected node content"},
      {"values of the wrong kind",
       "knowledge:\n  answers:\n    a1: {ts: soon}\nusers:\n  ana:\n    tags: "
       "[x]\n",
       "PATH: yaml: unmarshal errors:\n"
       "  line 3: cannot unmarshal !!str `soon` into int64\n"
       "  line 6: cannot unmarshal !!seq into tags\n"
       "PATH:3: ts must be a whole number of nanoseconds since 1970, without "
       "quotes, as in ts: 1680700000000000000\n"
       "PATH:6: a user's tags must be a mapping with the one key assignments, "
       "as in tags: {assignments: [spanish]}"},
      {"control characters and a cut character in values of the wrong kind",
       "knowledge:\n  answers:\n    a1: {ts: \"\\e[2J\\e[H\", author: x}\n"
       "    a2: {ts: \"line\\none\\tx!\"}\n    a3: {ts: "
       "\"ab\u00e9\u00e9\u00e9\u00e9\u00e9\"}\n",
       "PATH: yaml: unmarshal errors:\n"
       "  line 3: cannot unmarshal !!str `\\x1B[2J\\x1B[H` into int64\n"
       "  line 4: cannot unmarshal !!str `line\\non...` into int64\n"
       "  line 5: cannot unmarshal !!str `ab\xC3\xA9\xC3\xA9\\xC3...` into "
       "int64\n"
       "PATH:3: ts must be a whole number of nanoseconds since 1970, without "
       "quotes, as in ts: 1680700000000000000"},
      {"control characters in a value that cannot be decoded",
       "knowledge: {answers: {a1: {ts: !!int \"\\e[2J\"}}}\n",
       "PATH: yaml: cannot decode !!str `\\x1B[2J` as a !!int"},
      {"control characters in a cadence step", "cadence: [1d, \"1\\e[2J\"]\n",
       "PATH: cadence step \"1\\x1B[2J\": unknown unit \"\\x1B\" in "
       "\"1\\x1B\"\nPATH:1: cadence step \"1\\x1B[2J\" is refused: a step is a "
       "count and a unit w, d, h, m or s, as in 1d12h"},
      {"bad cadence step",
       "users: {ana: {tags: {assignments: [x]}}}\ncadence: [1d, 10]\n",
       "PATH: 10\nPATH:2: cadence step \"10\" is refused: a step is a count "
       "and a unit w, d, h, m or s, as in 1d12h"},
      {"aliases expanding without bound", billionLaughs(),
       "PATH: yaml: document contains excessive aliasing"},
      {"100000 levels of nesting",
       "users: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
       "PATH: yaml: line 1: exceeded max depth of 10000"},
      {"a file of NUL bytes", std::string(4096, '\0'),
       "PATH: yaml: control characters are not allowed\n"
       "PATH:1: this line holds a NUL byte: a deck is text, saved in the "
       "UTF-8 encoding"},
      {"UTF-16 without a byte-order mark",
       std::string("u\0s\0e\0r\0s\0:\0 \0{\0}\0\n\0", 20),
       "PATH: yaml: control characters are not allowed\n"
       "PATH:1: this line holds a NUL byte: a deck is text, saved in the "
       "UTF-8 encoding"},
      {"a byte that is not UTF-8", "users: {ana: caf\xE9}\n",
       "PATH: yaml: invalid trailing UTF-8 octet\n"
       "PATH:1: this line holds bytes that are not UTF-8: save the deck in "
       "the UTF-8 encoding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Built by hand rather than taken from dir.write, because the missing-file case writes nothing
    // yet still needs a path to name.
    std::string path = (dir.path() / "cards.yaml").string();
    if (c.doc) dir.write("cards.yaml", *c.doc);
    RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "y\n");
    // A message of several lines names the path more than once, so every PATH is replaced.
    std::string err = replaceAll(c.err, "PATH", path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "recall: " + err + "\n");
    EXPECT_EQ(r.out, "");
    // Both sides are optionals: for the missing file this expects nullopt, so the run must not
    // have created a deck either.
    EXPECT_EQ(slurp(path), c.doc);
    // A write-back keeps the previous deck under this name, so its absence shows that none took
    // place.
    EXPECT_FALSE(slurp(path + ".bak"));
  }
}

// The two runs differ only in DB being absent or an empty string, and the messages must tell these
// apart: "is not set" against "is empty", with the same advice after both.
TEST(OpeningTest, FailsOnAnUnsetStorePath) {
  // The message says what DB is for.
  RunResult r = runRecall({{"USER", "ana"}}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "recall: DB is not set: it names the deck to review, as in "
            "DB=deck.yaml recall\n");
  EXPECT_EQ(r.out, "");
  // An empty DB fails the same way.
  RunResult empty = runRecall({{"DB", ""}, {"USER", "ana"}}, "");
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err,
            "recall: DB is empty: it names the deck to review, as in "
            "DB=deck.yaml recall\n");
}

}  // namespace

// Only the first document is read: what follows its end, bytes the reader
// would refuse included, does not keep the store from opening.
TEST(OpeningTest, ReadsOnlyTheFirstDocument) {
  // The tails are a new document with a control byte, a byte that is not UTF-8 and an unclosed
  // bracket; an explicit end of document with stray bytes after it; and a start marker with a NUL
  // on its own line.
  for (const char* next : {"---\n\x01\xFF: [\n", "...\n\xFF\xFE", "--- \0"}) {
    SCOPED_TRACE(next);
    TempDir dir;
    // The length is strlen plus one, so the literal's terminating NUL goes into the deck too. The
    // third tail thus becomes `--- ` and a NUL byte, five bytes, and the other two also end in a
    // NUL.
    std::string path = dir.write(
        "cards.yaml",
        "knowledge:\n  questions:\n    q1: {q: Hi?, tags: [geo]}\n"
        "users: {ana: {tags: {assignments: [geo]}}}\ncadence: [1d]\n" +
            std::string(next, std::strlen(next) + 1));
    RunResult r = runRecall({{"DB", path}, {"USER", "ana"}}, "hello\ns\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The question is asked because its tag geo is among ana's assignments, and both stand before
    // the tail: the first document was read whole.
    EXPECT_EQ(r.out,
              "> Q: Hi?\n> [geo]\n\t> Did you pass this time? [Yns]\n\t\n");
  }
}

namespace {

// A deck with a misspelt key: its clues would be lost by a write-back.
const char kMisspelt[] =
    "knowledge:\n"
    "  questions:\n"
    "    es1:\n"
    "      q: Translate good morning\n"
    "      clue: [Spanish]\n"
    "      tags: [es]\n"
    "users:\n"
    "  ana: {tags: {assignments: [es]}}\n"
    "cadence: [1d]\n";

TEST(OpeningTest, RefusesToWriteBackWhatItWouldDrop) {
  struct Case {
    const char* name;
    std::string doc;
    std::vector<std::string> lines;  // of the message, after its first line
  };
  const Case cases[] = {
      {"a misspelt key",
       kMisspelt,
       {"PATH:5: unknown key \"clue\" in a question, ignored with its value: "
        "did you mean \"clues\"?"}},
      {"a capitalised key at the top",
       "Knowledge:\n  questions: {q1: {q: Hi}}\nusers: {}\n",
       {"PATH:1: unknown key \"Knowledge\" in the top level, ignored with its "
        "value: did you mean \"knowledge\"?"}},
      {"a question given twice",
       "knowledge:\n  questions:\n    q1: {q: One}\n    q1: {q: Two}\n",
       {"PATH:4: identifier \"q1\" given again in questions (first on line "
        "3): only this later entry counts; rename or remove one of them"}},
      {"a key given twice, deep down",
       "users:\n  ana:\n    history:\n      q1:\n      - a: x\n        ts: 1\n"
       "        ts: 2\n",
       {"PATH:7: key \"ts\" given again in a history entry (first on line 6): "
        "only this later value counts; remove one of them"}},
      {"a second document",
       "knowledge:\n  questions:\n    q1: {q: One}\n---\nknowledge:\n"
       "  questions:\n    q2: {q: Two}\n",
       {"PATH:4: a second YAML document begins here, and only the first is "
        "read: remove the \"---\" that starts it, or keep this part in "
        "another file"}},
      {"a text whose first word reads as a tag",
       "knowledge:\n  questions:\n    q1:\n      q: !Note the rest\n"
       "      clues: [ok, !!str kept, !x gone]\n",
       {"PATH:4: \"!Note\" before this text is read as a YAML tag and left "
        "out of the text: put the whole text in quotes to keep it",
        "PATH:5: \"!x\" before this text is read as a YAML tag and left out "
        "of the text: put the whole text in quotes to keep it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("deck.yaml", c.doc);
    // The input would answer a question and pass it, so a deck opened in spite of its faults would
    // show up as dialogue and a changed file.
    RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}},
                            "buenos dias\ny\n");
    std::string want = "recall: " + path +
                       ": not opened for writing back (W is set): the "
                       "write-back would drop what these lines hold:\n";
    // The loop copies each line because replace changes it in place. It swaps the first four
    // characters, so an expected line must begin with PATH: `PATH:5: unknown` becomes the real
    // path and `:5: unknown`.
    for (std::string line : c.lines) want += line.replace(0, 4, path) + "\n";
    want +=
        "Correct them, or run without W to review without writing the deck "
        "back.\n";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(path), c.doc);
    // The refusal must come before anything is created beside the deck, so a lock file or a
    // temporary file left here fails the test as well.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"deck.yaml"});
    EXPECT_FALSE(slurp(path + ".bak"));
  }
}

// The question holds 11 characters of two bytes each, so a position counted in characters falls 11
// short of the one in bytes. At the end of the deck that lands inside the last line, `cadence:
// [1d]` and its line feed being 14 bytes long.
TEST(OpeningTest, WritesBackAHandWrittenDeckOfTextsBeyondAscii) {
  // Positions past characters of several bytes must not put the end of the
  // document before its last lines, where "more" would then seem to begin.
  const std::string doc =
      "# mine\nknowledge:\n  questions:\n    es1: {q: \"\u00bfC\u00f3mo "
      "est\u00e1s? \u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\u00f1\", "
      "tags: [es]}\nusers: {ana: {tags: {assignments: [es]}}}\ncadence: "
      "[1d]\n";
  TempDir dir;
  std::string path = dir.write("deck.yaml", doc);
  RunResult r =
      runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "bien\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(path)->find("a: bien"), std::string::npos);
  // The .bak file must be the hand-written text byte for byte, its `# mine` comment included.
  EXPECT_EQ(slurp(path + ".bak"), doc);
  // The check runs on the .bak file because that one still holds the hand-written text; the deck
  // itself has been written anew by now.
  RunResult check = runRecall({{"DB", path + ".bak"}}, "", {"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "");
}

// A deck's path is named in messages with its control characters escaped,
// whichever message it is, so that a file name cannot drive the terminal.
TEST(OpeningTest, NamesAPathOfControlCharactersEscaped) {
  struct Case {
    const char* name;
    std::optional<std::string> doc;  // nullopt: no file at all
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string want;  // in standard output and error together; PATH the
                       // escaped path
  };
  // The cases reach the path through different messages: a failed open, the YAML reader, the
  // refusal under W, a finding of --check, and the --status and --due modes. kMisspelt serves
  // twice, as W or --check decides which message it brings.
  const Case cases[] = {
      {"missing file", std::nullopt, {}, {}, "recall: open PATH: no such file"},
      {"syntax error", "knowledge: [\n", {}, {}, "recall: PATH: yaml: line 2"},
      {"refused write-back",
       kMisspelt,
       {{"W", "1"}},
       {},
       "recall: PATH: not opened for writing back (W is set)"},
      {"finding of --check",
       kMisspelt,
       {},
       {"--check"},
       "PATH:5: unknown key \"clue\""},
      {"--status, missing file",
       std::nullopt,
       {},
       {"--status"},
       "recall: open PATH: no such file"},
      {"--due, missing file",
       std::nullopt,
       {},
       {"--due"},
       "recall: open PATH: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The name holds ESC, BEL, a line feed and U+009B, a control character that takes two bytes in
    // UTF-8.
    const std::string name = "deck\x1B]0;T\x07\n\xC2\x9B.yaml";
    std::string path = (dir.path() / name).string();
    if (c.doc) dir.write(name, *c.doc);
    // The case is const, so its variables are copied before DB and USER are added.
    std::map<std::string, std::string> env = c.env;
    env["DB"] = path;
    env["USER"] = "ana";
    RunResult r = runRecall(env, "", c.args);
    // The doubled backslashes make this the visible text of the escapes, `\x1B` as four
    // characters, and not the control characters themselves.
    std::string shown =
        (dir.path() / "deck\\x1B]0;T\\x07\\n\\u009B.yaml").string();
    // Findings of --check and failures may go to different streams, and the rule holds for both.
    std::string both = r.out + r.err;
    EXPECT_NE(both.find(replaceAll(c.want, "PATH", shown)), std::string::npos)
        << both;
    // The line feed is not searched for, since messages end in one; that the name's own is escaped
    // follows from the match above.
    EXPECT_EQ(both.find_first_of("\x1B\x07"), std::string::npos) << both;
    // Searched as a pair, because either byte alone can be part of an ordinary character in UTF-8.
    EXPECT_EQ(both.find("\xC2\x9B"), std::string::npos) << both;
  }
}

TEST(OpeningTest, ReadsAMisspeltKeyAsBeforeWithoutW) {
  // The misspelt key is ignored with its value: the question has no clues.
  TempDir dir;
  std::string path = dir.write("deck.yaml", kMisspelt);
  RunResult r = runRecall({{"DB", path}, {"USER", "ana"}}, "buenos dias\ny\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "> Q: Translate good morning\n> [es]\n\t> Did you pass this time? "
            "[Yns]\n\t\n");
  // Without W the answer is not put in the deck, so standard error is where it must be found.
  EXPECT_NE(r.err.find("a: buenos dias"), std::string::npos) << r.err;
  // The deck keeps its misspelt key and the value under it, which is why this run is allowed where
  // the one with W is refused.
  EXPECT_EQ(slurp(path), kMisspelt);
}

}  // namespace

// recall --add, --import and --export end to end: the built program on real
// decks and files in a temporary directory, through real pipes, and in a
// pseudo-terminal where it asks.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pty_run.h"
#include "testutil.h"

namespace {

// ana studies geography; the deck is in recall's own form.
const char kDeck[] = R"(knowledge:
  questions:
    geo1:
      q: Capital of Peru?
      clues: []
      tags:
      - geography
  answers: {}
users:
  ana:
    tags:
      assignments:
      - geography
    history: {}
cadence:
- 1d0s
)";

// The blanks around the question text are trimmed before it is written, so the deck must show it
// without them. The id is geo2 because geo1 is already taken in this deck.
TEST(CardsE2ETest, AQuestionAddedIsAskedAtTheNextReview) {
  TempDir dir;
  const std::string path = dir.write("deck.yaml", kDeck);
  RunResult add = runRecall({{"DB", path}, {"USER", "ana"}}, "",
                            {"--add", " Capital of Chile? ", "--clue",
                             "Not Lima", "--tag", "geography"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "Added geo2 to " + path + ".\n");
  EXPECT_EQ(add.err, "");
  const std::string now = slurp(path).value_or("");
  // The match spans the whole block with its indentation, so it pins down the written layout as
  // well as the text, the clue and the tag.
  EXPECT_NE(now.find("    geo2:\n      q: Capital of Chile?\n      clues:\n"
                     "      - Not Lima\n      tags:\n      - geography\n"),
            std::string::npos)
      << now;
  // The backup must equal the deck byte for byte as it was before the add, which is what lets a
  // user undo it.
  EXPECT_EQ(slurp(path + ".bak"), kDeck);
  // The new question is due at once; the old one too: both are asked.
  RunResult review = runRecall({{"DB", path}, {"USER", "ana"}}, "a\ny\nb\ny\n");
  // The four input lines serve two questions, an answer and a y for each. Since both are asked,
  // the test needs no particular order between them.
  ASSERT_EQ(review.status, 0) << review.err;
  EXPECT_NE(review.out.find("> Q: Capital of Chile?\n"), std::string::npos)
      << review.out;
}

// DB names a file that does not exist, so the add has to create the deck first and then put the
// question in it. USER is ana, yet the new deck keeps users empty: adding a card enrolls no one.
TEST(CardsE2ETest, AddMakesTheDeckWhenThereIsNone) {
  TempDir dir;
  const std::string path = (dir.path() / "new.yaml").string();
  RunResult add = runRecall({{"DB", path}, {"USER", "ana"}}, "",
                            {"--add", "Two plus two?"});
  ASSERT_EQ(add.status, 0) << add.err;
  // Three messages are expected in this order: the deck created, the question added, and the
  // warning that an untagged question reaches nobody. Without a tag the id starts with q, hence
  // q1.
  EXPECT_EQ(add.out,
            "Created " + path +
                ", a new deck with no questions and the cadence 1d, 3d, 1w, "
                "1w2d, 2w, 4w, 8w.\n"
                "Added q1 to " +
                path +
                ".\n"
                "q1 has no tag, so no one is asked it until it has a tag a "
                "user is assigned: give it one under its tags: in " +
                path + ".\n");
  // The whole file is compared, so any change to the default cadence or to the layout shows here.
  // Steps are stored with a seconds part, 1w2d0s, where the message above says 1w2d.
  EXPECT_EQ(slurp(path), R"(knowledge:
  questions:
    q1:
      q: Two plus two?
      clues: []
      tags: []
  answers: {}
users: {}
cadence:
- 1d0s
- 3d0s
- 1w0s
- 1w2d0s
- 2w0s
- 4w0s
- 8w0s
)");
}

TEST(CardsE2ETest, AddSaysWhenTheUserWillNotBeAskedIt) {
  struct Case {
    const char* name;
    const char* user;
    const char* said;  // after "Added geo2 to PATH.\n"
    // Cases that leave this member out get the ordinary deck, so only the case about the cadence
    // has to name another.
    std::string deck = kDeck;
  };
  // An empty list replaces the single step, leaving the question, the tag and ana's assignment
  // intact. The warning can then come only from the cadence.
  const std::string noSteps =
      replaceAll(kDeck, "cadence:\n- 1d0s\n", "cadence: []\n");
  const char* neverAsked =
      "No question of PATH is asked while its cadence has no steps: add some "
      "under cadence:, such as \"- 1d\".\n";
  // An empty expectation means that the "Added" line is the entire output. That holds for ana, who
  // is assigned geography, and also when USER is empty, as there is then nobody to warn about.
  const Case cases[] = {
      {"assigned", "ana", ""},
      {"no USER", "", ""},
      {"not assigned the tag", "ben",
       "ben is not a user of PATH, so ben's reviews do not ask geo2: add ben "
       "under users: with \"- geography\" under its tags: assignments:.\n"},
      {"a cadence without steps", "ana", neverAsked, noSteps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh deck, so the new id is geo2 every time and no case sees the
    // question another one added.
    TempDir dir;
    const std::string path = dir.write("deck.yaml", c.deck);
    RunResult add =
        runRecall({{"DB", path}, {"USER", c.user}}, "",
                  {"--add", "Capital of Chile?", "--tag", "geography"});
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "Added geo2 to " + path + ".\n" +
                           replaceAll(c.said, "PATH", path));
  }
  TempDir dir;
  const std::string path = dir.write("deck.yaml", kDeck);
  // Here ana is a user but lacks the tag, which gives different advice from that for ben, who is
  // not in the deck at all. The tag has two words and the id takes the first, giving south1; the
  // advice quotes the tag whole so that it can be pasted as one list item.
  RunResult add =
      runRecall({{"DB", path}, {"USER", "ana"}}, "",
                {"--add", "Capital of Chile?", "--tag", "south america"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "Added south1 to " + path +
                         ".\nana is not assigned \"south america\", so ana's "
                         "reviews do not ask south1: add \"- south america\" "
                         "under users: ana: tags: assignments: in " +
                         path + ".\n");
  // An import says so of a cadence without steps too.
  TempDir other;
  const std::string stepless = other.write("deck.yaml", noSteps);
  // The cards file is written while the arguments are built, into the same directory as the deck.
  // Its only card carries geography, which ana is assigned, so the missing steps are what keeps it
  // from being asked.
  RunResult imported = runRecall({{"DB", stepless}, {"USER", "ana"}}, "",
                                 {"--import", other.write("cards.csv",
                                                          "question,tags\n"
                                                          "Capital of Chile?,"
                                                          "geography\n")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The warning is searched for rather than compared with the whole output, because an import
  // prints its own summary as well.
  EXPECT_NE(imported.out.find(replaceAll(neverAsked, "PATH", stepless)),
            std::string::npos)
      << imported.out;
}

// Each refusal must leave four things true: exit status 2, nothing on standard output, the deck
// unchanged byte for byte, and no extra file beside it.
TEST(CardsE2ETest, AddRefusesAndWritesNothing) {
  // A comment is valid YAML but has no place in the layout the program writes, so this one line is
  // enough to make a write-back lossy. It stands first, hence the PATH:1 in the expected message.
  std::string handEdited = std::string("# my cards\n") + kDeck;
  std::string unknownKey = kDeck;
  unknownKey.replace(unknownKey.find("clues:"), 6, "clue:");
  struct Case {
    const char* name;
    std::string deck;
    std::vector<std::string> args;
    const char* err;                       // PATH for the deck's path
    std::vector<std::string> prefix = {};  // run in front
  };
  const Case cases[] = {
      {"the write-back fails",
       kDeck,
       {"--add", "Capital of Chile?"},
       "recall: write PATH: file too large\nrecall: nothing was added\n",
       {"prlimit", "--fsize=100"}},
      {"a text already there",
       kDeck,
       {"--add", "Capital of Peru?  ", "--tag", "x"},
       "recall: PATH:3: the deck holds this question already, as geo1: "
       "\"Capital of Peru?\"; nothing was added (--again adds it all the "
       "same)\n"},
      {"no text",
       kDeck,
       {"--add", " \t"},
       "recall: the question has no text: nothing was added\n"},
      {"no text, piped",
       kDeck,
       {"--add"},
       "recall: --add without a text asks for the question at a terminal; "
       "otherwise give it on the command line: recall --add TEXT [--clue "
       "CLUE]... [--tag TAG]...\n"},
      {"a deck edited by hand, piped",
       handEdited,
       {"--add", "Capital of Chile?"},
       "recall: PATH is not in recall's own layout, and writing it back "
       "rewrites it whole in that layout:\n"
       "PATH:1: 1 comment line is dropped, the first here\n"
       "Run again with --rewrite to write it so (PATH.bak then keeps it as it "
       "is now), or keep the deck as it is and add by hand.\n"},
      {"content the write-back would drop",
       unknownKey,
       {"--add", "Capital of Chile?"},
       "recall: PATH: not changed: writing it back would drop what these "
       "lines hold:\n"
       "PATH:5: unknown key \"clue\" in a question, ignored with its value: "
       "did you mean \"clues\"?\n"
       "Correct them (recall --check lists each), then try again.\n"},
      {"an option of another command",
       kDeck,
       {"--add", "x", "--dry-run"},
       "recall: --add takes no --dry-run (see recall --help)\n"},
      {"an option without its value",
       kDeck,
       {"--add", "x", "--tag"},
       "recall: --tag takes a text, as in --tag spanish\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("deck.yaml", c.deck);
    RunResult add =
        runRecall({{"DB", path}, {"USER", "ana"}}, "", c.args, c.prefix);
    EXPECT_EQ(add.status, 2);
    EXPECT_EQ(add.err, replaceAll(c.err, "PATH", path));
    EXPECT_EQ(add.out, "");
    EXPECT_EQ(slurp(path), c.deck);
    // Looking at the directory catches what reading the deck cannot: a backup made too early, or a
    // temporary file left behind by the failed write.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"deck.yaml"});
  }
}

TEST(CardsE2ETest, AddRefusesADeckWithOtherHardLinks) {
  TempDir dir;
  const std::string path = dir.write("deck.yaml", kDeck);
  const std::string other = (dir.path() / "other.yaml").string();
  // A second name for the same inode raises its link count to 2, the number the message reports.
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  RunResult add = runRecall({{"DB", path}}, "", {"--add", "Capital of Chile?"});
  EXPECT_EQ(add.status, 2);
  EXPECT_EQ(add.err, "recall: " + path +
                         ": not changed: the deck has 2 hard links (names of "
                         "one file), and a write-back would part them: it "
                         "puts a new file under this name, and the other "
                         "names would keep the old deck. Make the other names "
                         "symbolic links to it, then try again.\n");
  EXPECT_EQ(slurp(other), kDeck);
}

TEST(CardsE2ETest, AddWritesADeckEditedByHandWhenToldTo) {
  TempDir dir;
  const std::string edited = std::string("# my cards\n") + kDeck;
  const std::string path = dir.write("deck.yaml", edited);
  // Two separate refusals have to be overridden here: --again lets the duplicate text through, and
  // --rewrite accepts the loss of the comment line. With no tag given, the copy becomes q1
  // although the same text already stands as geo1.
  RunResult add =
      runRecall({{"DB", path}, {"USER", "ana"}}, "",
                {"--add", "Capital of Peru?", "--again", "--rewrite"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out,
            "Added q1 to " + path +
                ".\nq1 has no tag, so no one is "
                "asked it until it has a tag a user is assigned: give it "
                "one under its tags: in " +
                path + ".\n");
  EXPECT_EQ(slurp(path + ".bak"), edited);
  const std::string now = slurp(path).value_or("");
  // The comment is gone from the deck but survives in the backup checked above, which is the
  // bargain --rewrite offers.
  EXPECT_EQ(now.find("# my cards"), std::string::npos);
  EXPECT_EQ(count(now, "q: Capital of Peru?"), 2) << now;
}

TEST(CardsE2ETest, ExportWritesTheQuestionsAsATable) {
  TempDir dir;
  // The questions are listed out of order, and a1 has no clues key at all. The table must come out
  // sorted by id, a1 before b1, with a missing list treated as an empty one.
  const std::string path = dir.write("deck.yaml", R"(knowledge:
  questions:
    b1: {q: "Tab\there", clues: [one, "two\nlines"], tags: [x, "with space"]}
    a1: {q: 'Say "hi"', tags: []}
cadence: []
)");
  // There are two clue columns because b1 has two clues; a1 fills both with empty fields so that
  // its tags stay in the last column. Quoting happens twice for the tags: "with space" is quoted
  // to keep it one tag among blanks, then the whole field is quoted and those inner quotes are
  // doubled.
  const std::string table =
      "question\tclue\tclue\ttags\n"
      "\"Say \"\"hi\"\"\"\t\t\t\n"
      "\"Tab\there\"\tone\t\"two\nlines\"\t\"x \"\"with space\"\"\"\n";
  RunResult out = runRecall({{"DB", path}}, "", {"--export"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, table);
  const std::string file = (dir.path() / "cards.tsv").string();
  RunResult toFile = runRecall({{"DB", path}}, "", {"--export", file});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(slurp(file), table);
  // The backup's name is refused even though no backup exists yet, since a later write-back would
  // overwrite an export kept there.
  for (const std::string& own : {path, path + ".bak"}) {
    SCOPED_TRACE(own);
    RunResult refused = runRecall({{"DB", path}}, "", {"--export", own});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "recall: " + own +
                               " is the deck or its backup: export to "
                               "another file\n");
  }
  // The listing shows that exporting makes no backup, and that the refused export to the .bak name
  // did not create it.
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"deck.yaml", "cards.tsv"}));
  RunResult own = runRecall({{"DB", path}}, "", {"--import", path});
  EXPECT_EQ(own.status, 2);
  EXPECT_EQ(own.err, "recall: " + path +
                         " is the deck or its backup, not a file of cards: "
                         "import a CSV or TSV file\n");
}

// The questions of the deck at path as "id: text | clues | tags" lines, in
// the order of the written deck.
std::string questionsIn(const std::string& path) {
  // The result is the table --export prints: a header, then one tab-separated row a question,
  // without ids. Tests that care about ids have to check the program's messages instead.
  RunResult out = runRecall({{"DB", path}}, "", {"--export"});
  // This has to be EXPECT and not ASSERT: the fatal macros return without a value, which does not
  // compile in a function that returns a string.
  EXPECT_EQ(out.status, 0) << out.err;
  return out.out;
}

TEST(CardsE2ETest, ImportTakesQuotedFieldsABomAndCrlfLines) {
  TempDir dir;
  const std::string path = dir.write("deck.yaml", kDeck);
  // Besides the byte order mark and CRLF line ends, this covers a comma, doubled quotes and line
  // breaks inside quoted fields. Header names are matched whatever their case. The Answer column
  // becomes one more clue after those of Clue.
  const std::string csv = dir.write(
      "cards.csv",
      "\xEF\xBB\xBFQuestion,Clue,Answer,Tags\r\n"
      "\"Capital, of Chile?\",\"Not \"\"Lima\"\"\",Santiago,geography\r\n"
      "\"Two\r\nlines?\",,\"yes,\r\nthey are\",\"poems \"\"old verse\"\"\"\r\n"
      "Capital of Peru?,,Lima,geography\r\n");
  RunResult in = runRecall({{"DB", path}, {"USER", "ana"}}, "",
                           {"--import", csv, "--tag", "imported"});
  ASSERT_EQ(in.status, 0) << in.err;
  // The tag from the command line is added to each new question, but the ids come from the first
  // tag of the row, giving geo2 and poems1. Geography is missing from the warning because ana is
  // assigned it; the other three tags belong to nobody.
  EXPECT_EQ(in.out, "Added 2 questions to " + path +
                        " (geo2 and poems1), skipped 1 already there, "
                        "refused 0.\n"
                        "No user is assigned \"imported\", \"poems\" or \"old "
                        "verse\", so no one is asked the questions that carry "
                        "only those: assign tags under users: NAME: tags: "
                        "assignments: in " +
                        path + ".\n");
  EXPECT_EQ(in.err, "");
  // The row that was already there changes nothing: Capital of Peru gains neither the clue Lima
  // nor the tag imported. In the poem row the empty Clue field leaves no gap, so the answer
  // becomes the first clue, and its CRLF comes back as a plain line feed.
  EXPECT_EQ(questionsIn(path),
            "question\tclue\tclue\ttags\n"
            "Capital of Peru?\t\t\tgeography\n"
            "Capital, of Chile?\t\"Not \"\"Lima\"\"\"\tSantiago\t"
            "geography imported\n"
            "\"Two\nlines?\"\t\"yes,\nthey are\"\t\t\"poems \"\"old "
            "verse\"\" imported\"\n");
}

TEST(CardsE2ETest, ImportTakesATsvWithoutHeaderTagsLast) {
  TempDir dir;
  const std::string path = (dir.path() / "new.yaml").string();
  const std::string tsv =
      dir.write("export.tsv",
                "hola\thello\tspanish greetings\n\nadiós\tgoodbye\tspanish\n");
  // A dry run must work with a deck that does not exist and must not create it.
  RunResult dry = runRecall({{"DB", path}}, "",
                            {"--import", tsv, "--tags-last", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, tsv +
                         ": no header: column 1 is the question, the others "
                         "clues, and the last the tags (--tags-last)\n" +
                         tsv + ":1: would add spanish1: \"hola\"\n" + tsv +
                         ":3: would add spanish2: \"adiós\"\n"
                         "Would add 2 questions to " +
                         path +
                         ", skip 0 already there, refuse 0; nothing was "
                         "written (--dry-run).\n");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"export.tsv"});
  RunResult in =
      runRecall({{"DB", path}}, "", {"--import", tsv, "--tags-last"});
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(questionsIn(path),
            "question\tclue\ttags\n"
            "hola\thello\tspanish greetings\n"
            "adiós\tgoodbye\tspanish\n");
}

TEST(CardsE2ETest, ImportReportsEachBadRowAndWritesNothingUnlessTold) {
  TempDir dir;
  const std::string path = dir.write("deck.yaml", kDeck);
  const std::string csv = dir.write("bad.csv",
                                    "Good one?,a clue\n"
                                    ",only a clue\n"
                                    "\"ends \"badly,x\n"
                                    "\"\xFF\xFE\",x\n"
                                    "\"never closed,\nx\n");
  const std::string said = csv + ":2: the row has no question text\n" + csv +
                           ":3: a quote inside a quoted field must be doubled "
                           "(\"\")\n" +
                           csv +
                           ":5: a quote opened on line 5 is never closed\n";
  RunResult in = runRecall({{"DB", path}}, "", {"--import", csv});
  // Status 1 means that the file was read but some rows were not fit to take; refusals of the
  // whole command give 2.
  EXPECT_EQ(in.status, 1);
  EXPECT_EQ(in.err, said);
  EXPECT_EQ(in.out, "Nothing was added: 3 rows of " + csv +
                        " cannot be taken. Mend them, or add the others with "
                        "--skip-bad.\n");
  EXPECT_EQ(slurp(path), kDeck);
  RunResult strict =
      runRecall({{"DB", path}}, "", {"--import", csv, "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(
      strict.err.find(csv + ":4: field 1 is not valid UTF-8 text (--strict)\n"),
      std::string::npos)
      << strict.err;
  RunResult skip =
      runRecall({{"DB", path}}, "", {"--import", csv, "--skip-bad"});
  ASSERT_EQ(skip.status, 0) << skip.err;
  EXPECT_EQ(skip.err, said);
  EXPECT_EQ(skip.out,
            "Added 2 questions to " + path +
                " (q1 and q2), skipped 0 already there, refused 3.\n"
                "2 questions have no tag, so no one is asked them until they "
                "have a tag a user is assigned.\n");
}

// A spreadsheet's "Unicode text" export is UTF-16, in either byte order:
// refused whole rather than taken as bytes, each character with a NUL.
TEST(CardsE2ETest, ImportRefusesUtf16Text) {
  // "ques\tc\nHi" after the byte order mark: 20 bytes each.
  const std::string little("\xFF\xFEq\0u\0e\0s\0\t\0c\0\n\0H\0i\0", 20);
  // The length is passed because the text is full of NUL bytes, and a string built from the bare
  // literal would end at the first of them.
  const std::string big("\xFE\xFF\0q\0u\0e\0s\0\t\0c\0\n\0H\0i", 20);
  for (const std::string& text : {little, big}) {
    SCOPED_TRACE(text.substr(0, 2) == "\xFF\xFE" ? "little-endian"
                                                 : "big-endian");
    TempDir dir;
    const std::string path = dir.write("deck.yaml", kDeck);
    const std::string file = dir.write("cards.txt", text);
    for (const char* dry : {"", "--dry-run"}) {
      std::vector<std::string> args = {"--import", file};
      // The empty string stands for a run without the option. It must not be passed on, or the
      // program would receive an empty argument.
      if (*dry) args.push_back(dry);
      RunResult r = runRecall({{"DB", path}}, "", args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "recall: " + file +
                           " is UTF-16 text (its first two bytes say so), "
                           "which recall does not read: save it as UTF-8 and "
                           "import that; nothing was added\n");
    }
    EXPECT_EQ(slurp(path), kDeck);
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"cards.txt", "deck.yaml"}));
  }
}

TEST(CardsE2ETest, ExportThenImportIntoAnEmptyDeckGivesTheSameQuestions) {
  TempDir dir;
  // The fields are chosen to be hard to carry: a tab, quotes and line breaks in the text, blanks
  // around a clue, a comma, a tag with a space and a tag that itself contains quotes.
  const std::string deck = dir.write("deck.yaml", R"(knowledge:
  questions:
    a: {q: "Tab\there, \"quoted\", and\nanother line", clues: ["  spaced  ", "x,y"], tags: [one, "two words", "\"q\""]}
    b: {q: "plain", clues: [], tags: []}
    c: {q: "ends with a quote\"", clues: ["line\r\nbreak"], tags: [t]}
cadence: []
)");
  const std::string tsv = (dir.path() / "cards.tsv").string();
  ASSERT_EQ(runRecall({{"DB", deck}}, "", {"--export", tsv}).status, 0);
  const std::string copy = (dir.path() / "copy.yaml").string();
  RunResult in = runRecall({{"DB", copy}}, "", {"--import", tsv});
  ASSERT_EQ(in.status, 0) << in.err;
  auto contents = [](const std::string& path) {
    std::string table = questionsIn(path);
    // The same questions, clues and tags; the identifiers differ.
    return table;
  };
  // Rows are sorted by id and the copy gets new ids, so the tables agree only if those sort alike.
  // They do: the new ids start with the first tag, or with q where there is none, and one, q, t
  // keeps the order of a, b, c.
  EXPECT_EQ(contents(copy), contents(deck));
}

TEST(CardsE2ETest, AddAsksAtATerminalAndCompletesTags) {
  TempDir dir;
  const std::string path = dir.write("deck.yaml", kDeck);
  const std::string log = (dir.path() / "err.log").string();
  Terminal t({{"DB", path}, {"USER", "ana"}, {"TERM", "xterm"}}, log,
             {"--add"});
  // Each prompt is awaited before anything is typed, which fixes the order of the questions and
  // keeps input from arriving ahead of its prompt.
  ASSERT_TRUE(t.waitFor("The question, as it is to be asked:\n\t"))
      << t.screen();
  t.type("Capital of Chile?");
  ASSERT_TRUE(
      t.waitFor("Clues, one a line, in the order they are offered (an "
                "empty line ends them):\n"))
      << t.screen();
  t.type("Not Lima");
  // An empty line ends the list of clues; without it the tags would be read as further clues.
  t.type("");
  ASSERT_TRUE(
      t.waitFor("Tags, separated by spaces (Tab completes the deck's "
                "tags):\n"))
      << t.screen();
  // Tab has to complete geo to geography, the only tag in the deck. The key is pressed without
  // ending the line, and the empty line typed next enters the completed word.
  t.press("geo\t");
  t.type("");
  ASSERT_TRUE(t.waitFor("In " + path +
                        " it will stand as:\n"
                        "    geo2:\n"
                        "      q: Capital of Chile?\n"
                        "      clues:\n"
                        "      - Not Lima\n"
                        "      tags:\n"
                        "      - geography\n"
                        "Add it? [Yn]\n"))
      << t.screen();
  // An empty reply takes the capital letter in [Yn], so Enter alone means yes.
  t.type("");
  ASSERT_TRUE(t.waitFor("Added geo2 to " + path + ".\n")) << t.screen();
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  const std::string now = slurp(path).value_or("");
  EXPECT_NE(now.find("    geo2:\n      q: Capital of Chile?\n      clues:\n"
                     "      - Not Lima\n      tags:\n      - geography\n"),
            std::string::npos)
      << now;
  // Standard error goes to the log, so an empty log shows that the prompts and the result all went
  // to the terminal.
  EXPECT_EQ(slurp(log), "");
}

TEST(CardsE2ETest, AddAtATerminalWritesNothingWhenTheAnswerIsNo) {
  struct Case {
    const char* name;
    std::string deck;   // empty: no deck at all
    const char* asked;  // the question answered with n
    const char* said;   // what follows, on the terminal or in the log
  };
  // The two refusals end differently. Declining the entry is a normal outcome, told on the
  // terminal with status 0; declining the rewrite is an error, told on standard error with status
  // 2.
  const Case cases[] = {
      {"the entry, no deck yet", "", "Add it? [Yn]\n", "Nothing was added.\n"},
      {"the rewrite of a deck edited by hand", std::string("# mine\n") + kDeck,
       "PATH:1: 1 comment line is dropped, the first here\n"
       "Write it so? PATH.bak keeps it as it is now. [yN]\n",
       "recall: PATH: left as it is; nothing was added\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir.path() / "deck.yaml").string();
    if (!c.deck.empty()) dir.write("deck.yaml", c.deck);
    const std::string log = (dir.path() / "err.log").string();
    Terminal t({{"DB", path}, {"TERM", "xterm"}}, log, {"--add"});
    // Only the case without a deck goes through the prompts for the text, clues and tags. With a
    // hand-edited deck the rewrite is asked about first, before the user has typed anything that
    // could be lost.
    if (c.deck.empty()) {
      ASSERT_TRUE(t.waitFor("asked:\n\t")) << t.screen();
      t.type("Two plus two?");
      ASSERT_TRUE(t.waitFor("ends them):\n\t")) << t.screen();
      t.type("");
      ASSERT_TRUE(t.waitFor("spaces:\n\t")) << t.screen();
      t.type("");
    }
    ASSERT_TRUE(t.waitFor(replaceAll(c.asked, "PATH", path))) << t.screen();
    t.type("n");
    const std::string said = replaceAll(c.said, "PATH", path);
    // The prefix tells which kind of ending to expect, since messages that begin with it go to the
    // log and not to the screen.
    if (said.starts_with("recall:")) {
      EXPECT_EQ(t.exitStatus(), 2) << t.screen();
      EXPECT_EQ(slurp(log), said);
    } else {
      ASSERT_TRUE(t.waitFor(said)) << t.screen();
      EXPECT_EQ(t.exitStatus(), 0) << t.screen();
    }
    // The log is in the same directory and so belongs to the expected files. In the first case no
    // deck may have been created; in the second there may be no backup.
    const std::set<std::string> left =
        c.deck.empty() ? std::set<std::string>{"err.log"}
                       : std::set<std::string>{"deck.yaml", "err.log"};
    EXPECT_EQ(entries(dir.path()), left);
  }
}

TEST(CardsE2ETest, AddAtATerminalRefusesATextThereAtOnce) {
  TempDir dir;
  const std::string path = dir.write("deck.yaml", kDeck);
  const std::string log = (dir.path() / "err.log").string();
  Terminal t({{"DB", path}, {"TERM", "xterm"}}, log, {"--add"});
  ASSERT_TRUE(t.waitFor("asked:\n\t")) << t.screen();
  t.type("Capital of Peru?");
  EXPECT_EQ(t.exitStatus(), 2) << t.screen();
  // The duplicate must be noticed as soon as the text is entered, so the prompt for clues never
  // appears and the user does not type them in vain.
  EXPECT_EQ(t.screen().find("Clues"), std::string::npos) << t.screen();
  EXPECT_EQ(slurp(log), "recall: " + path +
                            ":3: the deck holds this question already, as "
                            "geo1: \"Capital of Peru?\"; nothing was added "
                            "(--again adds it all the same)\n");
  EXPECT_EQ(slurp(path), kDeck);
}

TEST(CardsE2ETest, ExportShowsControlCharactersEscapedAtATerminal) {
  TempDir dir;
  // In this raw string \a and \t reach the file as backslash escapes, and the YAML reader turns
  // them into a real bell and a real tab.
  const std::string path = dir.write("deck.yaml", R"(knowledge:
  questions:
    q1: {q: "Bell\a and\ttab", tags: [x]}
cadence: []
)");
  const std::string log = (dir.path() / "err.log").string();
  Terminal t({{"DB", path}}, log, {"--export"});
  // On a terminal the bell and the tab inside the field appear as visible escapes, while the tab
  // between the columns stays a real one. The piped run below must keep the raw characters, or an
  // import of the export would change the text.
  ASSERT_TRUE(t.waitFor("question\ttags\n\"Bell\\x07 and\\ttab\"\tx\n"))
      << t.screen();
  EXPECT_EQ(t.exitStatus(), 0);
  RunResult piped = runRecall({{"DB", path}}, "", {"--export"});
  EXPECT_EQ(piped.out, "question\ttags\n\"Bell\a and\ttab\"\tx\n");
}

TEST(CardsE2ETest, CtrlCWhileAddAsksLeavesTheTerminalAndTheDeckAlone) {
  TempDir dir;
  const std::string path = dir.write("deck.yaml", kDeck);
  const std::string log = (dir.path() / "err.log").string();
  Terminal t({{"DB", path}, {"TERM", "xterm"}}, log, {"--add"});
  std::optional<termios> before = t.mode();
  ASSERT_TRUE(before);
  ASSERT_TRUE(t.waitFor("asked:\n\t")) << t.screen();
  t.type("Half typed");
  ASSERT_TRUE(t.waitFor("ends them):\n\t")) << t.screen();
  // This is the byte a terminal sends for Ctrl-C. It arrives after the question text has been
  // accepted, so the test also shows that a half-finished entry is dropped.
  t.press("\x03");
  // 128 plus the signal number is the shell's convention for a process ended by a signal; SIGINT
  // is 2, so the status is 130.
  EXPECT_EQ(t.exitStatus(), 128 + SIGINT) << t.screen();
  EXPECT_EQ(slurp(log), "recall: interrupted: nothing was added\n");
  EXPECT_EQ(slurp(path), kDeck);
  std::optional<termios> after = t.mode();
  ASSERT_TRUE(after);
  // Only line buffering and echo are compared. If line editing left either switched off, the
  // user's shell would afterwards seem not to respond to typing.
  EXPECT_EQ(after->c_lflag & (ICANON | ECHO),
            before->c_lflag & (ICANON | ECHO));
}

// Input that ends (Ctrl-D) or is interrupted (Ctrl-C) at one of the
// questions of --add ends that prompt's line, so that the message, on the
// terminal as in a terminal window, starts a line of its own.
TEST(CardsE2ETest, InputEndedAtAQuestionOfAddEndsThePromptsLine) {
  struct Case {
    const char* name;
    std::string deck;
    const char* asked;  // the prompt the key is pressed at
    const char* key;
    const char* said;
  };
  const Case cases[] = {
      {"Ctrl-D at a clue", kDeck, "ends them):\n\t", "\x04",
       "recall: input ended: nothing was added\n"},
      {"Ctrl-C at a clue", kDeck, "ends them):\n\t", "\x03",
       "recall: interrupted: nothing was added\n"},
      {"Ctrl-D at the rewrite", std::string("# mine\n") + kDeck, "[yN]\n\t",
       "\x04", "recall: PATH: left as it is; nothing was added\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("deck.yaml", c.deck);
    // Standard error shares the terminal here instead of going to a log, because the test is about
    // where the message lands relative to the prompt.
    Terminal t({{"DB", path}, {"TERM", "xterm"}}, Terminal::ErrorToo{},
               {"--add"});
    // The hand-edited deck stops at the rewrite question, so only the plain deck needs a question
    // text typed to reach the clue prompt.
    if (c.deck == kDeck) {
      ASSERT_TRUE(t.waitFor("asked:\n\t")) << t.screen();
      t.type("Half typed");
    }
    ASSERT_TRUE(t.waitFor(c.asked)) << t.screen();
    t.press(c.key);
    // The cases do not share one status, Ctrl-C giving 130 as in the test above, so only failure
    // is required.
    EXPECT_NE(t.exitStatus(), 0);
    const std::string said = replaceAll(c.said, "PATH", path);
    EXPECT_TRUE(t.screen().ends_with(said)) << t.screen();
    // The prompts end in a tab, so the cursor is already partway along a line. A line feed
    // directly before the message proves that the program closed that line first.
    EXPECT_NE(t.screen().find("\n" + said), std::string::npos) << t.screen();
    EXPECT_EQ(slurp(path), c.deck);
  }
}

}  // namespace

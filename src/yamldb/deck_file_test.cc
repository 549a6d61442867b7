// Unit tests of the deck's file: the verdict on writing it for each asker,
// and the rule on which symbolic links are followed.

#include "yamldb/deck_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

ReadNote unknownKey(std::uint32_t line) {
  ReadNote n;
  n.line = line;
  n.key = "comment";
  n.where = "the top level";
  n.known = "knowledge, users and cadence";
  return n;
}

TEST(DeckFileTest, TheVerdictSaysWhyForEachAsker) {
  const std::vector<ReadNote> notes = {unknownKey(3)};
  const std::string dropped =
      "deck.yaml:3: unknown key \"comment\" in the top level, ignored with "
      "its value: the top level has only knowledge, users and cadence";
  const std::string parted =
      "the deck has 2 hard links (names of one file), and a write-back would "
      "part them: it puts a new file under this name, and the other names "
      "would keep the old deck";
  struct Case {
    const char* name;
    DeckFacts facts;
    KeptFor who;
    std::string message;  // empty: may be written
  };
  const Case cases[] = {
      {"a plain deck", {}, KeptFor::review, ""},
      {"notes that drop nothing", {S_IFREG, 1, nullptr}, KeptFor::merge, ""},
      {"links, review",
       {S_IFREG, 2, nullptr},
       KeptFor::review,
       "deck.yaml: not opened for writing back (W is set): " + parted +
           ". Make the other names symbolic links to it, or run without W to "
           "review without writing the deck back."},
      {"links, merge",
       {S_IFREG, 2, nullptr},
       KeptFor::merge,
       "deck.yaml: not merged: " + parted +
           ". Make the other names symbolic links to it, then merge again."},
      {"links, command",
       {S_IFREG, 2, nullptr},
       KeptFor::command,
       "deck.yaml: not changed: " + parted +
           ". Make the other names symbolic links to it, then try again."},
      {"links, changed",
       {S_IFREG, 3, nullptr},
       KeptFor::changed,
       "deck.yaml now has 3 hard links (names of one file), which a "
       "write-back would part, so it is left as it is"},
      {"links before notes",
       {S_IFREG, 2, &notes},
       KeptFor::merge,
       "deck.yaml: not merged: " + parted +
           ". Make the other names symbolic links to it, then merge again."},
      {"notes, review",
       {S_IFREG, 1, &notes},
       KeptFor::review,
       "deck.yaml: not opened for writing back (W is set): the write-back "
       "would drop what these lines hold:\n" +
           dropped +
           "\nCorrect them, or run without W to review without writing the "
           "deck back."},
      {"notes, merge",
       {S_IFREG, 1, &notes},
       KeptFor::merge,
       "deck.yaml: not merged: the merged deck would drop what these lines "
       "hold:\n" +
           dropped + "\nCorrect them, then merge again."},
      {"notes, command",
       {S_IFREG, 1, &notes},
       KeptFor::command,
       "deck.yaml: not changed: writing it back would drop what these lines "
       "hold:\n" +
           dropped +
           "\nCorrect them (recall --check lists each), then try again."},
      {"notes, changed",
       {S_IFREG, 1, &notes},
       KeptFor::changed,
       "deck.yaml changed during the run and now holds what a write-back "
       "would drop, so it is left as it is:\n" +
           dropped},
      {"a pipe, changed",
       {S_IFIFO, 1, nullptr},
       KeptFor::changed,
       "deck.yaml now is a named pipe (FIFO), not a regular file, so it is "
       "left as it is"},
      {"a directory, merge",
       {S_IFDIR, 1, nullptr},
       KeptFor::merge,
       "open deck.yaml: is a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<> r = mayWrite("deck.yaml", c.facts, c.who);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.message);
    }
  }
  Result<> escaped = mayWrite("a\x1b]0;x\a.yaml", {S_IFREG, 2}, KeptFor::merge);
  ASSERT_FALSE(escaped);
  EXPECT_TRUE(escaped.error().text.starts_with("a\\x1B]0;x\\x07.yaml: "))
      << escaped.error().text;
}

TEST(DeckFileTest, ListsTheFirstTwentyPlacesAWriteBackWouldDrop) {
  std::vector<ReadNote> notes;
  for (std::uint32_t line = 1; line <= 23; ++line)
    notes.push_back(unknownKey(line));
  ReadNote kept;  // not lost by a write-back: not listed
  kept.kind = ReadNote::Kind::FractionalTS;
  kept.line = 24;
  kept.key = "1.5";
  notes.push_back(kept);
  Result<> r = mayWrite("deck.yaml", {S_IFREG, 1, &notes}, KeptFor::review);
  ASSERT_FALSE(r);
  const std::string& text = r.error().text;
  EXPECT_TRUE(text.starts_with("deck.yaml: not opened for writing back"))
      << text;
  EXPECT_NE(text.find("\ndeck.yaml:20: unknown key \"comment\""),
            std::string::npos);
  EXPECT_EQ(text.find("deck.yaml:21:"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(
      "\nand 3 more places (recall --check lists them all)\nCorrect them, or "
      "run without W to review without writing the deck back."))
      << text;
  const std::vector<ReadNote> onlyKept = {kept};
  EXPECT_TRUE(mayWrite("deck.yaml", {S_IFREG, 1, &onlyKept}, KeptFor::review));
}

TEST(DeckFileTest, CountsNeitherTheBakNorADeadRunsNameAsAnotherLink) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", "cadence: [1d]\n");
  auto links = [&] {
    struct stat st;
    EXPECT_EQ(stat(deck.c_str(), &st), 0);
    return otherLinks(deck, st);
  };
  EXPECT_EQ(links(), 1u);
  fs::create_hard_link(deck, dir.path() / "deck.yaml.bak");
  // A dead run's temporary name, as a write-back killed half-way leaves it.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  fs::create_hard_link(
      deck, dir.path() / (".recall-" + std::to_string(child) + "-0.tmp"));
  EXPECT_EQ(links(), 1u);
  fs::create_hard_link(deck, dir.path() / "other.yaml");
  EXPECT_EQ(links(), 2u);
}

}  // namespace

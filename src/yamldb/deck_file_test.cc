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

// Stands for a note of something a write-back would lose: kind stays at its default, which the
// tests below expect mayWrite to refuse. Only the line number varies, so a test can tell one
// listed place from another by it.
ReadNote unknownKey(std::uint32_t line) {
  ReadNote n;
  n.line = line;
  n.key = "comment";
  n.where = "the top level";
  n.known = "knowledge, users and cadence";
  return n;
}

TEST(DeckFileTest, TheVerdictSaysWhyForEachAsker) {
  // DeckFacts holds only a pointer to the notes, so this vector has to outlive the cases that take
  // its address.
  const std::vector<ReadNote> notes = {unknownKey(3)};
  const std::string dropped =
      "deck.yaml:3: unknown key \"comment\" in the top level, ignored with "
      "its value: the top level has only knowledge, users and cadence";
  // The count 2 is part of the text, so only cases with two links can use it; the case with three
  // spells out its own message.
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
  // The facts are given in the field order of DeckFacts: mode, links, notes. An empty {} takes its
  // defaults, a regular file with one name and no notes. "links before notes" has both reasons to
  // refuse and expects the links alone to be named, which pins the order of the checks.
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
      // Ends the whole test on an unexpected success, since the next line reads an error that
      // would not be there.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.message);
    }
  }
  // ESC ] 0 ; text BEL is the sequence that sets a terminal's title. A file name may hold such
  // bytes, so the message must show them as \x1B and \x07 instead of passing them on to the
  // terminal.
  Result<> escaped = mayWrite("a\x1b]0;x\a.yaml", {S_IFREG, 2}, KeptFor::merge);
  ASSERT_FALSE(escaped);
  EXPECT_TRUE(escaped.error().text.starts_with("a\\x1B]0;x\\x07.yaml: "))
      << escaped.error().text;
}

// Of 24 notes, 23 tell of something dropped: 20 are listed and the other 3 only counted. Lines run
// from 1, so a note's line is also its place in the list.
TEST(DeckFileTest, ListsTheFirstTwentyPlacesAWriteBackWouldDrop) {
  std::vector<ReadNote> notes;
  for (std::uint32_t line = 1; line <= 23; ++line)
    notes.push_back(unknownKey(line));
  ReadNote kept;  // not lost by a write-back: not listed
  kept.kind = ReadNote::Kind::FractionalTS;
  kept.line = 24;
  kept.key = "1.5";
  // Were this note counted as lost, the closing line would say 4 more places instead of 3.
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
  // The list is not empty here, yet writing is allowed: the kind of the notes decides, not their
  // presence.
  const std::vector<ReadNote> onlyKept = {kept};
  EXPECT_TRUE(mayWrite("deck.yaml", {S_IFREG, 1, &onlyKept}, KeptFor::review));
}

TEST(DeckFileTest, CountsNeitherTheBakNorADeadRunsNameAsAnotherLink) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", "cadence: [1d]\n");
  // Takes the status afresh at each call, because every hard link made below raises the link count
  // in it.
  auto links = [&] {
    struct stat st;
    EXPECT_EQ(stat(deck.c_str(), &st), 0);
    return otherLinks(deck, st);
  };
  EXPECT_EQ(links(), 1u);
  fs::create_hard_link(deck, dir.path() / "deck.yaml.bak");
  // A dead run's temporary name, as a write-back killed half-way leaves it.
  pid_t child = fork();
  // _exit leaves without running the exit handlers or flushing the output buffers the child copied
  // from the test program.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child still holds its PID as a zombie; only after this does
  // the PID stand for a dead process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // The earlier form of the name is judged by its PID alone, so the test needs neither the boot id
  // nor the PID namespace.
  fs::create_hard_link(
      deck, dir.path() / (".recall-" + std::to_string(child) + "-0.tmp"));
  EXPECT_EQ(links(), 1u);
  fs::create_hard_link(deck, dir.path() / "other.yaml");
  // The file has four names by now; without the ".bak" and the dead run's name, two are left.
  EXPECT_EQ(links(), 2u);
}

TEST(DeckFileTest, FollowsALinkInASharedDirectoryOnlyFromThoseItTrusts) {
  // As root: a link by user 65534 in a directory of the given bits and
  // owner, at the deck's last name or at a directory on the way to it.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give links away";
  struct Case {
    const char* name;
    mode_t bits;     // of the shared directory
    uid_t dirOwner;  // of the shared directory
    uid_t linkOwner;
    bool onTheWay;  // the link leads to the deck's directory
    bool followed;
  };
  // A refusal needs three things at once: the sticky bit, write permission for everyone, and a
  // link owned by neither the running user (0 here) nor the directory's owner. The first two cases
  // have all three; each later one lacks exactly one, as 01775 lacks write permission for others.
  const Case cases[] = {
      {"another's, sticky and everyone's", 01777, 0, 65534, false, false},
      {"another's, on the way", 01777, 0, 65534, true, false},
      {"our own, on the way", 01777, 0, 0, true, true},
      {"the directory owner's", 01777, 65534, 65534, true, true},
      {"sticky, not everyone's", 01775, 0, 65534, true, true},
      {"everyone's, not sticky", 0777, 0, 65534, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const fs::path shared = top.path() / "shared", mine = top.path() / "mine";
    fs::create_directories(mine);
    fs::create_directories(shared);
    const std::string deck = top.write("mine/deck.yaml", "cadence: [1d]\n");
    ASSERT_EQ(chown(shared.c_str(), c.dirOwner, 0), 0);
    // Set by chmod because the mode of a newly made directory is cut down by the umask, which
    // could take away the write bit for everyone.
    ASSERT_EQ(chmod(shared.c_str(), c.bits), 0);
    const fs::path link = shared / (c.onTheWay ? "d" : "deck.yaml");
    fs::create_symlink(c.onTheWay ? mine : fs::path(deck), link);
    // lchown changes the link itself; chown would follow it and give away the deck or its
    // directory.
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, 0), 0);
    const std::string named =
        c.onTheWay ? (link / "deck.yaml").string() : link.string();

    Result<DeckPlace> place = deckPlaceOf(named);
    if (c.followed) {
      ASSERT_TRUE(place) << place.error().text;
      // Both sides are made canonical, so that a different spelling of the same path does not
      // count as a difference.
      EXPECT_EQ(fs::canonical(place->file), fs::canonical(deck));
    } else {
      ASSERT_FALSE(place);
      // The message names the link refused, not the path asked for: on the way that is shared/d,
      // not shared/d/deck.yaml.
      EXPECT_EQ(place.error().text,
                "open " + link.string() +
                    ": not following the symbolic link: it belongs to user "
                    "65534, neither you nor the owner of its directory, "
                    "which everyone may write to (sticky), so anyone could "
                    "have put it there to lead to any file; name the file it "
                    "leads to in DB instead, or have the directory's owner "
                    "make the link");
    }
  }
}

TEST(DeckFileTest, WalksEveryLinkOnTheWayAsTheSystemDoes) {
  // Links to directories, relative and absolute, with ".." after them: the
  // walk must come where the system comes, or it judges the wrong links.
  // shared/d, another user's link in a sticky directory, is on the way of
  // some paths only once ".." is taken from where a link led.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give links away";
  TempDir top;
  fs::create_directories(top.path() / "a" / "b");
  fs::create_directories(top.path() / "shared");
  ASSERT_EQ(chmod((top.path() / "shared").c_str(), 01777), 0);
  const std::string deck = top.write("a/deck.yaml", "cadence: [1d]\n");
  fs::create_symlink("a/b", top.path() / "ab");
  // Leads to another link, so abs takes two steps to reach a/b: the absolute one to ab, then the
  // relative one.
  fs::create_symlink(top.path() / "ab", top.path() / "abs");
  fs::create_symlink("../deck.yaml", top.path() / "a" / "b" / "up");
  fs::create_symlink(top.path() / "a", top.path() / "shared" / "d");
  ASSERT_EQ(lchown((top.path() / "shared" / "d").c_str(), 65534, 0), 0);
  struct Case {
    const char* path;  // under top
    bool followed;
  };
  // In ab/../deck.yaml, ab leads to a/b, whose ".." is a, where the deck is; striking out "ab/.."
  // as text would look for deck.yaml in top. Likewise shared/d/../a/deck.yaml struck out as text
  // would become shared/a/deck.yaml and never meet the link d. Every path here names the existing
  // deck, so a refusal does not come from a missing file.
  const Case cases[] = {
      {"ab/../deck.yaml", true},
      {"abs/../deck.yaml", true},
      {"ab/up", true},
      {"./a//b/../deck.yaml", true},
      {"ab/../../shared/d/deck.yaml", false},
      {"abs/../../shared/d/b/up", false},
      {"shared/d/../a/deck.yaml", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<DeckPlace> place = deckPlaceOf((top.path() / c.path).string());
    ASSERT_EQ(bool(place), c.followed)
        << (place ? place->file : place.error().text);
    if (place) {
      EXPECT_EQ(fs::canonical(place->file), fs::canonical(deck));
    }
  }
}

}  // namespace

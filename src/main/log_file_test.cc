// Unit tests of the log files: their names, the directory and modes they
// are made with, that a file is never written twice, and which files the
// keeping of the newest removes.

#include "main/log_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "signals.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// 2027-01-03 17:03:47 plus seconds.
std::tm at(int seconds = 0) {
  // The fields of tm count from their own origins: the year from 1900, so 127 is 2027, and the
  // month from 0, so 0 is January.
  std::tm t{};
  t.tm_year = 127;
  t.tm_mon = 0;
  t.tm_mday = 3;
  t.tm_hour = 17;
  t.tm_min = 3;
  t.tm_sec = 47 + seconds;
  // Carries a seconds field outside 0 to 59 into the minutes: at(60) sets 107, which becomes
  // 17:04:47. Without this the log's name would be built from a time that no clock shows.
  std::mktime(&t);
  return t;
}

mode_t modeOf(const fs::path& p) {
  // lstat does not follow a link, so the mode is that of the path itself. The mask drops the file
  // type bits, which lets a caller compare with a plain 0600.
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(LogFileTest, NamesSortByTimeAndTellDecksOfOneNameApart) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  // Both decks must exist on disk: the hash is taken of the path as realpath resolves it, and
  // a/../a/deck.yaml would keep its ".." and hash differently if there were nothing to resolve.
  const std::string a = dir.write("a/deck.yaml", "");
  const std::string b = dir.write("b/deck.yaml", "");

  const std::string name = logFileName(a, at());
  EXPECT_TRUE(name.starts_with("2027-01-03_17-03-47-deck.yaml-")) << name;
  EXPECT_TRUE(name.ends_with(".log")) << name;
  // The hash is padded to eight hex digits, so the length is fixed: 30 characters up to the hash,
  // then 8 and ".log", 42 in all.
  EXPECT_EQ(name.size(), std::string("2027-01-03_17-03-47-deck.yaml-").size() +
                             std::string("1a2b3c4d.log").size());
  // Time and file name are equal here, so the hash of the full path is what differs.
  EXPECT_NE(logFileName(b, at()), name);
  // The same deck by another way to its path.
  EXPECT_EQ(logFileName((dir.path() / "a/../a/deck.yaml").string(), at()),
            name);

  // In the order they were made: a second file in the same second after
  // the first, before the next second's.
  const std::vector<std::string> made = {
      logFileName(a, at()), logFileName(a, at(), 1), logFileName(a, at(), 2),
      logFileName(a, at(1)), logFileName(a, at(60))};
  // The first name has "-" after the time and the further ones ".", which sorts after "-" in
  // ASCII.
  EXPECT_TRUE(std::is_sorted(made.begin(), made.end()));
  // is_sorted accepts equal neighbours, so the set shows that no two names are the same.
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(),
            made.size());
}

TEST(LogFileTest, WritesANewFileOfTheUserAloneInADirectoryOfTheirs) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", "");
  const fs::path logs = dir.path() / "state" / "recall";
  // With this umask, files and directories asked for with wide modes would come out as 0644 and
  // 0755, so the modes checked below must come from the code. The umask belongs to the whole
  // process and is put back before the first ASSERT can leave the test.
  const mode_t old = umask(022);
  Result<std::string> first =
      writeLogFile(logs.string(), deck, at(), {"2027/01/03 ", "doc\n", "\n"});
  // The name without a number is taken, so O_EXCL refuses it with EEXIST and the next try, with
  // ".01", succeeds.
  Result<std::string> second =
      writeLogFile(logs.string(), deck, at(), {"again\n"});
  umask(old);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  // Two runs in one second: two files, neither written over.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(slurp(*first), "2027/01/03 doc\n\n");
  EXPECT_EQ(slurp(*second), "again\n");
  EXPECT_EQ(fs::path(*first).parent_path(), logs);
  EXPECT_EQ(modeOf(*first), 0600u);
  EXPECT_EQ(modeOf(logs), 0700u);
  EXPECT_EQ(modeOf(logs.parent_path()), 0700u);
}

TEST(LogFileTest, KeepsTheNewestOfTheDeckAndNothingElseIsTouched) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  const std::string deck = dir.write("a/deck.yaml", "");
  const std::string other = dir.write("b/deck.yaml", "");
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  for (int i = 0; i < 5; ++i) {
    dir.write("logs/" + logFileName(deck, at(i)), "old");
    dir.write("logs/" + logFileName(other, at(i)), "other deck");
  }
  // Named as the deck's oldest logs, but no regular file: left alone.
  const std::string oldest = logFileName(deck, at(-2));
  // The link points to a regular file of the user's, so it is spared only because the check looks
  // at the link itself.
  fs::create_symlink(dir.path() / "a/deck.yaml", logs / oldest);
  fs::create_directory(logs / logFileName(deck, at(-1)));
  // Not of recall's naming.
  const std::string notes = logFileName(deck, at(-3)) + ".keep";
  // The name begins like a log's but does not end with the deck's suffix.
  dir.write("logs/" + notes, "mine");
  dir.write("logs/notes.txt", "mine");
  std::set<std::string> foreign;
  // Giving a file to another user needs root, so other runs skip this and foreign stays empty.
  if (geteuid() == 0) {
    // Another user's file of the same name: left alone too.
    const std::string theirs = logFileName(deck, at(-4));
    dir.write("logs/" + theirs, "theirs");
    ASSERT_EQ(chown((logs / theirs).c_str(), 12345, 12345), 0);
    foreign.insert(theirs);
  }

  // The deck then has six logs that count, the new one included: at(0) to at(4) and at(10).
  // Keeping 3 removes the first three by name, at(0) to at(2).
  Result<std::string> written =
      writeLogFile(logs.string(), deck, at(10), {"new\n"}, 3);
  ASSERT_TRUE(written) << written.error().text;

  std::set<std::string> expected = {logFileName(deck, at(3)),
                                    logFileName(deck, at(4)),
                                    logFileName(deck, at(10)),
                                    oldest,
                                    logFileName(deck, at(-1)),
                                    notes,
                                    "notes.txt"};
  for (int i = 0; i < 5; ++i) expected.insert(logFileName(other, at(i)));
  expected.insert(foreign.begin(), foreign.end());
  // Comparing the whole listing catches a file removed wrongly as well as one left behind.
  EXPECT_EQ(entries(logs), expected);
}

TEST(LogFileTest, FailsWithTheStepAndThePath) {
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", "");
  const std::string file = dir.write("file", "");
  // mkdir on the regular file itself gives EEXIST, which is passed over; the step below it then
  // fails with ENOTDIR.
  Result<std::string> r = writeLogFile(file + "/recall", deck, at(), {"doc\n"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "mkdir " + file + "/recall: not a directory");

  if (geteuid() == 0) {
    const fs::path theirs = dir.path() / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(chown(theirs.c_str(), 12345, 12345), 0);
    r = writeLogFile(theirs.string(), deck, at(), {"doc\n"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "open " + theirs.string() +
                                  ": operation not permitted: the directory "
                                  "belongs to another user");
    // The owner is checked before a file is created, so the directory stays empty.
    EXPECT_EQ(entries(theirs), std::set<std::string>{});
  }
}

TEST(LogFileTest, AFileThatCannotBeWrittenWholeIsRemoved) {
  // As on a full disk: the system refuses the write past a size.
  TempDir dir;
  const std::string deck = dir.write("deck.yaml", "");
  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  const std::string earlier = logFileName(deck, at(-1));
  dir.write("logs/" + earlier, "earlier");
  const std::string big(64 * 1024, 'x');
  Result<std::string> r;
  {
    // The default action of SIGXFSZ ends the process, so it must be ignored before a write meets
    // the limit.
    SignalIgnored quiet(SIGXFSZ);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. A process without privileges may raise it again up to the
    // hard limit, but could not undo a lowered hard limit.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The first write can stop short at 4096 bytes; the one for the rest then fails with EFBIG.
    // With keep at 1, a successful write would have removed the earlier log, so its survival shows
    // that nothing is pruned after a failure.
    r = writeLogFile(logs.string(), deck, at(), {"2027/01/03 ", big, "\n"}, 1);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "write " +
                                (logs / logFileName(deck, at())).string() +
                                ": file too large");
  // Nothing half written stays, and the earlier log is not given up for it.
  EXPECT_EQ(entries(logs), std::set<std::string>{earlier});
}

TEST(LogFileTest, TheDirectoryFollowsXdgStateHomeElseHome) {
  struct Case {
    // An optional tells an unset variable from an empty one; for both, the cases expect the same
    // result.
    std::optional<std::string> state, home;
    const char* dir;  // nullptr: none
  };
  const Case cases[] = {
      {"/s", "/h", "/s/recall"},
      {std::nullopt, "/h", "/h/.local/state/recall"},
      {"", "/h", "/h/.local/state/recall"},
      // Not an absolute path: not taken.
      {"state", "/h", "/h/.local/state/recall"},
      {std::nullopt, std::nullopt, nullptr},
      {std::nullopt, "", nullptr},
  };
  for (const Case& c : cases) {
    // Names the failing row, with "(unset)" kept distinct from an empty value.
    SCOPED_TRACE(c.state.value_or("(unset)") + " " +
                 c.home.value_or("(unset)"));
    RunEnv env;
    env.stateHome = c.state;
    env.home = c.home;
    Result<std::string> dir = logDirectory(env);
    if (c.dir) {
      ASSERT_TRUE(dir) << dir.error().text;
      EXPECT_EQ(*dir, c.dir);
    } else {
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().text,
                "no directory for the log file: neither XDG_STATE_HOME nor "
                "HOME is set");
    }
  }
}

}  // namespace

// End-to-end runs of the program around writing the store back: the switch
// "W", the .bak file, failures on the way, and crashes in the middle.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "decks.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// Answers both questions (no clues): a response, then the pass reply.
const char kAnswers[] = "first\ny\nsecond\nn\n";

TEST(WriteBackE2ETest, LeavesStoreAndBakAloneWithoutW) {
  struct Case {
    const char* name;
    bool setW;
  };
  const Case cases[] = {{"W unset", false}, {"W empty", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("cards", kTwoDue);
    dir.write("cards.bak", "an older store\n");
    std::map<std::string, std::string> env = {{"DB", path}, {"USER", "ana"}};
    if (c.setW) env["W"] = "";

    RunResult r = runRecall(env, kAnswers);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(splitDump(r.err).document.find("a: first"), std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(path), kTwoDue);
    EXPECT_EQ(slurp(path + ".bak"), "an older store\n");
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"cards", "cards.bak"}));
  }
}

TEST(WriteBackE2ETest, WritesTheDumpedDocumentBackWithW) {
  // Any non-empty W turns the write-back on, "0" too.
  TempDir dir;
  std::string path = dir.write("cards", kTwoDue);
  RunResult r =
      runRecall({{"DB", path}, {"USER", "ana"}, {"W", "0"}}, kAnswers);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string doc = splitDump(r.err).document;
  ASSERT_NE(doc, "") << r.err;
  EXPECT_EQ(slurp(path), doc);
  EXPECT_NE(doc.find("a: first"), std::string::npos) << doc;
  EXPECT_NE(doc.find("a: second"), std::string::npos) << doc;
  EXPECT_EQ(slurp(path + ".bak"), kTwoDue);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards", "cards.bak"}));
}

TEST(WriteBackE2ETest, ARunThatChangesNothingLeavesTheDeckAndItsBakAlone) {
  // After a review, a run with nothing due writes nothing, so the .bak file
  // still undoes the review.
  TempDir dir;
  std::string path = dir.write("cards", kTwoDue);
  std::map<std::string, std::string> env = {
      {"DB", path}, {"USER", "ana"}, {"W", "1"}};
  RunResult first = runRecall(env, kAnswers);
  ASSERT_EQ(first.status, 0) << first.err;
  std::optional<std::string> written = slurp(path);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  RunResult second = runRecall(env, "");  // nothing is due any more
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(slurp(path), written);
  EXPECT_EQ(splitDump(second.err).document, written);
  EXPECT_EQ(slurp(path + ".bak"), kTwoDue);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards", "cards.bak"}));

  fs::rename(path + ".bak", path);
  EXPECT_EQ(slurp(path), kTwoDue);
}

TEST(WriteBackE2ETest, ARunThatChangesNothingPutsTheWrittenOrderBack) {
  // The written form's keys and bytes in another order: of the same size as
  // the written deck, but not its bytes, so it is written back in order.
  TempDir dir;
  std::string path = dir.write("cards", kTwoDue);
  std::map<std::string, std::string> env = {
      {"DB", path}, {"USER", "nobody"}, {"W", "1"}};
  ASSERT_EQ(runRecall(env, "").status, 0);
  const std::string written = slurp(path).value_or("");
  const std::string q1 =
      "    q1:\n      q: Two plus two?\n      clues: []\n      tags:\n"
      "      - math\n";
  const std::string q2 =
      "    q2:\n      q: Three times three?\n      clues: []\n      tags:\n"
      "      - math\n";
  ASSERT_NE(written.find(q1 + q2), std::string::npos) << written;
  struct Case {
    const char* name;
    std::string from, to;
  };
  const Case cases[] = {
      {"a question's fields", "      q: Two plus two?\n      clues: []\n",
       "      clues: []\n      q: Two plus two?\n"},
      {"the questions", q1 + q2, q2 + q1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string moved = replaceAll(written, c.from, c.to);
    ASSERT_NE(moved, written);
    ASSERT_EQ(moved.size(), written.size());
    dir.write("cards", moved);
    RunResult r = runRecall(env, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(path), written);
    EXPECT_EQ(slurp(path + ".bak"), moved);
  }
}

TEST(WriteBackE2ETest, ARunThatChangesNothingLeavesAnEditMeanwhileAlone) {
  // Every question skipped: nothing of the run to add to the deck someone
  // saved during it, so it stays as they saved it, and the .bak too.
  TempDir dir;
  std::string path = dir.write("cards", kTwoDue);
  std::map<std::string, std::string> env = {
      {"DB", path}, {"USER", "nobody"}, {"W", "1"}};
  RunResult written = runRecall(env, "");  // the deck in the written form
  ASSERT_EQ(written.status, 0) << written.err;
  std::optional<std::string> bak = slurp(path + ".bak");

  env["USER"] = "ana";
  RecallRun run(env);
  run.send("first\n");
  ASSERT_TRUE(run.waitFor(kPassPrompt)) << run.out();
  const std::string edited = std::string(kTwoDue) + "# edited meanwhile\n";
  dir.write("cards", edited);
  run.send("s\nsecond\ns\n");
  RunResult r = run.finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path), edited);
  EXPECT_EQ(slurp(path + ".bak"), bak);
}

TEST(WriteBackE2ETest, KeepsTheStoreWhenTheWriteFails) {
  // The store is not in the written form: it is written back even when no
  // answer was given, and only then is there nothing to point to.
  struct Case {
    const char* name;
    const char* input;
    std::string after;  // what the failure ends with
  };
  const Case cases[] = {{"answers given", kAnswers, kAnswersInTheLog},
                        {"no answer given", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("cards", kTwoDue);
    // Reading the store is not limited; writing past 100 bytes is.
    RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}},
                            c.input, {}, {"prlimit", "--fsize=100"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("recall: write " + path + ": file too large\n" +
                                c.after))
        << r.err;
    EXPECT_EQ(slurp(path), kTwoDue);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards"}));
  }
}

// Makes dir, holding the deck at path, one the run cannot write to. As
// root, whom a directory's mode does not stop, the run is then made
// another user's (opts.prefix), who owns the deck and the directory.
void shutOut(const TempDir& top, const fs::path& dir, const std::string& path,
             RunOptions& opts) {
  if (geteuid() == 0) {
    fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_exec);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    opts.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                   "--clear-groups"};
  }
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec |
                           fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

TEST(WriteBackE2ETest, RefusesADeckInADirectoryItCannotWriteToBeforeAsking) {
  // As another user than root, whom a directory's mode does not stop.
  TempDir top;
  const fs::path dir = top.path() / "decks";
  fs::create_directory(dir);
  std::string path = top.write("decks/cards", kTwoDue);
  RunOptions opts;
  ASSERT_NO_FATAL_FAILURE(shutOut(top, dir, path, opts));
  RunResult r =
      runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, kAnswers, opts);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "recall: " + path +
                       ": not opened for writing back (W is set): the "
                       "write-back puts the new deck beside it, and its "
                       "directory " +
                       dir.string() +
                       " cannot be written to (permission denied). Run "
                       "without W to review without writing the deck back.\n");
  // Without W the review is as always.
  r = runRecall({{"DB", path}, {"USER", "ana"}}, kAnswers, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.out, "> Q: "), 2) << r.out;
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(slurp(path), kTwoDue);
}

// The commands that change the deck without W are refused there too, in
// their own words: W has nothing to do with them.
TEST(WriteBackE2ETest, CommandsRefuseADeckInADirectoryTheyCannotWriteTo) {
  TempDir top;
  const fs::path dir = top.path() / "decks";
  fs::create_directory(dir);
  std::string path = top.write("decks/cards", kTwoDue);
  const std::string cards = top.write("cards.csv", "question\nNew?\n");
  RunOptions opts;
  ASSERT_NO_FATAL_FAILURE(shutOut(top, dir, path, opts));
  const std::vector<std::vector<std::string>> commands = {
      {"--undo"}, {"--add", "New?"}, {"--import", cards}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    opts.args = args;
    RunResult r = runRecall({{"DB", path}, {"USER", "ana"}}, "", opts);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "recall: " + path +
                         ": not changed: the write-back puts the new deck "
                         "beside it, and its directory " +
                         dir.string() +
                         " cannot be written to (permission denied).\n");
  }
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(slurp(path), kTwoDue);
}

// Nothing but a failure shows the flushes to disk. The new file is flushed
// before the store is touched: when that fails, so does the write-back, with
// the store, its ".bak" file and the directory as they were. The directory
// is flushed after the files have changed places.
TEST(WriteBackE2ETest, FlushesTheNewFileFirstAndTheDirectoryLast) {
  {
    TempDir dir;
    std::string path = dir.write("cards", kTwoDue);
    dir.write("cards.bak", "an older store\n");
    std::map<std::string, std::string> env =
        withShim({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "fsync_fails");
    env["RECALL_FSYNC_FAILS"] = "file";
    RunResult r = runRecall(env, kAnswers);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("recall: write " + path +
                                ": input/output error\n" + kAnswersInTheLog))
        << r.err;
    EXPECT_EQ(slurp(path), kTwoDue);
    EXPECT_EQ(slurp(path + ".bak"), "an older store\n");
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"cards", "cards.bak"}));
  }
  TempDir dir, logDir;
  std::string path = dir.write("cards", kTwoDue);
  const std::string log = (logDir.path() / "calls").string();
  std::map<std::string, std::string> env =
      withShim({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "fsync_fails");
  env["RECALL_CALLS_LOG"] = log;
  RunResult r = runRecall(env, kAnswers);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(path)->find("a: first"), std::string::npos);
  std::string calls = slurp(log).value_or("");
  // The new file is named with its inode at once, then flushed, and only
  // then swapped in.
  EXPECT_TRUE(calls.starts_with("rename\nfsync file\n")) << calls;
  EXPECT_TRUE(calls.ends_with("rename\nfsync dir\n")) << calls;
}

TEST(WriteBackE2ETest, KeepsAPrivateDeckPrivate) {
  TempDir dir;
  std::string path = dir.write("cards", kTwoDue);
  chmod(path.c_str(), 0600);
  RunResult r =
      runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, kAnswers);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(slurp(path)->find("a: first"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((path + ".bak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WriteBackE2ETest, WritesThroughALinkToTheDeck) {
  TempDir dir;
  fs::create_directory(dir.path() / "decks");
  std::string target = dir.write("decks/cards", kTwoDue);
  std::string link = (dir.path() / "cards").string();
  fs::create_symlink("decks/cards", link);
  RunResult r =
      runRecall({{"DB", link}, {"USER", "ana"}, {"W", "1"}}, kAnswers);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), splitDump(r.err).document);
  EXPECT_NE(slurp(target)->find("a: first"), std::string::npos);
  EXPECT_EQ(slurp(target + ".bak"), kTwoDue);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards", "decks"}));
  EXPECT_EQ(entries(dir.path() / "decks"),
            (std::set<std::string>{"cards", "cards.bak"}));
}

TEST(WriteBackE2ETest, KeepsTheAnswersWhenTheLogHitsTheFileSizeLimit) {
  // The log file already holds more than the limit allows, so the log's
  // write fails (and raises SIGXFSZ); the deck itself is small enough.
  TempDir dir;
  std::string path = dir.write("cards", kTwoDue);
  std::string log = dir.write("review.log", std::string(8192, '#') + "\n");
  RunResult r = runRecall(
      {{"DB", path}, {"USER", "ana"}, {"W", "1"}, {"LOG", log}}, kAnswers, {},
      {"prlimit", "--fsize=4096", "sh", "-c", "exec \"$0\" 2>>\"$LOG\""});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string now = slurp(path).value_or("");
  EXPECT_NE(now.find("a: first"), std::string::npos) << now;
  EXPECT_NE(now.find("a: second"), std::string::npos) << now;
  EXPECT_EQ(slurp(path + ".bak"), kTwoDue);
  EXPECT_EQ(slurp(log), std::string(8192, '#') + "\n");
}

TEST(WriteBackE2ETest, StopsWhenTheStoreCannotBeMovedAside) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)>
        meanwhile;  // while the dialogue waits
    const char* reason;
    std::set<std::string> after;  // the directory afterwards
  };
  const Case cases[] = {
      {"store removed",
       [](const std::string& p) { fs::remove(p); },
       "no such file or directory",
       {}},
      {"directory at .bak",
       [](const std::string& p) { fs::create_directory(p + ".bak"); },
       "is a directory",
       {"cards", "cards.bak"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("cards", kTwoDue);
    RecallRun run({{"DB", path}, {"USER", "ana"}, {"W", "1"}});
    run.send("first\n");
    ASSERT_TRUE(run.waitFor(kPassPrompt)) << run.out();
    c.meanwhile(path);
    run.send("y\nsecond\ny\n");
    RunResult r = run.finish();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("recall: rename " + path + " " + path +
                                ".bak: " + c.reason + "\n" + kAnswersInTheLog))
        << r.err;
    EXPECT_EQ(entries(dir.path()), c.after);
    if (fs::exists(path)) {
      EXPECT_EQ(slurp(path), kTwoDue);
    }
  }
}

TEST(WriteBackE2ETest, StoreHoldsOneWholeDocumentWhereverTheRunIsKilled) {
  // Killed before each write, fsync, link and rename in turn, until a run
  // gets through; each way of moving the old file aside in turn. The link
  // way leaves the deck's name missing for one instant, with the deck as
  // its .bak file, which the next opening names.
  struct Case {
    const char* way;
    std::map<std::string, std::string> env;
    bool standsAside;
  };
  const Case cases[] = {
      {"exchange", {}, false},
      {"link", {{"RECALL_NO_EXCHANGE", "1"}}, true},
      {"copy", {{"RECALL_NO_EXCHANGE", "1"}, {"RECALL_NO_LINK", "1"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    // Nothing is due for a stranger, so every run writes the same document.
    std::map<std::string, std::string> env = withShim(c.env, "kill_at");
    env.insert({{"USER", "nobody"}, {"W", "1"}});

    std::string fresh;
    {
      TempDir dir;
      env["DB"] = dir.write("cards", kTwoDue);
      RunResult r = runRecall(env, "");
      ASSERT_EQ(r.status, 0) << r.err;
      fresh = *slurp(env["DB"]);
      ASSERT_NE(fresh, kTwoDue);
    }

    bool sawOld = false, sawNew = false, sawAside = false, through = false;
    for (int n = 1; n <= 50 && !through; ++n) {
      SCOPED_TRACE("killed at call " + std::to_string(n));
      TempDir dir;
      env["DB"] = dir.write("cards", kTwoDue);
      env["RECALL_KILL_AT"] = std::to_string(n);
      RunResult r = runRecall(env, "");
      std::optional<std::string> now = slurp(env["DB"]);
      if (!now && c.standsAside) {
        sawAside = true;
        EXPECT_EQ(slurp(env["DB"] + ".bak"), kTwoDue);
        RunResult next = runRecall({{"DB", env["DB"]}, {"USER", "nobody"}}, "");
        EXPECT_EQ(next.status, 2);
        EXPECT_EQ(next.err, "recall: open " + env["DB"] +
                                ": no such file or directory (" + env["DB"] +
                                ".bak, the deck before the latest write-back, "
                                "is there: mv " +
                                env["DB"] + ".bak " + env["DB"] +
                                " puts it back)\n");
        continue;
      }
      ASSERT_TRUE(now);
      if (r.status == 0) {
        through = true;
        EXPECT_EQ(*now, fresh);
        continue;
      }
      ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
      if (*now == kTwoDue)
        sawOld = true;
      else if (*now == fresh)
        sawNew = true;
      else
        ADD_FAILURE() << "the store holds neither document:\n" << *now;
    }
    EXPECT_TRUE(through);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
    EXPECT_EQ(sawAside, c.standsAside);
  }
}

TEST(WriteBackE2ETest, KeepsEarlierAttemptsWhenTheRandomSourceFails) {
  // The random source fails after n calls, for growing n, until a run gets
  // through. Some run must have recorded the first answer and then failed.
  bool sawFirstOnly = false, through = false;
  for (int n = 0; n <= 10 && !through; ++n) {
    SCOPED_TRACE("random source fails after " + std::to_string(n) + " calls");
    TempDir dir;
    std::string path = dir.write("cards", kTwoDue);
    std::map<std::string, std::string> env =
        withShim({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "random_fails");
    env["RECALL_RANDOM_OK"] = std::to_string(n);
    RunResult r = runRecall(env, kAnswers);
    std::string now = slurp(path).value_or("");
    bool first = now.find("a: first") != std::string::npos;
    bool second = now.find("a: second") != std::string::npos;
    if (r.status == 0) {
      through = true;
      EXPECT_TRUE(first && second) << now;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(splitDump(r.err).document, "") << r.err;
    EXPECT_EQ(r.err.find("knowledge:"), std::string::npos) << r.err;
    EXPECT_NE(now, kTwoDue) << "not written back";
    EXPECT_FALSE(second) << now;
    if (first) sawFirstOnly = true;
  }
  EXPECT_TRUE(through);
  EXPECT_TRUE(sawFirstOnly);
}

}  // namespace

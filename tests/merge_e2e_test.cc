// End-to-end runs of recall --merge: as git's merge driver on real branches
// of a real repository, and on a sync tool's conflict copy.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "decks.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs cmd with sh in dir, git kept away from any configuration but the
// repository's own and from any repository named by the environment (as
// GIT_DIR is in a hook that runs the tests); its exit status, with standard
// output and error in out.
int sh(const fs::path& dir, const std::string& cmd,
       std::string* out = nullptr) {
  std::string line = "cd " + shellQuoted(dir.string()) +
                     " && unset $(git rev-parse --local-env-vars)" +
                     " && export HOME=" + shellQuoted(dir.string()) +
                     " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null && (" +
                     cmd + ") 2>&1";
  std::FILE* p = popen(line.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    text.append(buf, n);
  int st = pclose(p);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A repository in dir holding the deck on branch main, with recall as the
// deck's merge driver; without driver, as a fresh clone is: the attribute
// names recall, but the clone's configuration sets no driver.
void makeRepository(const TempDir& dir, bool driver = true) {
  dir.write("deck.yaml", kTwoDue);
  dir.write(".gitattributes", "*.yaml merge=recall\n");
  dir.write(".gitignore", "*.bak\n");
  std::string out;
  ASSERT_EQ(sh(dir.path(),
               "git init -q -b main && git config user.name Test && "
               "git config user.email test@example.org && " +
                   (driver ? "git config merge.recall.driver " +
                                 shellQuoted(shellQuoted(recallPath()) +
                                             " --merge %O %A %B %P") +
                                 " && "
                           : std::string()) +
                   "git add -A && git commit -qm deck",
               &out),
            0)
      << out;
}

// recall run by sh in dir with args, as a person runs it there.
int shRecall(const TempDir& dir, const std::string& args,
             std::string* out = nullptr) {
  return sh(dir.path(), shellQuoted(recallPath()) + " " + args, out);
}

// Reviews the deck in dir as ana, answering both questions.
void review(const TempDir& dir, const std::string& a, const std::string& b) {
  std::string path = (dir.path() / "deck.yaml").string();
  RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}},
                          a + "\ny\n" + b + "\nn\n");
  ASSERT_EQ(r.status, 0) << r.err;
}

void commitAll(const TempDir& dir, const std::string& what) {
  std::string out;
  ASSERT_EQ(sh(dir.path(), "git commit -qam " + shellQuoted(what), &out), 0)
      << out;
}

// In dir, a review on the branch laptop and one on main, each committed.
void reviewOnTwoBranches(const TempDir& dir) {
  ASSERT_EQ(sh(dir.path(), "git checkout -qb laptop"), 0);
  review(dir, "laptop-1", "laptop-2");
  commitAll(dir, "review on the laptop");
  ASSERT_EQ(sh(dir.path(), "git checkout -q main"), 0);
  review(dir, "desktop-1", "desktop-2");
  commitAll(dir, "review on the desktop");
}

// Every answer of the reviews on both branches is in deck, once.
void expectEveryAnswer(const std::string& deck) {
  for (const char* a : {"laptop-1", "laptop-2", "desktop-1", "desktop-2"})
    EXPECT_EQ(count(deck, std::string("a: ") + a + "\n"), 1) << a << "\n"
                                                             << deck;
}

TEST(MergeE2ETest, MergesTheReviewsOfTwoBranches) {
  TempDir dir;
  makeRepository(dir);
  reviewOnTwoBranches(dir);

  std::string out;
  ASSERT_EQ(sh(dir.path(), "git merge -q --no-edit laptop", &out), 0) << out;
  std::string deck = slurp((dir.path() / "deck.yaml").string()).value_or("");
  expectEveryAnswer(deck);
  EXPECT_EQ(count(deck, "pass: "), 4) << deck;
  EXPECT_EQ(sh(dir.path(), "git status --porcelain", &out), 0);
  EXPECT_EQ(out, "");
  // The merged deck is one recall reads, in its written form.
  RunResult again = runRecall({{"DB", (dir.path() / "deck.yaml").string()},
                               {"USER", "nobody"},
                               {"W", "1"}},
                              "");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(slurp((dir.path() / "deck.yaml").string()), deck);
}

// The deck at path with each conflict settled as the README says: the lines
// of one side kept, the other side's lines and the marker lines deleted.
void settle(const std::string& path, bool keepOurs) {
  std::string text = slurp(path).value_or("");
  std::string out;
  int side = 0;  // 0 outside a conflict, 1 in ours, 2 in theirs
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at) + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    if (line.starts_with("<<<<<<< "))
      side = 1;
    else if (line == "=======\n")
      side = 2;
    else if (line.starts_with(">>>>>>> "))
      side = 0;
    else if (side == 0 || (side == 1) == keepOurs)
      out += line;
  }
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

// In dir, main and the branch laptop, each with its own review and its own
// rewording of the first question's text, as the deck's tip.
void divergeWithReviews(const TempDir& dir) {
  const std::string path = (dir.path() / "deck.yaml").string();
  auto work = [&](const char* branch, const char* a, const char* b,
                  const char* text) {
    ASSERT_EQ(sh(dir.path(), std::string("git checkout -q ") + branch), 0);
    review(dir, a, b);
    std::string deck = slurp(path).value_or("");
    ASSERT_NE(deck.find("q: Two plus two?\n"), std::string::npos) << deck;
    deck.replace(deck.find("Two plus two?"), 13, text);
    dir.write("deck.yaml", deck);
    commitAll(dir, text);
  };
  ASSERT_EQ(sh(dir.path(), "git branch laptop"), 0);
  work("laptop", "laptop-1", "laptop-2", "Two plus five?");
  work("main", "desktop-1", "desktop-2", "Two plus six?");
}

TEST(MergeE2ETest, WritesBothVersionsOfAConflictBetweenMarkers) {
  TempDir dir;
  makeRepository(dir);
  divergeWithReviews(dir);
  const std::string path = (dir.path() / "deck.yaml").string();

  std::string out;
  EXPECT_NE(sh(dir.path(), "git merge -q --no-edit laptop", &out), 0) << out;
  // The lines name the deck and the text's own lines, never git's
  // temporary files or the question's identifier.
  std::string deck = slurp(path).value_or("");
  EXPECT_NE(out.find("deck.yaml:5: question \"q1\": q is \"Two plus six?\" on "
                     "our side, changed on both sides since the base\n"
                     "deck.yaml:7: question \"q1\": q is \"Two plus five?\" "
                     "on their side, changed on both sides since the base\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(".merge_file"), std::string::npos) << out;
  EXPECT_TRUE(
      deck.starts_with("knowledge:\n"
                       "  questions:\n"
                       "    q1:\n"
                       "<<<<<<< ours\n"
                       "      q: Two plus six?\n"
                       "=======\n"
                       "      q: Two plus five?\n"
                       ">>>>>>> theirs\n"
                       "      clues: []\n"))
      << deck;
  // Every answer of both sides is in the deck git leaves.
  expectEveryAnswer(deck);
  EXPECT_EQ(sh(dir.path(), "git merge --abort"), 0);

  // The same three versions given directly: exit status 1, and the lines
  // name OURS, which holds both versions.
  ASSERT_EQ(sh(dir.path(),
               "git show main~1:deck.yaml >base.txt && "
               "git show main:deck.yaml >ours.txt && "
               "git show laptop:deck.yaml >theirs.txt"),
            0);
  const std::string theirs =
      slurp((dir.path() / "theirs.txt").string()).value_or("");
  EXPECT_EQ(
      sh(dir.path(),
         shellQuoted(recallPath()) + " --merge base.txt ours.txt theirs.txt",
         &out),
      1);
  EXPECT_EQ(out,
            "ours.txt:5: question \"q1\": q is \"Two plus six?\" on our side, "
            "changed on both sides since the base\n"
            "ours.txt:7: question \"q1\": q is \"Two plus five?\" on their "
            "side, changed on both sides since the base\n");
  EXPECT_EQ(slurp((dir.path() / "ours.txt").string()), deck);
  EXPECT_EQ(slurp((dir.path() / "theirs.txt").string()), theirs);
}

TEST(MergeE2ETest, AConflictSettledByHandKeepsEveryAnswer) {
  TempDir dir;
  makeRepository(dir);
  divergeWithReviews(dir);
  const std::string path = (dir.path() / "deck.yaml").string();
  std::string out;
  ASSERT_NE(sh(dir.path(), "git merge -q --no-edit laptop", &out), 0) << out;
  const std::string marked = slurp(path).value_or("");

  // Unsettled, the deck opens for nothing; each way says where and how.
  const std::string hint =
      path +
      ":4: this line is a marker line of an unresolved merge "
      "conflict: keep the lines of one side, ours above the ======= line or "
      "theirs below it, and delete the other side's lines and the marker "
      "lines (<<<<<<<, =======, >>>>>>>)\n";
  RunResult asked =
      runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "4\ny\n");
  EXPECT_EQ(asked.status, 2);
  EXPECT_EQ(asked.out, "");
  EXPECT_TRUE(asked.err.starts_with("recall: " + path + ": yaml: "))
      << asked.err;
  EXPECT_TRUE(asked.err.ends_with("\n" + hint)) << asked.err;
  RunResult status =
      runRecall({{"DB", path}, {"USER", "ana"}}, "", {"--status"});
  EXPECT_EQ(status.status, 2);
  EXPECT_TRUE(status.err.ends_with("\n" + hint)) << status.err;
  RunResult check = runRecall({{"DB", path}}, "", {"--check"});
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_EQ(check.out,
            path +
                ":4: unresolved merge conflict, to line 8: keep the lines "
                "of one side, ours above the ======= line or theirs below "
                "it, and delete the other side's lines and the marker "
                "lines (<<<<<<<, =======, >>>>>>>)\n");
  EXPECT_EQ(slurp(path), marked);

  // Settled by keeping their text, added and committed.
  settle(path, false);
  ASSERT_EQ(
      sh(dir.path(), "git add deck.yaml && git commit -q --no-edit", &out), 0)
      << out;
  EXPECT_EQ(sh(dir.path(), "git status --porcelain", &out), 0);
  EXPECT_EQ(out, "");
  RunResult clean = runRecall({{"DB", path}}, "", {"--check"});
  EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
  std::string deck = slurp(path).value_or("");
  EXPECT_EQ(count(deck, "q: Two plus five?\n"), 1) << deck;
  EXPECT_EQ(count(deck, "Two plus six?"), 0) << deck;
  expectEveryAnswer(deck);
  EXPECT_EQ(count(deck, "pass: "), 4) << deck;
  // And it opens for a review, which finds both reviews in ana's history.
  RunResult status2 =
      runRecall({{"DB", path}, {"USER", "ana"}}, "", {"--status"});
  EXPECT_EQ(status2.status, 0) << status2.err;
  RunResult again =
      runRecall({{"DB", path}, {"USER", "nobody"}, {"W", "1"}}, "");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(slurp(path), deck);
}

TEST(MergeE2ETest, SettlesWhatGitsOwnLineMergeLeftWithoutTheDriver) {
  TempDir dir;
  makeRepository(dir, false);
  const std::string path = (dir.path() / "deck.yaml").string();
  reviewOnTwoBranches(dir);

  // git merges line by line, and stops with its own markers in the answers.
  std::string out;
  ASSERT_NE(sh(dir.path(), "git merge -q --no-edit laptop", &out), 0) << out;
  const std::string marked = slurp(path).value_or("");
  ASSERT_NE(marked.find("\n<<<<<<< HEAD\n"), std::string::npos) << marked;
  const std::string gitsWay =
      "run recall --merge deck.yaml while git still has the merge "
      "unresolved: it merges git's three versions of the deck, every answer "
      "of both sides kept, and says what is left; keeping one side by hand "
      "loses the other side's answers";
  // A review says so at the first marker, and --check at each region, with
  // a note that the clone has no driver; neither changes the deck.
  EXPECT_EQ(sh(dir.path(),
               "DB=deck.yaml USER=ana W=1 " + shellQuoted(recallPath()) +
                   " </dev/null 2>&1 >/dev/null | tail -n 1",
               &out),
            0);
  EXPECT_TRUE(out.starts_with("deck.yaml:"));
  EXPECT_TRUE(
      out.ends_with(": this line is a marker line git's own line "
                    "merge left: " +
                    gitsWay + "\n"))
      << out;
  EXPECT_EQ(
      sh(dir.path(),
         "DB=deck.yaml " + shellQuoted(recallPath()) + " --check 2>err", &out),
      1);
  EXPECT_NE(out.find(": unresolved merge conflict left by git's own line "
                     "merge, to line "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(gitsWay), std::string::npos) << out;
  EXPECT_EQ(slurp((dir.path() / "err").string()),
            "recall: note: .gitattributes has git merge deck.yaml with "
            "recall, but this clone sets no merge.recall.driver, so git "
            "merges it line by line and a merge of two reviews stops on "
            "every answer; set it once in this clone: git config "
            "merge.recall.driver 'recall --merge %O %A %B %P'\n");
  fs::remove(dir.path() / "err");
  EXPECT_EQ(slurp(path), marked);

  // recall --merge takes git's versions and merges them as the driver does.
  EXPECT_EQ(shRecall(dir, "--merge deck.yaml", &out), 0);
  EXPECT_EQ(out,
            "recall: merged git's versions of deck.yaml, every answer of both "
            "sides kept: now git add deck.yaml, and commit\n");
  ASSERT_EQ(
      sh(dir.path(), "git add deck.yaml && git commit -q --no-edit", &out), 0)
      << out;
  EXPECT_EQ(sh(dir.path(), "git status --porcelain", &out), 0);
  EXPECT_EQ(out, "");
  const std::string deck = slurp(path).value_or("");
  expectEveryAnswer(deck);
  EXPECT_EQ(count(deck, "pass: "), 4) << deck;
  RunResult status =
      runRecall({{"DB", path}, {"USER", "ana"}}, "", {"--status"});
  EXPECT_EQ(status.status, 0) << status.err;

  // Once the driver is set, --check has no note.
  ASSERT_EQ(sh(dir.path(), "git config merge.recall.driver " +
                               shellQuoted(shellQuoted(recallPath()) +
                                           " --merge %O %A %B %P")),
            0);
  EXPECT_EQ(sh(dir.path(),
               "DB=deck.yaml " + shellQuoted(recallPath()) + " --check", &out),
            0);
  EXPECT_EQ(out, "");
}

TEST(MergeE2ETest, MarksWhatGitsVersionsChangedBothWays) {
  TempDir dir;
  makeRepository(dir, false);
  divergeWithReviews(dir);
  const std::string path = (dir.path() / "deck.yaml").string();
  std::string out;
  ASSERT_NE(sh(dir.path(), "git merge -q --no-edit laptop", &out), 0) << out;

  EXPECT_EQ(shRecall(dir, "--merge deck.yaml", &out), 1);
  EXPECT_EQ(out,
            "deck.yaml:5: question \"q1\": q is \"Two plus six?\" on our "
            "side, changed on both sides since the base\n"
            "deck.yaml:7: question \"q1\": q is \"Two plus five?\" on their "
            "side, changed on both sides since the base\n"
            "recall: deck.yaml holds the conflicts listed above between "
            "marker lines, every answer of both sides kept: settle each, then "
            "git add deck.yaml, and commit\n");
  const std::string deck = slurp(path).value_or("");
  EXPECT_EQ(count(deck, "<<<<<<< ours\n"), 1) << deck;
  expectEveryAnswer(deck);
  // Nothing of recall's own is left beside the deck.
  EXPECT_EQ(
      sh(dir.path(), "git status --porcelain --untracked-files=all", &out), 0);
  EXPECT_EQ(out, "UU deck.yaml\n");
}

TEST(MergeE2ETest, MergesOneFileOnlyWhereGitLeftItsMergeUnresolved) {
  struct Case {
    const char* name;
    const char* setup;  // run by sh in a repository made as for a review
    bool repository;
    const char* err;  // after "recall: "
  };
  const Case cases[] = {
      {"outside a work tree", "", false,
       "deck.yaml is not in a git work tree (...): recall --merge with one "
       "file merges "
       "the versions of a deck whose merge git left unresolved; for two "
       "files, recall --merge OURS THEIRS. Nothing was changed"},
      {"merged already", "true", true,
       "deck.yaml has no merge that git left unresolved (git status lists no "
       "conflict on it): recall --merge with one file merges git's versions "
       "of a deck whose merge stopped. Nothing was changed"},
      {"removed on one side",
       "git checkout -qb laptop && git rm -q deck.yaml && git commit -qm rm "
       "&& git checkout -q main && echo 'cadence: [2d]' >>deck.yaml && "
       "git commit -qam more && git merge -q --no-edit laptop",
       true,
       "deck.yaml was removed on their side of the merge, and changed on the "
       "other: there is nothing to merge. Keep it with git add deck.yaml, or "
       "remove it with git rm deck.yaml. Nothing was changed"},
      // Writing the merge would put a new file under the deck's name, and
      // the other name would keep git's markers.
      {"a deck of two names",
       "git checkout -qb laptop && sed -i 's/Two plus two/Two and two/' "
       "deck.yaml && git commit -qam a && git checkout -q main && sed -i "
       "'s/Two plus two/Two with two/' deck.yaml && git commit -qam b; "
       "git merge -q --no-edit laptop; ln deck.yaml other.yaml",
       true,
       "deck.yaml: not merged: the deck has 2 hard links (names of one "
       "file), and a write-back would part them: it puts a new file under "
       "this name, and the other names would keep the old deck. Make the "
       "other names symbolic links to it, then merge again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.repository) {
      makeRepository(dir, false);
      sh(dir.path(), c.setup);
    } else {
      dir.write("deck.yaml", kTwoDue);
    }
    const std::string before =
        slurp((dir.path() / "deck.yaml").string()).value_or("");
    const std::set<std::string> names = entries(dir.path());
    std::string out;
    EXPECT_EQ(shRecall(dir, "--merge deck.yaml", &out), 2);
    // git's own words stand for "(...)".
    const std::string err = std::string("recall: ") + c.err + "\n";
    const std::size_t own = err.find("(...)");
    if (own == std::string::npos) {
      EXPECT_EQ(out, err);
    } else {
      EXPECT_TRUE(out.starts_with(err.substr(0, own + 1))) << out;
      EXPECT_TRUE(out.ends_with(err.substr(own + 4))) << out;
    }
    EXPECT_EQ(slurp((dir.path() / "deck.yaml").string()), before);
    EXPECT_EQ(entries(dir.path()), names);
  }
}

TEST(MergeE2ETest, NoDeckWithAMarkerLineOpensWhereverItStands) {
  struct Case {
    const char* name;
    const char* q;       // the first question's text, as in the deck
    const char* reason;  // after "recall: PATH: "
    const char* hint;    // after "PATH:"
    const char* check;   // after "PATH:"
  };
  const char* settle =
      "keep the lines of one side, ours above the ======= line or theirs "
      "below it, and delete the other side's lines and the marker lines "
      "(<<<<<<<, =======, >>>>>>>)";
  const char* gits =
      "run recall --merge PATH while git still has the merge unresolved: it "
      "merges git's three versions of the deck, every answer of both sides "
      "kept, and says what is left; keeping one side by hand loses the other "
      "side's answers";
  const std::string recallsHint =
      std::string(
          "this line is a marker line of an unresolved merge "
          "conflict: ") +
      settle;
  const Case cases[] = {
      {"git's, inside double quotes",
       "\"The capital of\n<<<<<<< HEAD\nFrance\n=======\nSpain\n>>>>>>> "
       "feature\n?\"",
       "not opened: it holds the marker lines of a merge conflict not yet "
       "settled",
       "6: this line is a marker line git's own line merge left: GITS",
       "6: unresolved merge conflict left by git's own line merge, to line "
       "10: GITS"},
      {"recall's, inside single quotes",
       "'Two\n<<<<<<< ours\nplus\n=======\ntwo\n>>>>>>> theirs\n?'",
       "not opened: it holds the marker lines of a merge conflict not yet "
       "settled",
       "6: RECALLS", "6: unresolved merge conflict, to line 10: SETTLE"},
      {"one alone, inside double quotes", "\"Two\n=======\nplus two?\"",
       "not opened: it holds the marker lines of a merge conflict not yet "
       "settled",
       "6: RECALLS",
       "6: a merge conflict's marker line outside any conflict: keep the side "
       "it belongs with, and delete the line"},
      {"at the first column of a block text",
       "|-\n        Two plus\n<<<<<<< ours\n        two?",
       "yaml: line 9: could not find expected ':'", "7: RECALLS",
       "7: unresolved merge conflict with no >>>>>>> line to end it: SETTLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string text =
        replaceAll(kTwoDue, "q1: {q: Two plus two?, clues: [], tags: [math]}",
                   std::string("q1:\n      tags: [math]\n      q: ") + c.q);
    const std::string path = dir.write("deck.yaml", text);
    auto filled = [&](std::string t) {
      t = replaceAll(t, "GITS", gits);
      t = replaceAll(t, "RECALLS", recallsHint);
      t = replaceAll(t, "SETTLE", settle);
      return replaceAll(t, "PATH", path);
    };
    RunResult r =
        runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "4\ny\n9\ny\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "recall: " + path + ": " + c.reason + "\n" + path + ":" +
                         filled(c.hint) + "\n");
    RunResult check = runRecall({{"DB", path}}, "", {"--check"});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_EQ(check.out, path + ":" + filled(c.check) + "\n");
    const std::string ours = dir.write("ours.yaml", kTwoDue);
    RunResult merge = runRecall({}, "", {"--merge", ours, path});
    EXPECT_EQ(merge.status, 2);
    EXPECT_TRUE(merge.err.starts_with("recall: " + path + ": " + c.reason))
        << merge.err;
    EXPECT_EQ(slurp(path), text);
    EXPECT_EQ(slurp(ours), kTwoDue);
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"deck.yaml", "ours.yaml"}));
  }
}

TEST(MergeE2ETest, GitsMarkersInsideAQuotedTextKeepTheDeckShut) {
  TempDir dir;
  makeRepository(dir, false);
  const std::string path = (dir.path() / "deck.yaml").string();
  // A text of several lines, reworded on two branches, by hand.
  auto edit = [&](const std::string& capital) {
    dir.write("deck.yaml",
              replaceAll(kTwoDue, "{q: Two plus two?, clues: [], tags: [math]}",
                         "\n      q: \"What is the capital\nof\n" + capital +
                             "\n?\"\n      tags: [math]"));
  };
  edit("Peru");
  commitAll(dir, "a text of lines");
  ASSERT_EQ(sh(dir.path(), "git checkout -qb laptop"), 0);
  edit("France");
  commitAll(dir, "France");
  ASSERT_EQ(sh(dir.path(), "git checkout -q main"), 0);
  edit("Spain");
  commitAll(dir, "Spain");
  std::string out;
  ASSERT_NE(sh(dir.path(), "git merge -q --no-edit laptop", &out), 0) << out;
  const std::string marked = slurp(path).value_or("");
  ASSERT_NE(marked.find("\n<<<<<<< HEAD\nSpain\n=======\nFrance\n>>>>>>> "
                        "laptop\n"),
            std::string::npos)
      << marked;

  // The YAML holds, the text would ask the markers: the deck opens for
  // nothing.
  RunResult asked =
      runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "x\ny\nx\ny\n");
  EXPECT_EQ(asked.status, 2);
  EXPECT_EQ(asked.out, "");
  EXPECT_TRUE(asked.err.starts_with(
      "recall: " + path +
      ": not opened: it holds the marker lines of a merge conflict not yet "
      "settled\n" +
      path + ":6: this line is a marker line git's own line merge left: "))
      << asked.err;
  EXPECT_EQ(slurp(path), marked);
  EXPECT_FALSE(fs::exists(path + ".bak"));

  // recall's merge finds the text changed both ways, and marks it whole.
  EXPECT_EQ(shRecall(dir, "--merge deck.yaml", &out), 1);
  const std::string deck = slurp(path).value_or("");
  EXPECT_NE(deck.find("<<<<<<< ours\n      q: What is the capital of Spain "
                      "?\n=======\n      q: What is the capital of France "
                      "?\n>>>>>>> theirs\n"),
            std::string::npos)
      << deck;
}

TEST(MergeE2ETest, MergesASyncConflictCopyWithoutABase) {
  TempDir dir;
  std::string deck = dir.write("deck.yaml", kTwoDue);
  std::string copy = dir.write("deck (conflict copy).yaml", kTwoDue);
  RunResult one = runRecall({{"DB", deck}, {"USER", "ana"}, {"W", "1"}},
                            "here-1\ny\nhere-2\ny\n");
  ASSERT_EQ(one.status, 0) << one.err;
  RunResult two = runRecall({{"DB", copy}, {"USER", "ana"}, {"W", "1"}},
                            "there-1\ny\nthere-2\nn\n");
  ASSERT_EQ(two.status, 0) << two.err;
  fs::remove(deck + ".bak");
  fs::remove(copy + ".bak");
  std::string copied = slurp(copy).value_or("");

  RunResult merged = runRecall({}, "", {"--merge", deck, copy});
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, "");
  EXPECT_EQ(merged.err, "");
  std::string now = slurp(deck).value_or("");
  for (const char* a : {"here-1", "here-2", "there-1", "there-2"})
    EXPECT_EQ(count(now, std::string("a: ") + a + "\n"), 1) << a << "\n" << now;
  EXPECT_EQ(slurp(copy), copied);
  // Nothing left beside them: no lock, no temporary file, no backup.
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"deck.yaml", "deck (conflict copy).yaml"}));
}

TEST(MergeE2ETest, StopsWithoutWritingWhenAnInputCannotBeMerged) {
  struct Case {
    const char* name;
    std::string theirs;
    std::string message;  // after "recall: ", THEIRS for its path
  };
  const Case cases[] = {
      {"not YAML", "knowledge: [\n",
       "THEIRS: yaml: line 2: did not find expected node content"},
      {"missing", "", "open THEIRS: no such file or directory"},
      {"a conflict left in it",
       replaceAll(kTwoDue, "    q1:", "<<<<<<< ours\n=======\n    q1:") +
           ">>>>>>> theirs\n",
       "THEIRS: yaml: line 4: could not find expected ':'\n"
       "THEIRS:3: this line is a marker line of an unresolved merge "
       "conflict: keep the lines of one side, ours above the ======= line or "
       "theirs below it, and delete the other side's lines and the marker "
       "lines (<<<<<<<, =======, >>>>>>>)"},
      {"a key the result would drop",
       std::string(kTwoDue) + "comment: keep me\n",
       "THEIRS: not merged: the merged deck would drop what these lines "
       "hold:\nTHEIRS:10: unknown key \"comment\" in the top level, ignored "
       "with its value: the top level has only knowledge, users and "
       "cadence\nCorrect them, then merge again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string ours = dir.write("ours.yaml", kTwoDue);
    std::string base = dir.write("base.yaml", kTwoDue);
    std::string theirs = (dir.path() / "theirs.yaml").string();
    if (!c.theirs.empty()) dir.write("theirs.yaml", c.theirs);
    RunResult r = runRecall({}, "", {"--merge", ours, theirs});
    EXPECT_EQ(r.status, 2);
    std::string message = replaceAll(c.message, "THEIRS", theirs);
    EXPECT_EQ(r.err, "recall: " + message + "\n");
    EXPECT_EQ(slurp(ours), kTwoDue);
    // As git's driver, with the path it merges: that path, and which side.
    r = runRecall({}, "", {"--merge", base, ours, theirs, "decks/deck.yaml"});
    EXPECT_EQ(r.status, 2);
    message = replaceAll(c.message, "THEIRS", "decks/deck.yaml (theirs)");
    EXPECT_EQ(r.err, "recall: " + message + "\n");
    EXPECT_EQ(slurp(ours), kTwoDue);
  }
}

TEST(MergeE2ETest, RefusesAHardLinkedOursAsAReviewWithWDoes) {
  // Writing the merge would put a new file under OURS, and the other name
  // would keep the old deck. THEIRS may have links: it is only read.
  TempDir dir;
  std::string ours = dir.write("ours.yaml", kTwoDue);
  std::string theirs = dir.write("theirs.yaml", kTwoDue);
  std::filesystem::create_hard_link(ours, dir.path() / "other.yaml");
  std::filesystem::create_hard_link(theirs, dir.path() / "theirs2.yaml");
  RunResult r = runRecall({}, "", {"--merge", ours, theirs});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "recall: " + ours +
                ": not merged: the deck has 2 hard links (names of one file), "
                "and a write-back would part them: it puts a new file under "
                "this name, and the other names would keep the old deck. "
                "Make the other names symbolic links to it, then merge "
                "again.\n");
  EXPECT_EQ(std::filesystem::hard_link_count(ours), 2u);
  EXPECT_EQ(slurp(ours), kTwoDue);
  EXPECT_EQ(entries(dir.path()),
            (std::set<std::string>{"ours.yaml", "other.yaml", "theirs.yaml",
                                   "theirs2.yaml"}));

  // Without the other name OURS merges, THEIRS's second name no matter.
  fs::remove(dir.path() / "other.yaml");
  r = runRecall({}, "", {"--merge", ours, theirs});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

// Every file of a merge named with bytes a terminal acts on: the messages
// name each escaped, the conflict lines and the shown PATH included.
TEST(MergeE2ETest, NamesEveryFileEscaped) {
  const std::string raw = "d\x1B]0;T\x07\n\xC2\x9B",
                    shown = "d\\x1B]0;T\\x07\\n\\u009B";
  const std::string ourDeck = replaceAll(kTwoDue, "Two plus two?", "Four?"),
                    theirDeck = replaceAll(kTwoDue, "Two plus two?", "2+2?");
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after --merge; each a file's name
    std::vector<std::string> prefix;
    int status;
    std::string want;  // in standard error; DIR the escaped directory
  };
  const Case cases[] = {
      {"conflicts, OURS named",
       {"base", "ours", "theirs"},
       {},
       1,
       "DIR/ours:5: question \"q1\": q is \"Four?\" on our side"},
      {"conflicts without a base",
       {"ours", "theirs"},
       {},
       1,
       "DIR/ours:5: question \"q1\": q is \"Four?\" on our side"},
      {"conflicts, PATH named",
       {"base", "ours", "theirs", "shown"},
       {},
       1,
       "DIR/shown:5: question \"q1\": q is \"Four?\" on our side"},
      {"THEIRS missing, PATH named",
       {"base", "ours", "none", "shown"},
       {},
       2,
       "recall: open DIR/shown (theirs): no such file or directory"},
      {"OURS not written, PATH named",
       {"base", "ours", "theirs", "shown"},
       {"prlimit", "--fsize=100"},
       2,
       "recall: write DIR/shown: file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const fs::path dir = top.path() / raw;
    fs::create_directory(dir);
    top.write(raw + "/base", kTwoDue);
    top.write(raw + "/ours", ourDeck);
    top.write(raw + "/theirs", theirDeck);
    std::vector<std::string> args = {"--merge"};
    for (const std::string& a : c.args) args.push_back((dir / a).string());
    RunResult r = runRecall({}, "", args, c.prefix);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string want =
        replaceAll(c.want, "DIR", (top.path() / shown).string());
    EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    const std::string both = r.out + r.err;
    EXPECT_EQ(both.find_first_of("\x1B\x07"), std::string::npos) << both;
    EXPECT_EQ(both.find("\xC2\x9B"), std::string::npos) << both;
  }
}

}  // namespace

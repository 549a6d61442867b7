// End-to-end runs of the program where the store file changes while a
// review runs: another review writing back first, an edit by hand, a broken
// edit, and the write-back lock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "decks.h"
#include "testutil.h"
#include "yamldb/lock.h"

namespace fs = std::filesystem;

namespace {

// Replaces the file at path by text: in place, keeping the file, or as an
// editor that saves to a new file and renames it over the old one.
void rewrite(const std::string& path, const std::string& text, bool inPlace) {
  std::string to = inPlace ? path : path + ".new";
  std::FILE* f = std::fopen(to.c_str(), inPlace ? "r+" : "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  if (inPlace) {
    ASSERT_EQ(ftruncate(fileno(f), text.size()), 0);
  }
  ASSERT_EQ(std::fclose(f), 0);
  if (!inPlace) fs::rename(to, path);
}

// A review by ana with W set that answers both questions with the responses
// first and second, then waits before the last reply, so that the test
// decides when it writes back.
class Review {
 public:
  Review(const std::string& path, const std::string& first,
         const std::string& second)
      : run_({{"DB", path}, {"USER", "ana"}, {"W", "1"}}) {
    EXPECT_TRUE(run_.waitFor(kQuestion)) << run_.out();  // the store is read
    run_.send(first + "\ny\n" + second + "\n");
    EXPECT_TRUE(run_.waitFor(kPassPrompt, 2)) << run_.out();
  }
  // The last reply, which sends the review to its end and the write-back.
  void reply() { run_.send("n\n"); }
  RunResult finish() { return run_.finish(); }
  RunResult end() {
    reply();
    return finish();
  }

 private:
  RecallRun run_;
};

TEST(ConcurrentE2ETest, TwoReviewsAtOnceKeepEveryAnswerInEitherOrder) {
  struct Case {
    const char* name;
    bool firstEndsFirst;
    bool secondThroughLink;  // DB names a symbolic link to the store
  };
  const Case cases[] = {
      {"the first started ends first", true, false},
      {"the second started ends first", false, false},
      {"the second, through a link, ends first", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("cards", kTwoDue);
    std::string link = (dir.path() / "link").string();
    fs::create_symlink("cards", link);
    Review one(path, "one-a", "one-b");
    Review two(c.secondThroughLink ? link : path, "two-a", "two-b");

    RunResult earlier = c.firstEndsFirst ? one.end() : two.end();
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    std::string between = slurp(path).value_or("");
    RunResult later = c.firstEndsFirst ? two.end() : one.end();
    ASSERT_EQ(later.status, 0) << later.err;

    std::string now = slurp(path).value_or("");
    for (const char* a : {"one-a", "one-b", "two-a", "two-b"})
      EXPECT_EQ(count(now, std::string("a: ") + a + "\n"), 1) << a << "\n"
                                                              << now;
    EXPECT_EQ(count(now, "pass: "), 4) << now;
    EXPECT_EQ(slurp(path + ".bak"), between);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"cards", "cards.bak", "link"}));

    // The merged store reads back.
    RunResult again = runRecall({{"DB", path}, {"USER", "ana"}}, "");
    EXPECT_EQ(again.status, 0) << again.err;
  }
}

TEST(ConcurrentE2ETest, AnEditDuringTheReviewAndTheAnswersBothSurvive) {
  std::string added = kTwoDue;
  added.insert(added.find("  answers:"),
               "    q3: {q: Four minus one?, tags: [math]}\n");
  std::string sameSize = kTwoDue;
  sameSize.replace(sameSize.find("Two plus two"), 12, "Two plus six");
  struct Case {
    const char* name;
    std::string edited;
    bool inPlace;
    const char* kept;  // what shows the edit in the written file
  };
  const Case cases[] = {
      {"question added, saved in place", added, true, "q: Four minus one?"},
      {"question added, saved by rename", added, false, "q: Four minus one?"},
      {"same size, saved in place", sameSize, true, "q: Two plus six?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("cards", kTwoDue);
    Review r(path, "first", "second");
    rewrite(path, c.edited, c.inPlace);
    RunResult done = r.end();
    ASSERT_EQ(done.status, 0) << done.err;
    std::string now = slurp(path).value_or("");
    EXPECT_NE(now.find(c.kept), std::string::npos) << now;
    EXPECT_NE(now.find("a: first\n"), std::string::npos) << now;
    EXPECT_NE(now.find("a: second\n"), std::string::npos) << now;
    EXPECT_EQ(slurp(path + ".bak"), c.edited);
  }
}

TEST(ConcurrentE2ETest, LeavesABrokenEditAloneAndStops) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> edit;
    std::string message;  // after the path
  };
  const std::string unreadable =
      " changed during the run and cannot be read now, so it is left as it "
      "is:\nPATH: ";
  const Case cases[] = {
      {"not YAML",
       [](const std::string& p) { rewrite(p, "knowledge: [\n", true); },
       unreadable + "yaml: line 2: did not find expected node content"},
      {"a value of the wrong kind",
       [](const std::string& p) { rewrite(p, "users: [ana]\n", false); },
       unreadable +
           "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into "
           "map[IDU]user\nPATH:1: users must be a mapping from user "
           "identifiers to users"},
      {"a key the write-back would drop",
       [](const std::string& p) {
         rewrite(p, std::string(kTwoDue) + "comment: mine\n", false);
       },
       " changed during the run and now holds what a write-back would drop, "
       "so it is left as it is:\nPATH:10: "
       "unknown key \"comment\" in the top level, ignored with its value: "
       "the top level has only knowledge, users and cadence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("cards", kTwoDue);
    Review r(path, "first", "second");
    c.edit(path);
    std::string broken = slurp(path).value_or("");
    RunResult done = r.end();
    EXPECT_EQ(done.status, 2) << done.err;
    std::string message = replaceAll(c.message, "PATH", path);
    EXPECT_TRUE(done.err.ends_with("\nrecall: " + path + message + "\n" +
                                   kAnswersInTheLog))
        << done.err;
    EXPECT_NE(done.err.find("a: second\n"), std::string::npos) << done.err;
    EXPECT_EQ(slurp(path), broken);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards"}));
  }
}

TEST(ConcurrentE2ETest, WaitsForTheLockBeforeLookingAtTheFile) {
  // The test holds the write-back lock and saves an edit under it while the
  // review waits for it; a review that did not wait would have written back
  // before the edit, which then would have dropped its answers.
  TempDir dir;
  std::string path = dir.write("cards", kTwoDue);
  std::string added = kTwoDue;
  added.insert(added.find("  answers:"), "    q3: {q: Four minus one?}\n");
  Review r(path, "first", "second");
  {
    Result<StoreLock> held = StoreLock::take(path);
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_TRUE(fs::exists(path + ".lock"));
    r.reply();
    usleep(300000);
    rewrite(path, added, true);
  }
  RunResult done = r.finish();
  ASSERT_EQ(done.status, 0) << done.err;
  std::string now = slurp(path).value_or("");
  EXPECT_NE(now.find("q: Four minus one?"), std::string::npos) << now;
  EXPECT_NE(now.find("a: second\n"), std::string::npos) << now;
  EXPECT_EQ(slurp(path + ".bak"), added);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards", "cards.bak"}));
}

}  // namespace

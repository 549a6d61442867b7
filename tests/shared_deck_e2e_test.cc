// End-to-end runs of the program on a deck that others touch during a
// review: an editor saving slowly in place or by rename at the worst
// moment, another user's link in a shared directory, files that are no
// decks, hard links, a stopped holder of the lock, special permission bits,
// a killed write-back's leftovers, and three write-backs at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decks.h"
#include "testutil.h"
#include "yamldb/lock.h"

namespace fs = std::filesystem;

namespace {

// The two questions due for ana, with filler after them: more questions.
std::string store(const std::string& filler = "") {
  return replaceAll(kTwoDue, "  answers: {}\n", filler + "  answers: {}\n");
}

// Waits up to a minute for cond; a guard against a hanging test only.
template <class Cond>
bool waitUntil(Cond cond) {
  for (int i = 0; i < 3000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// A review by ana with W set that answers both questions ("first" passed,
// "second" failed) but for the last reply, which the test sends.
class Review {
 public:
  explicit Review(std::map<std::string, std::string> env,
                  const RunOptions& options = {})
      : run_(env, options) {
    EXPECT_TRUE(run_.waitFor(kQuestion)) << run_.out();
    run_.send("first\ny\nsecond\n");
    EXPECT_TRUE(run_.waitFor(kPassPrompt, 2)) << run_.out();
  }
  void reply() { run_.send("n\n"); }
  RunResult finish() { return run_.finish(); }
  RunResult end() {
    reply();
    return finish();
  }
  int pid() const { return run_.pid(); }

 private:
  RecallRun run_;
};

std::map<std::string, std::string> anaWithW(const std::string& path) {
  return {{"DB", path}, {"USER", "ana"}, {"W", "1"}};
}

bool holdsBothAnswers(const std::string& text) {
  return text.find("a: first\n") != std::string::npos &&
         text.find("a: second\n") != std::string::npos;
}

// Runs command through the shell as the user 65534; false when it failed.
bool asOtherUser(const std::string& command) {
  std::string line =
      "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command +
      "'";
  return std::system(line.c_str()) == 0;
}

// A deck of about 750 KB, as an editor rewrites it: slowly, in place, in
// pieces of 16 KiB every 5 ms, with a pause of 300 ms half-way, at the end
// of a question, where what it has written so far is a deck too.
class SlowSaveTest : public ::testing::TestWithParam<int> {};

TEST_P(SlowSaveTest, IsWaitedForAndNeverCutShort) {
  std::string filler;
  for (int i = 0; i < 7000; ++i)
    filler += "    f" + std::to_string(i) +
              ":\n      q: A question that no one is asked here\n      tags:\n"
              "      - other\n";
  TempDir dir;
  std::string path = dir.write("cards", store(filler));
  const std::string saved =
      store(filler + "    zz: {q: The editor's last question}\n");
  const std::size_t half = saved.find("    f3500:");
  // The log goes to a file, or the review would wait for the test to read
  // it before it wrote back.
  TempDir logs;
  std::string log = (logs.path() / "err").string();
  std::map<std::string, std::string> env = anaWithW(path);
  env["LOG"] = log;
  RunOptions opts;
  opts.prefix = {"sh", "-c", "exec \"$0\" 2>\"$LOG\""};
  Review r(env, opts);

  std::thread editor([&] {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    for (std::size_t at = 0; at < saved.size();) {
      std::size_t n = std::min<std::size_t>(16384, saved.size() - at);
      const bool pauseHere = at < half && at + n >= half;
      if (pauseHere) n = half - at;
      ASSERT_EQ(write(fd, saved.data() + at, n), static_cast<ssize_t>(n));
      at += n;
      std::this_thread::sleep_for(
          std::chrono::milliseconds(pauseHere ? 300 : 5));
    }
    close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  r.reply();
  editor.join();
  RunResult done = r.finish();
  std::string now = slurp(path).value_or("");
  std::string err = slurp(log).value_or("");
  ASSERT_EQ(done.status, 0) << err.substr(err.rfind("recall: "));
  EXPECT_TRUE(holdsBothAnswers(now));
  EXPECT_NE(now.find("q: The editor's last question"), std::string::npos);
  EXPECT_NE(now.find("cadence:\n- 1d0s\n"), std::string::npos);
  EXPECT_EQ(count(now, "q: A question that no one is asked here"), 7000);
  EXPECT_EQ(slurp(path + ".bak"), saved);
}

// Milliseconds from the editor's start to the review's last reply.
INSTANTIATE_TEST_SUITE_P(ReleasedAfter, SlowSaveTest,
                         ::testing::Values(0, 80, 150, 250));

TEST(SharedDeckE2ETest, ASaveBetweenTheCheckAndTheSwapIsMergedInto) {
  // The review stops after writing its new file, before the swap; an
  // editor saves by rename then. The save must be in the deck, not only in
  // the .bak file.
  TempDir dir, marks;
  std::string path = dir.write("cards", store());
  std::string pause = (marks.path() / "paused").string();
  std::map<std::string, std::string> env =
      withShim(anaWithW(path), "slow_steps");
  env["RECALL_PAUSE_FILE"] = pause;
  Review r(env);
  r.reply();
  ASSERT_TRUE(waitUntil([&] { return fs::exists(pause); }));
  const std::string edited =
      store("    q3: {q: Saved at the worst moment, tags: [x]}\n");
  dir.write("cards.new", edited);
  fs::rename(path + ".new", path);
  fs::remove(pause);
  RunResult done = r.finish();
  ASSERT_EQ(done.status, 0) << done.err;
  std::string now = slurp(path).value_or("");
  EXPECT_NE(now.find("q: Saved at the worst moment"), std::string::npos) << now;
  EXPECT_TRUE(holdsBothAnswers(now)) << now;
  EXPECT_EQ(slurp(path + ".bak"), edited);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards", "cards.bak"}));
}

TEST(SharedDeckE2ETest, ASaveAtTheSwapItselfIsMergedInto) {
  // An editor saves by rename at a step of moving the old deck aside,
  // after the write-back's last look: the step named by which file it puts
  // where. Each way must notice, put the save back where it was taken from,
  // and merge into it; the exchange also when a second save lands just
  // before its undoing exchange.
  struct Step {
    bool to;           // the step's target is name, else its source
    const char* name;  // DECK or DECK.bak
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> way;
    std::vector<Step> saves;  // one save at each, in this order
  };
  const std::map<std::string, std::string> link = {{"RECALL_NO_EXCHANGE", "1"}},
                                           copy = {{"RECALL_NO_EXCHANGE", "1"},
                                                   {"RECALL_NO_LINK", "1"}};
  const Case cases[] = {
      {"exchange", {}, {{true, "DECK"}}},
      {"exchange, and again before its undoing",
       {},
       {{true, "DECK"}, {true, "DECK"}}},
      {"link, as the deck goes aside", link, {{false, "DECK"}}},
      {"link, while the deck stands aside", link, {{true, "DECK"}}},
      {"copy, while the copy is made", copy, {{true, "DECK.bak"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, holds;
    const std::string path = dir.write("cards", store());
    std::map<std::string, std::string> env =
        withShim(anaWithW(path), "hold_swap");
    env.insert(c.way.begin(), c.way.end());
    env["RECALL_HOLD_DIR"] = holds.path().string();
    std::vector<std::string> saved;
    auto saveNow = [&] {
      std::string questions;
      for (std::size_t i = 0; i <= saved.size(); ++i)
        questions += "    s" + std::to_string(i) + ": {q: Saved at step " +
                     std::to_string(i) + ", tags: [x]}\n";
      saved.push_back(store(questions));
      dir.write("cards.new", saved.back());
      fs::rename(path + ".new", path);
    };

    Review r(env);
    r.reply();
    std::atomic<bool> over = false;
    std::thread servant([&] {
      for (int n = 1; !over; ++n) {
        const std::string mark = (holds.path() / std::to_string(n)).string();
        while (!over && !fs::exists(mark))
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (over) break;
        std::istringstream line(slurp(mark).value_or(""));
        std::string call, from, to;
        line >> call >> from >> to;
        if (saved.size() < c.saves.size()) {
          const Step& s = c.saves[saved.size()];
          const std::string want = replaceAll(s.name, "DECK", path);
          if ((s.to ? to : from) == want) saveNow();
        }
        fs::remove(mark);
      }
    });
    RunResult done = r.finish();
    over = true;
    servant.join();
    ASSERT_EQ(done.status, 0) << done.err;
    ASSERT_EQ(saved.size(), c.saves.size());
    const std::string now = slurp(path).value_or("");
    for (std::size_t i = 0; i < saved.size(); ++i)
      EXPECT_NE(now.find("q: Saved at step " + std::to_string(i)),
                std::string::npos)
          << now;
    EXPECT_TRUE(holdsBothAnswers(now)) << now;
    EXPECT_EQ(slurp(path + ".bak"), saved.back());
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"cards", "cards.bak"}));
  }
}

TEST(SharedDeckE2ETest, WritesOnlyTheFileTheRunRead) {
  // The deck's name replaced by a link during the review: to a file of the
  // same user, and, as root, by another user in a sticky directory
  // everyone may write to, to a file of root's. The link planted before the
  // run is not followed either.
  struct Case {
    const char* name;
    bool otherUser;
    bool before;  // planted before the run
    std::string message;
  };
  const Case cases[] = {
      {"a link of our own swapped in", false, false,
       "DECK now leads to VICTIM, not to the file read at the start, DECK, "
       "so it is left as it is\n" +
           kAnswersInTheLog},
      {"another user's link swapped in", true, false,
       "DECK now leads through a symbolic link that is not followed, so it "
       "is left as it is:\nopen DECK: "
       "not following the symbolic link"},
      {"another user's link planted before", true, true,
       "open DECK: not following the symbolic link: it belongs to user "
       "65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherUser && geteuid() != 0) continue;
    TempDir top;
    fs::permissions(top.path(), fs::perms::all);
    fs::path shared = top.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(top.path() / "mine");
    const std::string victim = top.write("mine/victim", "# mine\n");
    const std::string deck = (shared / "deck.yaml").string();
    if (!c.before) top.write("shared/deck.yaml", store());
    if (c.otherUser && !c.before) {
      ASSERT_EQ(chown(deck.c_str(), 65534, 65534), 0);
    }
    const std::string relink = "ln -sfn " + victim + " " + deck;
    if (c.before) {
      ASSERT_TRUE(asOtherUser(relink));
      RunResult r = runRecall(anaWithW(deck), "");
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(replaceAll(c.message, "DECK", deck)),
                std::string::npos)
          << r.err;
    } else {
      Review r(anaWithW(deck));
      if (c.otherUser) {
        ASSERT_TRUE(asOtherUser(relink));
      } else {
        fs::remove(deck);
        fs::create_symlink(victim, deck);
      }
      RunResult done = r.end();
      EXPECT_EQ(done.status, 2) << done.err;
      std::string message =
          replaceAll(replaceAll(c.message, "DECK", deck), "VICTIM", victim);
      EXPECT_NE(done.err.find("\nrecall: " + message), std::string::npos)
          << done.err;
      EXPECT_TRUE(holdsBothAnswers(
          splitDump(done.err.substr(0, done.err.find("recall: "))).document))
          << done.err;
    }
    EXPECT_EQ(slurp(victim), "# mine\n");
    EXPECT_EQ(entries(top.path() / "mine"), (std::set<std::string>{"victim"}));
    EXPECT_EQ(entries(shared), (std::set<std::string>{"deck.yaml"}));
  }
}

TEST(SharedDeckE2ETest, AnotherUsersLinkToADirectoryIsNotFollowed) {
  // As in /tmp: another user links a name in a sticky directory everyone
  // may write to, to a directory of ours; the deck named through it is
  // refused at the opening, or, planted during the review, at the
  // write-back. Our own link there is followed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a second user";
  struct Case {
    const char* name;
    bool other;           // made by user 65534
    bool before;          // planted before the run
    const char* message;  // after "recall: "; empty when followed
  };
  const Case cases[] = {
      {"another user's, before", true, true,
       "open LINK: not following the symbolic link: it belongs to user 65534, "
       "neither you nor the owner of its directory, which everyone may write "
       "to (sticky), so anyone could have put it there to lead to any file; "
       "name the file it leads to in DB instead, or have the directory's "
       "owner make the link"},
      {"another user's, during the review", true, false,
       "DECK now leads through a symbolic link that is not followed, so it is "
       "left as it is:\nopen LINK: not following the symbolic link: it "
       "belongs to user 65534"},
      {"our own, before", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    fs::permissions(top.path(), fs::perms::all);
    const fs::path shared = top.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string mine = (top.path() / "mine").string();
    fs::create_directory(mine);
    const std::string deck = top.write("mine/deck.yaml", store());
    const std::string link = (shared / "d").string();
    const std::string named = link + "/deck.yaml";
    const std::string plant = "ln -sfn " + mine + " " + link;
    auto planted = [&] {
      if (c.other) return asOtherUser(plant);
      return std::system(plant.c_str()) == 0;
    };
    std::string message =
        replaceAll(replaceAll(c.message, "LINK", link), "DECK", named);
    if (c.before) {
      ASSERT_TRUE(planted());
      RunResult r = runRecall(anaWithW(named), "first\ny\nsecond\nn\n");
      if (message.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(holdsBothAnswers(slurp(deck).value_or("")));
        continue;
      }
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.err, "recall: " + message + "\n");
    } else {
      // At first the name is a directory of the deck's own, with a copy.
      fs::create_directory(link);
      top.write("shared/d/deck.yaml", store());
      Review r(anaWithW(named));
      fs::remove_all(link);
      ASSERT_TRUE(planted());
      RunResult done = r.end();
      EXPECT_EQ(done.status, 2) << done.err;
      EXPECT_NE(done.err.find("\nrecall: " + message), std::string::npos)
          << done.err;
    }
    EXPECT_EQ(slurp(deck), store());
    EXPECT_EQ(entries(mine), (std::set<std::string>{"deck.yaml"}));
  }
}

TEST(SharedDeckE2ETest, OnlyARegularFileIsADeck) {
  // Refused at once at the start, never waited on or read to the end of
  // memory; a named pipe put in the deck's place during the review too.
  TempDir dir;
  std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* kind;
  };
  const Case cases[] = {{fifo, "a named pipe (FIFO)"},
                        {"/dev/zero", "a character device"},
                        {dir.path().string(), "a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r = runRecall(anaWithW(c.path), "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "recall: open " + c.path + ": is " + c.kind +
                         ", not a regular file\n");
  }

  std::string path = dir.write("cards", store());
  Review r(anaWithW(path));
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  RunResult done = r.end();
  EXPECT_EQ(done.status, 2) << done.err;
  EXPECT_TRUE(done.err.ends_with(
      "\nrecall: " + path +
      " now is a named pipe (FIFO), not a regular file, so it is left as it "
      "is\n" +
      kAnswersInTheLog))
      << done.err;
  EXPECT_TRUE(fs::is_fifo(path));
}

TEST(SharedDeckE2ETest, AHardLinkedDeckIsRefusedWithW) {
  TempDir dir;
  std::string path = dir.write("cards", store());
  fs::create_hard_link(path, dir.path() / "other");
  const std::string why =
      "the deck has 2 hard links (names of one file), and a write-back would "
      "part them: it puts a new file under this name, and the other names "
      "would keep the old deck";

  RunResult r = runRecall(anaWithW(path), "first\ny\nsecond\nn\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "recall: " + path +
                       ": not opened for writing back (W is set): " + why +
                       ". Make the other names symbolic links to it, or run "
                       "without W to review without writing the deck back.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(path), store());

  RunResult without = runRecall({{"DB", path}, {"USER", "ana"}}, "");
  EXPECT_EQ(without.status, 0) << without.err;

  RunResult check = runRecall({{"DB", path}}, "", {"--check"});
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_NE(check.out.find(path + ":1: " + why +
                           " (W set): make the other names symbolic links\n"),
            std::string::npos)
      << check.out;
}

TEST(SharedDeckE2ETest, AStoppedLockHolderIsNamedAndAnInterruptEndsTheWait) {
  TempDir dir, logs;
  std::string path = dir.write("cards", store());
  std::string log = (logs.path() / "err").string();
  // A holder that takes the lock and stops, as a review stopped with
  // Ctrl-Z in its write-back would.
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    Result<StoreLock> lock = StoreLock::take(path);
    if (!lock) _exit(1);
    raise(SIGSTOP);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(holder, &st, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(st));

  std::map<std::string, std::string> env = anaWithW(path);
  env["LOG"] = log;
  RunOptions opts;
  opts.prefix = {"sh", "-c", "exec \"$0\" 2>\"$LOG\""};
  Review r(env, opts);
  r.reply();
  const std::string notice = "recall: waiting for process " +
                             std::to_string(holder) +
                             ", which holds the lock " + path + ".lock";
  EXPECT_TRUE(waitUntil([&] {
    return slurp(log).value_or("").find(notice) != std::string::npos;
  }));
  kill(r.pid(), SIGINT);
  RunResult done = r.finish();
  kill(holder, SIGKILL);
  waitpid(holder, &st, 0);

  // Ends as an interrupt does: by the signal, or, where the run catches it,
  // with the write-back's failure.
  EXPECT_TRUE(done.status == 128 + SIGINT || done.status == 2) << done.status;
  std::string err = slurp(log).value_or("");
  EXPECT_EQ(count(err, notice), 1) << err;
  EXPECT_TRUE(
      holdsBothAnswers(splitDump(err.substr(0, err.find(notice))).document))
      << err;
  EXPECT_EQ(slurp(path), store());
}

TEST(SharedDeckE2ETest, KeepsEverySpecialPermissionBit) {
  struct Case {
    mode_t bits;
    bool asRoot;
  };
  const Case cases[] = {{04755, true},  {02640, true},  {01600, true},
                        {04755, false}, {02640, false}, {01600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.asRoot ? " as root" : ""));
    if (c.asRoot != (geteuid() == 0) && geteuid() != 0) continue;
    TempDir dir;
    std::string path = dir.write("cards", store());
    RunOptions opts;
    if (geteuid() == 0 && !c.asRoot) {
      ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
      opts.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                     "--clear-groups"};
    }
    ASSERT_EQ(chmod(path.c_str(), c.bits), 0);
    RunResult r = runRecall(anaWithW(path), "first\ny\nsecond\nn\n", opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holdsBothAnswers(slurp(path).value_or("")));
    for (const std::string& p : {path, path + ".bak"}) {
      SCOPED_TRACE(p);
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.bits);
    }
  }
}

TEST(SharedDeckE2ETest, TheNextWriteBackRemovesAKilledOnesLeftovers) {
  // Killed at each step of its write-back in turn until one leaves its
  // temporary file (and the lock file); the next write-back removes both,
  // but not a temporary file of a process still alive.
  struct Case {
    const char* way;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {{"exchange", {}},
                        {"link", {{"RECALL_NO_EXCHANGE", "1"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    TempDir dir;
    std::string path;
    bool left = false;
    for (int n = 1; n <= 50 && !left; ++n) {
      fs::remove_all(dir.path() / "d");
      fs::create_directory(dir.path() / "d");
      path = dir.write("d/cards", "# not in the written form\n" + store());
      std::map<std::string, std::string> env = withShim(c.env, "kill_at");
      env.insert({{"DB", path}, {"USER", "nobody"}, {"W", "1"}});
      env["RECALL_KILL_AT"] = std::to_string(n);
      RunResult r = runRecall(env, "");
      if (r.status != 128 + SIGKILL) continue;
      bool tmp = false;
      for (const std::string& e : entries(dir.path() / "d"))
        tmp = tmp || e.ends_with(".tmp");
      left = tmp && fs::exists(path);
    }
    ASSERT_TRUE(left);
    EXPECT_TRUE(fs::exists(path + ".lock"));
    const std::string alive = ".recall-" + std::to_string(getpid()) + "-0.tmp";
    dir.write("d/" + alive, "a live run's\n");

    RunResult r = runRecall(anaWithW(path), "first\ny\nsecond\nn\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holdsBothAnswers(slurp(path).value_or("")));
    EXPECT_EQ(entries(dir.path() / "d"),
              (std::set<std::string>{"cards", "cards.bak", alive}));
  }
}

// What a temporary name of this machine and PID namespace starts with.
std::string hereStem() {
  std::string boot = slurp("/proc/sys/kernel/random/boot_id").value_or("");
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  struct stat ns;
  EXPECT_EQ(stat("/proc/self/ns/pid", &ns), 0);
  return ".recall-" + boot + "-" + std::to_string(ns.st_ino) + "-";
}

// The PID of a process that has ended.
pid_t deadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  EXPECT_GT(child, 0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(SharedDeckE2ETest, OnlyADeadRunsOwnLeftoversAreRemoved) {
  // Beside the deck, files named like leftovers or near it; a review with
  // W and a merge into the deck each remove exactly the dead runs' own.
  const std::string here = hereStem(), dead = std::to_string(deadPid());
  const std::string alive = std::to_string(getpid());
  struct Leftover {
    std::string name;
    bool removed;
    enum { file, theirs, link } kind = file;
  };
  const Leftover leftovers[] = {
      {here + dead + "-0.tmp", true},
      {here + dead + "-3-INO.tmp", true},  // a new document, never swapped in
      // What an exchange swapped out for another deck's new document.
      {here + dead + "-4-12345.tmp", false},
      {".recall-" + dead + "-0.tmp", true},  // the earlier form
      {here + alive + "-0.tmp", false},      // a live process's
      {".recall-" + alive + "-0.tmp", false},
      {".recall-00000000-1111-2222-3333-444444444444-" +
           here.substr(here.rfind('-', here.size() - 2) + 1) + dead + "-0.tmp",
       false},  // another machine's
      {here.substr(0, here.rfind('-', here.size() - 2) + 1) + "1-" + dead +
           "-0.tmp",
       false},  // another PID namespace's
      {".recall-" + dead + "-notes.txt", false},
      {".recall-" + dead + "-0.tmp.orig", false},
      {".recall-" + dead + ".tmp", false},  // no dash after the PID
      {".recall-" + dead + "0.tmp", false},
      {".recall-0" + dead + "-0.tmp", false},
      {here + dead + "-0-.tmp", false},
      {".recall-" + dead + "-1.tmp", false, Leftover::link},
      {".recall-" + dead + "-2.tmp", false, Leftover::theirs},
  };
  for (const char* by : {"review", "merge"}) {
    SCOPED_TRACE(by);
    TempDir dir, elsewhere;
    const std::string path = dir.write("cards", store());
    const std::string target = elsewhere.write("kept", "not recall's\n");
    std::set<std::string> want = {"cards", "cards.bak"};
    if (std::string(by) == "merge") want = {"cards", "theirs"};
    for (const Leftover& l : leftovers) {
      if (l.kind == Leftover::theirs && geteuid() != 0) continue;
      fs::path at = dir.path() / l.name;
      if (l.kind == Leftover::link) {
        fs::create_symlink(target, at);
      } else {
        dir.write(l.name, "left\n");
      }
      std::string name = l.name;
      if (name.ends_with("-INO.tmp")) {
        // Named with its own inode, as a new document is.
        struct stat st;
        ASSERT_EQ(stat(at.c_str(), &st), 0);
        name = replaceAll(l.name, "INO", std::to_string(st.st_ino));
        fs::rename(at, dir.path() / name);
        at = dir.path() / name;
      }
      if (l.kind == Leftover::theirs) {
        ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
      }
      if (!l.removed) want.insert(name);
    }
    RunResult r;
    if (std::string(by) == "merge") {
      const std::string theirs = dir.write("theirs", store());
      r = runRecall({}, "", {"--merge", path, theirs});
    } else {
      r = runRecall(anaWithW(path), "first\ny\nsecond\nn\n");
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir.path()), want);
    EXPECT_EQ(slurp(target), "not recall's\n");
  }
}

TEST(SharedDeckE2ETest, APreviousDeckLeftBehindBecomesTheBak) {
  // Killed between the exchange and the rename of the old deck to .bak,
  // the write-back leaves the previous deck only under its temporary name;
  // the next merge into the deck keeps it as the .bak file.
  TempDir dir;
  const std::string old = store();
  bool left = false;
  std::string path, written;
  for (int n = 1; n <= 50 && !left; ++n) {
    fs::remove_all(dir.path() / "d");
    fs::create_directory(dir.path() / "d");
    path = dir.write("d/cards", old);
    dir.write("d/cards.bak", "older\n");
    std::map<std::string, std::string> env = withShim({}, "kill_at");
    env.insert({{"DB", path}, {"USER", "ana"}, {"W", "1"}});
    env["RECALL_KILL_AT"] = std::to_string(n);
    RunResult r = runRecall(env, "first\ny\nsecond\nn\n");
    if (r.status != 128 + SIGKILL) continue;
    written = slurp(path).value_or("");
    for (const std::string& e : entries(dir.path() / "d"))
      left = left || (e.ends_with(".tmp") &&
                      slurp((dir.path() / "d" / e).string()) == old &&
                      holdsBothAnswers(written));
  }
  ASSERT_TRUE(left);
  const std::string theirs = dir.write("theirs", written);
  RunResult r = runRecall({}, "", {"--merge", path, theirs});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path + ".bak"), old);
  EXPECT_EQ(entries(dir.path() / "d"),
            (std::set<std::string>{"cards", "cards.bak"}));
}

TEST(SharedDeckE2ETest, AMergeEndedByASignalLeavesNoTemporaryFile) {
  // The merge is held once its new file is written; the signal then ends
  // it, by that signal, leaving OURS as it was and nothing beside it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir, marks;
    const std::string ours = dir.write("ours.yaml", store());
    const std::string theirs =
        dir.write("theirs.yaml", store("    q3: {q: Theirs, tags: [math]}\n"));
    const std::string pause = (marks.path() / "paused").string();
    std::map<std::string, std::string> env = withShim({}, "slow_steps");
    env["RECALL_PAUSE_FILE"] = pause;
    RecallRun run(env, {"--merge", ours, theirs});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(pause); }));
    // Held until the signal is in: once let go, the merge renames its file
    // over OURS, and a signal that comes after that rightly ends nothing.
    // Sent twice, the second once the first is taken: the thread
    // sanitizer's runtime, which holds a signal back until the thread
    // reaches a call it knows, now and then drops one that comes while the
    // preloaded pause is between calls. The run keeps the first it takes.
    for (int i = 0; i < 2; ++i) {
      run.sendSignal(sig);
      ASSERT_TRUE(run.waitUntilTaken(sig));
    }
    fs::remove(pause);
    RunResult done = run.finish();
    EXPECT_EQ(done.status, 128 + sig) << done.err;
    EXPECT_EQ(slurp(ours), store());
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"ours.yaml", "theirs.yaml"}));
  }
}

TEST(SharedDeckE2ETest, ThreeWriteBacksNeverHoldTheLockAtOnce) {
  // Each run stays a while in its write-back (in the swap), and the lock
  // file's removal is slow. The second waits on the first's lock file;
  // the third comes once the first has gone and the second holds the lock.
  // Were the lock file closed before it is removed, the second would take
  // the first's file as the lock while the third made a new one.
  TempDir dir, logs;
  std::string path = dir.write("cards", store());
  std::string log = (logs.path() / "holds").string();
  std::map<std::string, std::string> env =
      withShim(anaWithW(path), "slow_steps");
  env["RECALL_HOLD_LOG"] = log;
  env["RECALL_HOLD_MS"] = "1500";
  env["RECALL_SLOW_UNLINK_MS"] = "300";
  auto holds = [&] { return count(slurp(log).value_or(""), "in "); };

  Review a(env), b(env), c(env);
  a.reply();
  ASSERT_TRUE(waitUntil([&] { return holds() == 1; }));
  b.reply();
  RunResult first = a.finish();
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(waitUntil([&] { return holds() == 2; }));
  c.reply();
  RunResult second = b.finish(), third = c.finish();
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(third.status, 0) << third.err;

  // Every "in" is followed by the same run's "out" before the next "in".
  std::string lines = slurp(log).value_or("");
  std::string open;
  std::size_t at = 0;
  for (std::size_t nl; (nl = lines.find('\n', at)) != std::string::npos;
       at = nl + 1) {
    std::string line = lines.substr(at, nl - at);
    if (line.starts_with("in ")) {
      EXPECT_EQ(open, "") << "two hold the lock at once:\n" << lines;
      open = line.substr(3);
    } else {
      EXPECT_EQ(line, "out " + open) << lines;
      open.clear();
    }
  }
  EXPECT_EQ(count(lines, "in "), 3) << lines;
  std::string now = slurp(path).value_or("");
  EXPECT_EQ(count(now, "a: first\n"), 3) << now;
  EXPECT_EQ(count(now, "a: second\n"), 3) << now;
}

}  // namespace

// End-to-end runs of the program around writing the store back: the switch
// "W", the .bak file, failures on the way, and crashes in the middle.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// One user with two questions due at once, in a form that differs from the
// written one, so a written-back file never equals it.
const char kStore[] = R"(# two sums for ana
knowledge:
  questions:
    q1: {q: Two plus two?, clues: [], tags: [math]}
    q2: {q: Three times three?, clues: [], tags: [math]}
  answers: {}
users:
  ana:
    tags: {assignments: [math]}
    history: {}
cadence: [1d]
)";

// Answers both questions (no clues): a response, then the pass reply.
const char kAnswers[] = "first\ny\nsecond\nn\n";

const char kPassPrompt[] = "> Did you pass this time? [Yns]\n";

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// The document of the end-of-run dump: standard error without the date
// prefix and the final empty line; empty when err holds no dump.
std::string dumped(const std::string& err) {
  static const std::regex prefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  if (err.size() < 22 || !std::regex_search(err.substr(0, 20), prefix))
    return "";
  std::string::size_type end = err.find("\n\n", 20);
  if (end == std::string::npos) return "";
  return err.substr(20, end + 1 - 20);
}

std::string shim(const char* name) {
  return std::string(RECALL_SHIMS) + "/lib" + name + ".so";
}

// Env for a run with a preloaded shim. A sanitizer runtime would refuse to
// come after it in the load order without the option.
std::map<std::string, std::string> withShim(
    std::map<std::string, std::string> env, const char* name) {
  env["LD_PRELOAD"] = shim(name);
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return env;
}

// Writes all of data to fd, a pipe the program reads.
void sendAll(int fd, const std::string& data) {
  for (std::size_t sent = 0; sent < data.size();) {
    ssize_t k = write(fd, data.data() + sent, data.size() - sent);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;  // the program has stopped reading
    sent += k;
  }
}

// Runs the program with env like runRecall, but talks to it: sends before,
// waits until standard output shows cue, calls then(), sends after and
// closes standard input. Without the cue, then() is never called; a program
// still waiting for input after a minute without the cue is killed (a guard
// against a hanging test, not a measure of speed).
RunResult runTalking(const std::map<std::string, std::string>& env,
                     const std::string& before, const std::string& cue,
                     const std::function<void()>& then,
                     const std::string& after) {
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) std::abort();
  ChildArgs child(env, {recallPath()});

  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execve(child.argv()[0], child.argv(), child.envp());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  sendAll(in[1], before);  // small: fits in the pipe

  RunResult r;
  bool cued = false, outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0},
                     {errOpen ? err[0] : -1, POLLIN, 0}};
    int ready = poll(fds, 2, cued ? -1 : 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) std::abort();
    if (ready == 0) {
      kill(pid, SIGKILL);
      cued = true;  // and stop waiting for it
      close(in[1]);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k > 0)
        (i == 0 ? r.out : r.err).append(buf, k);
      else if (k == 0 || errno != EINTR)
        (i == 0 ? outOpen : errOpen) = false;
    }
    if (!cued && r.out.find(cue) != std::string::npos) {
      cued = true;
      then();
      sendAll(in[1], after);
      close(in[1]);
    }
  }
  if (!cued) close(in[1]);
  close(out[0]);
  close(err[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

TEST(WriteBackE2ETest, LeavesStoreAndBakAloneWithoutW) {
  struct Case {
    const char* name;
    bool setW;
  };
  const Case cases[] = {{"W unset", false}, {"W empty", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("cards", kStore);
    dir.write("cards.bak", "an older store\n");
    std::map<std::string, std::string> env = {{"DB", path}, {"USER", "ana"}};
    if (c.setW) env["W"] = "";

    RunResult r = runRecall(env, kAnswers);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(dumped(r.err).find("a: first"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path), kStore);
    EXPECT_EQ(slurp(path + ".bak"), "an older store\n");
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"cards", "cards.bak"}));
  }
}

TEST(WriteBackE2ETest, WritesTheDumpedDocumentBackWithW) {
  // Any non-empty W turns the write-back on, "0" too.
  TempDir dir;
  std::string path = dir.write("cards", kStore);
  RunResult r =
      runRecall({{"DB", path}, {"USER", "ana"}, {"W", "0"}}, kAnswers);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string doc = dumped(r.err);
  ASSERT_NE(doc, "") << r.err;
  EXPECT_EQ(slurp(path), doc);
  EXPECT_NE(doc.find("a: first"), std::string::npos) << doc;
  EXPECT_NE(doc.find("a: second"), std::string::npos) << doc;
  EXPECT_EQ(slurp(path + ".bak"), kStore);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards", "cards.bak"}));
}

TEST(WriteBackE2ETest, SecondRunKeepsTheFirstRunsDocumentAsBak) {
  TempDir dir;
  std::string path = dir.write("cards", kStore);
  std::map<std::string, std::string> env = {
      {"DB", path}, {"USER", "ana"}, {"W", "1"}};
  RunResult first = runRecall(env, kAnswers);
  ASSERT_EQ(first.status, 0) << first.err;
  std::optional<std::string> written = slurp(path);

  RunResult second = runRecall(env, "");  // nothing is due any more
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(slurp(path + ".bak"), written);
  EXPECT_EQ(slurp(path), dumped(second.err));
}

TEST(WriteBackE2ETest, KeepsTheStoreWhenTheWriteFails) {
  TempDir dir;
  std::string path = dir.write("cards", kStore);
  // Reading the store is not limited; writing past 100 bytes is.
  RunResult r = runRecall({{"DB", path}, {"USER", "ana"}, {"W", "1"}}, kAnswers,
                          {}, {"prlimit", "--fsize=100"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.err.ends_with("recall: write " + path + ": file too large\n"))
      << r.err;
  EXPECT_EQ(slurp(path), kStore);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards"}));
}

TEST(WriteBackE2ETest, KeepsAPrivateDeckPrivate) {
  TempDir dir;
  std::string path = dir.write("cards", kStore);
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
  std::string target = dir.write("decks/cards", kStore);
  std::string link = (dir.path() / "cards").string();
  fs::create_symlink("decks/cards", link);
  RunResult r =
      runRecall({{"DB", link}, {"USER", "ana"}, {"W", "1"}}, kAnswers);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), dumped(r.err));
  EXPECT_NE(slurp(target)->find("a: first"), std::string::npos);
  EXPECT_EQ(slurp(target + ".bak"), kStore);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards", "decks"}));
  EXPECT_EQ(entries(dir.path() / "decks"),
            (std::set<std::string>{"cards", "cards.bak"}));
}

TEST(WriteBackE2ETest, KeepsTheAnswersWhenTheLogHitsTheFileSizeLimit) {
  // The log file already holds more than the limit allows, so the log's
  // write fails (and raises SIGXFSZ); the deck itself is small enough.
  TempDir dir;
  std::string path = dir.write("cards", kStore);
  std::string log = dir.write("review.log", std::string(8192, '#') + "\n");
  RunResult r = runRecall(
      {{"DB", path}, {"USER", "ana"}, {"W", "1"}, {"LOG", log}}, kAnswers, {},
      {"prlimit", "--fsize=4096", "sh", "-c", "exec \"$0\" 2>>\"$LOG\""});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string now = slurp(path).value_or("");
  EXPECT_NE(now.find("a: first"), std::string::npos) << now;
  EXPECT_NE(now.find("a: second"), std::string::npos) << now;
  EXPECT_EQ(slurp(path + ".bak"), kStore);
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
    std::string path = dir.write("cards", kStore);
    RunResult r = runTalking(
        {{"DB", path}, {"USER", "ana"}, {"W", "1"}}, "first\n", kPassPrompt,
        [&] { c.meanwhile(path); }, "y\nsecond\ny\n");
    ASSERT_NE(r.out.find(kPassPrompt), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("recall: rename " + path + " " + path +
                                ".bak: " + c.reason + "\n"))
        << r.err;
    EXPECT_EQ(entries(dir.path()), c.after);
    if (fs::exists(path)) {
      EXPECT_EQ(slurp(path), kStore);
    }
  }
}

TEST(WriteBackE2ETest, StoreHoldsOneWholeDocumentWhereverTheRunIsKilled) {
  // Killed before each write, fsync, link and rename in turn, until a run
  // gets through; each way of moving the old file aside in turn.
  struct Case {
    const char* way;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"exchange", {}},
      {"link", {{"RECALL_NO_EXCHANGE", "1"}}},
      {"copy", {{"RECALL_NO_EXCHANGE", "1"}, {"RECALL_NO_LINK", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    // Nothing is due for a stranger, so every run writes the same document.
    std::map<std::string, std::string> env = withShim(c.env, "kill_at");
    env.insert({{"USER", "nobody"}, {"W", "1"}});

    std::string fresh;
    {
      TempDir dir;
      env["DB"] = dir.write("cards", kStore);
      RunResult r = runRecall(env, "");
      ASSERT_EQ(r.status, 0) << r.err;
      fresh = *slurp(env["DB"]);
      ASSERT_NE(fresh, kStore);
    }

    bool sawOld = false, sawNew = false, through = false;
    for (int n = 1; n <= 50 && !through; ++n) {
      SCOPED_TRACE("killed at call " + std::to_string(n));
      TempDir dir;
      env["DB"] = dir.write("cards", kStore);
      env["RECALL_KILL_AT"] = std::to_string(n);
      RunResult r = runRecall(env, "");
      std::optional<std::string> now = slurp(env["DB"]);
      ASSERT_TRUE(now);
      if (r.status == 0) {
        through = true;
        EXPECT_EQ(*now, fresh);
        continue;
      }
      ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
      if (*now == kStore)
        sawOld = true;
      else if (*now == fresh)
        sawNew = true;
      else
        ADD_FAILURE() << "the store holds neither document:\n" << *now;
    }
    EXPECT_TRUE(through);
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
  }
}

TEST(WriteBackE2ETest, KeepsEarlierAttemptsWhenTheRandomSourceFails) {
  // The random source fails after n calls, for growing n, until a run gets
  // through. Some run must have recorded the first answer and then failed.
  bool sawFirstOnly = false, through = false;
  for (int n = 0; n <= 10 && !through; ++n) {
    SCOPED_TRACE("random source fails after " + std::to_string(n) + " calls");
    TempDir dir;
    std::string path = dir.write("cards", kStore);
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
    EXPECT_EQ(dumped(r.err), "") << r.err;
    EXPECT_EQ(r.err.find("knowledge:"), std::string::npos) << r.err;
    EXPECT_NE(now, kStore) << "not written back";
    EXPECT_FALSE(second) << now;
    if (first) sawFirstOnly = true;
  }
  EXPECT_TRUE(through);
  EXPECT_TRUE(sawFirstOnly);
}

}  // namespace

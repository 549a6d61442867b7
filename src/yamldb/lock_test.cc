// Unit tests of the write-back lock: held beside the store and removed, a
// second taker waiting, the notice, an interrupt and a failing lock file.

#include "yamldb/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "interrupt.h"
#include "printable.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

TEST(StoreLockTest, IsHeldBesideTheStoreAndRemovedWhenLetGo) {
  TempDir dir;
  std::string path = dir.write("cards", "");
  {
    Result<StoreLock> lock = StoreLock::take(path);
    ASSERT_TRUE(lock) << lock.error().text;
    EXPECT_TRUE(fs::exists(path + ".lock"));
    Result<StoreLock> moved = std::move(*lock);  // still one holder
  }
  EXPECT_FALSE(fs::exists(path + ".lock"));
  // A lock file left by a run that was killed is taken over.
  dir.write("cards.lock", "");
  {
    Result<StoreLock> lock = StoreLock::take(path);
    ASSERT_TRUE(lock) << lock.error().text;
  }
  EXPECT_FALSE(fs::exists(path + ".lock"));
}

TEST(StoreLockTest, AnotherTakerWaitsUntilItIsLetGo) {
  // The child takes the lock and appends to a file; the parent does the
  // same while holding it. The child's mark must come after the parent's.
  TempDir dir;
  std::string path = dir.write("cards", "");
  std::string marks = dir.write("marks", "");
  auto mark = [&](const char* m) {
    std::FILE* f = std::fopen(marks.c_str(), "a");
    std::fputs(m, f);
    std::fclose(f);
  };
  // Forked before the lock is taken, so the child holds no share of it.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c;
    close(go[1]);
    if (read(go[0], &c, 1) != 1) _exit(1);
    {
      Result<StoreLock> mine = StoreLock::take(path);
      if (!mine) _exit(1);
      mark("child\n");
    }
    _exit(0);
  }
  close(go[0]);
  Result<StoreLock> lock = StoreLock::take(path);
  ASSERT_TRUE(lock) << lock.error().text;
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  usleep(200000);  // time for a child that doesn't wait to get ahead
  mark("parent\n");
  { Result<StoreLock> done = std::move(lock); }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(slurp(marks), "parent\nchild\n");
  EXPECT_FALSE(fs::exists(path + ".lock"));
}

// What a child waiting for the lock of path says: the notices, then how
// its wait ended, each on a line. The child is interrupted once it has been
// told who holds the lock (and, with waitLonger, waited a good while more).
std::string linesOfAWaitFor(const std::string& path, bool waitLonger) {
  int said[2];
  if (pipe(said) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(said[0]);
    catchInterrupts();
    auto tell = [&](const std::string& line) {
      std::string l = line + "\n";
      if (write(said[1], l.data(), l.size()) < 0) _exit(1);
    };
    Result<StoreLock> mine = StoreLock::take(path, tell);
    tell(mine ? "taken" : mine.error().text);
    _exit(0);
  }
  close(said[1]);
  std::string lines;
  char buf[512];
  ssize_t n;
  while (lines.find('\n') == std::string::npos &&
         (n = read(said[0], buf, sizeof buf)) > 0)
    lines.append(buf, n);
  // Longer than the wait before the notice again.
  if (waitLonger) usleep(1500000);
  kill(pid, SIGINT);
  while ((n = read(said[0], buf, sizeof buf)) > 0) lines.append(buf, n);
  close(said[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return lines;
}

// A wait is told once, however long it lasts, naming the holder by the
// process ID it wrote, or as another process when the lock file names none:
// its bytes never reach the line, nor do the path's control characters.
TEST(StoreLockTest, AWaitIsToldOnceAndEndsOnAnInterrupt) {
  const std::string me = "process " + std::to_string(getpid());
  struct Case {
    const char* name;
    const char* deck;      // the deck's file name
    const char* before;    // in the lock file before it is held
    bool heldByStoreLock;  // else locked as it is, as by another program
    std::string who;
    bool waitLonger = false;  // than the wait before a notice, once more
  };
  const Case cases[] = {
      {"held by a run", "cards", nullptr, true, me, true},
      {"a stale longer process ID before it", "cards", "4294967295123\n", true,
       me},
      {"escape bytes instead of a process ID", "ca\x1B]0;T\x07rds",
       "\x1B[2J\x1B[31m\n", false, "another process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write(c.deck, "");
    if (c.before) dir.write(std::string(c.deck) + ".lock", c.before);
    std::optional<Result<StoreLock>> lock;
    int raw = -1;
    if (c.heldByStoreLock) {
      lock.emplace(StoreLock::take(path));
      ASSERT_TRUE(*lock) << lock->error().text;
      EXPECT_EQ(slurp(path + ".lock"), std::to_string(getpid()) + "\n");
    } else {
      raw = open((path + ".lock").c_str(), O_RDWR);
      ASSERT_GE(raw, 0);
      ASSERT_EQ(flock(raw, LOCK_EX), 0);
    }
    const std::string name = printable(path + ".lock");
    EXPECT_EQ(linesOfAWaitFor(path, c.waitLonger),
              "waiting for " + c.who + ", which holds the lock " + name +
                  " (a write-back in progress, or a run that is stopped or "
                  "hung)\nlock " +
                  name + ": interrupted while waiting for " + c.who +
                  ", which holds it\n");
    EXPECT_TRUE(fs::exists(path + ".lock"));
    if (raw >= 0) close(raw);
  }
}

TEST(StoreLockTest, FailsWhenNoLockFileCanBeMade) {
  TempDir dir;
  std::string path = (dir.path() / "missing" / "cards").string();
  Result<StoreLock> lock = StoreLock::take(path);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().text,
            "open " + path + ".lock: no such file or directory");
}

}  // namespace

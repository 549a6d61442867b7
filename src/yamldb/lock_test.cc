// Unit tests of the write-back lock: held beside the store and removed, a
// second taker waiting, the notice, an interrupt and a failing lock file.

#include "yamldb/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "interrupt.h"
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

TEST(StoreLockTest, AWaitIsToldOnceAndEndsOnAnInterrupt) {
  // The parent holds the lock; the child waits for it, is told who holds
  // it, and gives up on the interrupt the parent sends.
  TempDir dir;
  std::string path = dir.write("cards", "");
  Result<StoreLock> lock = StoreLock::take(path);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(slurp(path + ".lock"), std::to_string(getpid()) + "\n");
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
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
  kill(pid, SIGINT);
  while ((n = read(said[0], buf, sizeof buf)) > 0) lines.append(buf, n);
  close(said[0]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  const std::string who = "process " + std::to_string(getpid());
  EXPECT_EQ(lines, "waiting for " + who + ", which holds the lock " + path +
                       ".lock (a write-back in progress, or a run that is "
                       "stopped or hung)\nlock " +
                       path + ".lock: interrupted while waiting for " + who +
                       ", which holds it\n");
  EXPECT_TRUE(fs::exists(path + ".lock"));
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

#include "yamldb/writeback.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "testutil.h"

namespace fs = std::filesystem;

namespace {

const char kOld[] = "cadence:\n- 1d\n";
const char kNew[] =
    "knowledge:\n  questions: {}\n  answers: {}\nusers: {}\ncadence:\n- 1d0s\n";

struct namedWay {
  asideWay way;
  const char* name;
};
const namedWay kWays[] = {{asideWay::exchange, "exchange"},
                          {asideWay::link, "link"},
                          {asideWay::copy, "copy"}};

// The names in dir.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the file-creation mask for one scope.
class scopedUmask {
 public:
  explicit scopedUmask(mode_t m) : old_(umask(m)) {}
  ~scopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// What a body run in a child process said: "ok", "skip: why" or the failure
// text. The child keeps rlimits and identities away from the test process.
std::string inChild(const std::function<std::string()>& body) {
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string said = body();
    ssize_t ignored = write(p[1], said.data(), said.size());
    (void)ignored;
    _exit(0);
  }
  close(p[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st))
    return "child killed by signal " + std::to_string(WTERMSIG(st));
  return said;
}

std::string said(const Result<>& r) { return r ? "ok" : r.error().text; }

TEST(WriteBackTest, ReplacesStoreKeepingTheOldOneAsBak) {
  struct Case {
    bool oldBak;  // a .bak file from an earlier run exists
    bool linked;  // ... and is a hard link of the store itself
  };
  const Case cases[] = {{false, false}, {true, false}, {true, true}};
  for (const namedWay& w : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + (c.oldBak ? " with old .bak" : "") +
                   (c.linked ? " linked to the store" : ""));
      TempDir dir;
      std::string path = dir.write("cards", kOld);
      chmod(path.c_str(), 0600);
      if (c.linked)
        fs::create_hard_link(path, path + ".bak");
      else if (c.oldBak)
        dir.write("cards.bak", "older\n");
      scopedUmask mask(027);

      Result<> r = writeBackFrom(path, kNew, w.way);
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(slurp(path), kNew);
      EXPECT_EQ(slurp(path + ".bak"), kOld);
      EXPECT_EQ(modeOf(path), 0750u);
      EXPECT_EQ(entries(dir.path()),
                (std::set<std::string>{"cards", "cards.bak"}));
    }
  }
}

TEST(WriteBackTest, WritesBesideAStoreNamedWithoutDirectory) {
  TempDir dir;
  dir.write("cards", kOld);
  fs::path was = fs::current_path();
  fs::current_path(dir.path());
  Result<> r = writeBack("cards", kNew);
  fs::current_path(was);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(slurp((dir.path() / "cards").string()), kNew);
  EXPECT_EQ(slurp((dir.path() / "cards.bak").string()), kOld);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards", "cards.bak"}));
}

TEST(WriteBackTest, LeavesStoreAsItWasWhenItCannotBeMovedAside) {
  struct Case {
    const char* name;
    bool store;     // the store file exists
    bool dirAtBak;  // a directory stands at the .bak path
    const char* reason;
  };
  const Case cases[] = {
      {"store removed", false, false, "no such file or directory"},
      {"directory at .bak", true, true, "is a directory"},
  };
  for (const namedWay& w : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      TempDir dir;
      std::string path = (dir.path() / "cards").string();
      if (c.store) dir.write("cards", kOld);
      if (c.dirAtBak) fs::create_directory(path + ".bak");
      std::set<std::string> before = entries(dir.path());

      Result<> r = writeBackFrom(path, kNew, w.way);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text,
                "rename " + path + " " + path + ".bak: " + c.reason);
      EXPECT_EQ(entries(dir.path()), before);
      if (c.store) {
        EXPECT_EQ(slurp(path), kOld);
      }
      if (c.dirAtBak) {
        EXPECT_TRUE(fs::is_empty(path + ".bak"));
      }
    }
  }
}

TEST(WriteBackTest, FailsToOpenInADirectoryItCannotWrite) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec);
  fs::path ro = dir.path() / "ro";
  fs::create_directory(ro);
  std::string path = (ro / "cards").string();
  dir.write("ro/cards", kOld);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec |
                          fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);

  std::string out = inChild([&] {
    // Root writes through permission bits; an ordinary user does not.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      return std::string("skip: cannot drop root to test permission bits");
    return said(writeBack(path, kNew));
  });
  fs::permissions(ro, fs::perms::owner_all, fs::perm_options::add);
  if (out.starts_with("skip")) GTEST_SKIP() << out;
  EXPECT_EQ(out, "open " + path + ": permission denied");
  EXPECT_EQ(slurp(path), kOld);
  EXPECT_EQ(entries(ro), (std::set<std::string>{"cards"}));
}

TEST(WriteBackTest, LeavesStoreAsItWasWhenTheWriteFails) {
  // Past the file-size limit the write fails; the failure comes back as a
  // text, also when SIGXFSZ would otherwise kill the program.
  for (auto disposition : {SIG_IGN, SIG_DFL}) {
    SCOPED_TRACE(disposition == SIG_IGN ? "SIGXFSZ ignored"
                                        : "SIGXFSZ default");
    TempDir dir;
    std::string path = dir.write("cards", kOld);
    dir.write("cards.bak", "older\n");
    std::string out = inChild([&] {
      signal(SIGXFSZ, disposition);
      rlimit limit = {16, 16};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return std::string("skip: setrlimit failed");
      return said(writeBack(path, kNew));
    });
    if (out.starts_with("skip")) GTEST_SKIP() << out;
    EXPECT_EQ(out, "write " + path + ": file too large");
    EXPECT_EQ(slurp(path), kOld);
    EXPECT_EQ(slurp(path + ".bak"), "older\n");
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"cards", "cards.bak"}));
  }
}

}  // namespace

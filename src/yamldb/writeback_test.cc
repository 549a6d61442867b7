// Unit tests of the write-back: the .bak file, bits and owner kept, links
// followed, failures that leave the store as it was, and merging.

#include "yamldb/writeback.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interrupt.h"
#include "testutil.h"

namespace fs = std::filesystem;
using writebackDetail::AsideWay;
using writebackDetail::writeBack;
using writebackDetail::writeBackFrom;

namespace {

// The old document is 14 bytes long and the new one 67. LeavesStoreAsItWasWhenTheWriteFails needs
// its 16-byte limit to lie between the two, so keep that in mind when changing either text.
const char kOld[] = "cadence:\n- 1d\n";
const char kNew[] =
    "knowledge:\n  questions: {}\n  answers: {}\nusers: {}\ncadence:\n- 1d0s\n";

struct NamedWay {
  AsideWay way;
  const char* name;
};
// The ways in the order in which the write-back falls back. A test looping over them names the way
// it starts from; where the file system lacks that way, a later one does the work and the same
// results are expected.
const NamedWay kWays[] = {{AsideWay::exchange, "exchange"},
                          {AsideWay::link, "link"},
                          {AsideWay::copy, "copy"}};

// The permission bits with set-user-ID, set-group-ID and sticky, after following links. A path
// that cannot be examined gives 0, which equals none of the modes expected here, so a missing file
// fails the comparison.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the file-creation mask for one scope.
class ScopedUmask {
 public:
  // umask can only be read by setting it, so the call that installs the new mask also yields the
  // one to put back. The mask belongs to the whole process, not to a thread.
  explicit ScopedUmask(mode_t m) : old_(umask(m)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// What a body run in a child process said: "ok", "skip: why" or the failure
// text. The child keeps rlimits and identities away from the test process.
std::string inChild(const std::function<std::string()>& body) {
  // The pipe carries the text back, since the child has its own copy of memory. A gtest
  // expectation failing inside body would be lost with the child, so bodies return what they found
  // instead.
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string said = body();
    ssize_t ignored = write(p[1], said.data(), said.size());
    (void)ignored;
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would otherwise run or print twice.
    _exit(0);
  }
  // The parent's copy of the write end has to go first: read reports the end only when no writer
  // is left, so the loop below would otherwise wait forever.
  close(p[1]);
  std::string said;
  char buf[512];
  // Reading to the end comes before waitpid, because a child with more to say than the pipe holds
  // would block in write and never exit.
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st))
    return "child killed by signal " + std::to_string(WTERMSIG(st));
  return said;
}

// Flattens a result into one string that can cross the pipe; "ok" stands for success, and the
// tests compare a failure's text whole.
std::string said(const Result<>& r) { return r ? "ok" : r.error().text; }

TEST(WriteBackTest, ReplacesStoreKeepingTheOldOneAsBak) {
  struct Case {
    bool oldBak;  // a .bak file from an earlier run exists
    bool linked;  // ... and is a hard link of the store itself
  };
  // The linked case is the delicate one: store and .bak are then one file, so writing into the
  // .bak name in place would change the store as well. Both names must end up as separate files.
  const Case cases[] = {{false, false}, {true, false}, {true, true}};
  for (const NamedWay& w : kWays) {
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
      // A file created with mode 0666 under this mask comes out as 0640, so finding 0600 below
      // shows that the bits came from the old file.
      ScopedUmask mask(027);

      Result<> r = writeBackFrom(path, kNew, w.way);
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(slurp(path), kNew);
      EXPECT_EQ(slurp(path + ".bak"), kOld);
      // The old file's bits, whatever the file-creation mask.
      EXPECT_EQ(modeOf(path), 0600u);
      // The exact set of names also proves that no temporary file stays behind.
      EXPECT_EQ(entries(dir.path()),
                (std::set<std::string>{"cards", "cards.bak"}));
    }
  }
}

TEST(WriteBackTest, NewFileAndBakKeepTheOldFilesBits) {
  for (const NamedWay& w : kWays) {
    // 0400 is the mode whose owner may not write the file, which must not hinder replacing it. The
    // trace prints the bits in decimal, so 0640 shows up as 416.
    for (mode_t bits : {0600u, 0640u, 0644u, 0400u, 0755u}) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(bits));
      TempDir dir;
      std::string path = dir.write("cards", kOld);
      chmod(path.c_str(), bits);
      // With an empty mask nothing is stripped by the system, so a file created with too many bits
      // would show them here.
      ScopedUmask mask(0);
      Result<> r = writeBackFrom(path, kNew, w.way);
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(modeOf(path), bits);
      EXPECT_EQ(modeOf(path + ".bak"), bits);
    }
  }
}

TEST(WriteBackTest, KeepsTheOwnerAndGroupAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  for (const NamedWay& w : kWays) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    std::string path = dir.write("cards", kOld);
    // Plain numbers do for chown; no account or group with these IDs has to exist. Both differ
    // from root's own 0, so a file merely created by the test would be told apart.
    ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
    chmod(path.c_str(), 0640);
    Result<> r = writeBackFrom(path, kNew, w.way);
    ASSERT_TRUE(r) << r.error().text;
    for (const std::string& p : {path, path + ".bak"}) {
      SCOPED_TRACE(p);
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 12345u);
      EXPECT_EQ(st.st_gid, 23456u);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
  }
}

TEST(WriteBackTest, GivesNoGroupMoreThanOthersWhenTheGroupCannotBeKept) {
  // An ordinary user cannot give the new file a group they are not in; the
  // group the file gets instead must not gain the old group's access.
  TempDir dir;
  // The child runs as another user and has to create and rename entries here, which takes write
  // permission on the directory itself.
  fs::permissions(dir.path(), fs::perms::all);
  std::string path = dir.write("cards", kOld);
  // The file belongs to the user the child becomes, so only the group is out of reach: 23456 is
  // not among that user's groups.
  if (geteuid() != 0 || chown(path.c_str(), 65534, 23456) != 0)
    GTEST_SKIP() << "needs root to set the scene";
  chmod(path.c_str(), 0664);
  std::string out = inChild([&] {
    // The order matters: setuid gives up root, after which neither the supplementary groups nor
    // the group ID could be changed.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      return std::string("skip: cannot drop root");
    return said(writeBack(path, kNew));
  });
  if (out.starts_with("skip")) GTEST_SKIP() << out;
  ASSERT_EQ(out, "ok");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u);
  // From 0664 the group's 6 is cut down to the 4 that others have, giving 0644. Keeping 0664 would
  // let group 65534 write a file it could only read before.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(slurp(path), kNew);
}

TEST(WriteBackTest, ReplacesTheFileALinkLeadsTo) {
  // The link stays a link, the file it names gets the document, and the
  // .bak file sits beside that file.
  struct Case {
    const char* name;
    const char* link;    // where the link points, as written in it
    const char* target;  // the file it leads to, under the temporary directory
  };
  // A null link means the absolute path of the target, which is known only once the temporary
  // directory exists. The relative ones are resolved from the directory holding the link, so
  // "../here/decks/cards" climbs out of "here" and comes back in.
  const Case cases[] = {
      {"relative", "decks/cards", "decks/cards"},
      {"up and down", "../here/decks/cards", "decks/cards"},
      {"absolute", nullptr, "decks/cards"},
      {"a link to a link", "decks/again", "decks/cards"},
  };
  for (const NamedWay& w : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      TempDir top;
      fs::path dir = top.path() / "here";
      fs::create_directories(dir / "decks");
      std::string target = (dir / c.target).string();
      top.write("here/decks/cards", kOld);
      // Made for each case, though only the last goes through it, so that the listing of "decks"
      // expected below is the same throughout.
      fs::create_symlink("cards", dir / "decks" / "again");
      std::string link = (dir / "link").string();
      fs::create_symlink(c.link ? fs::path(c.link) : fs::path(target), link);

      Result<> r = writeBackFrom(link, kNew, w.way);
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link),
                c.link ? fs::path(c.link) : fs::path(target));
      EXPECT_EQ(slurp(target), kNew);
      EXPECT_EQ(slurp(target + ".bak"), kOld);
      // No "link.bak" may appear next to the link.
      EXPECT_EQ(entries(dir), (std::set<std::string>{"decks", "link"}));
      EXPECT_EQ(entries(dir / "decks"),
                (std::set<std::string>{"again", "cards", "cards.bak"}));
    }
  }
}

TEST(WriteBackTest, WritesBesideAStoreNamedWithoutDirectory) {
  TempDir dir;
  dir.write("cards", kOld);
  fs::path was = fs::current_path();
  fs::current_path(dir.path());
  Result<> r = writeBack("cards", kNew);
  // The working directory is shared by the whole process. It is restored before the assertion,
  // which on failure leaves the test at once and would strand later tests in the temporary
  // directory.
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
  for (const NamedWay& w : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      TempDir dir;
      std::string path = (dir.path() / "cards").string();
      if (c.store) dir.write("cards", kOld);
      if (c.dirAtBak) fs::create_directory(path + ".bak");
      // Taken after the scene is set, so the comparison after the failure catches a leftover
      // temporary file as well as a vanished entry.
      std::set<std::string> before = entries(dir.path());

      Result<> r = writeBackFrom(path, kNew, w.way);
      ASSERT_FALSE(r);
      // The text is the same whichever way was tried first; callers see the store and .bak names,
      // not a temporary one.
      EXPECT_EQ(r.error().text,
                "rename " + path + " " + path + ".bak: " + c.reason);
      EXPECT_EQ(entries(dir.path()), before);
      if (c.store) {
        EXPECT_EQ(slurp(path), kOld);
      }
      if (c.dirAtBak) {
        // Moving or linking the old file into the directory, as the mv command would do, is not an
        // acceptable outcome.
        EXPECT_TRUE(fs::is_empty(path + ".bak"));
      }
    }
  }
}

TEST(WriteBackTest, FailsToOpenInADirectoryItCannotWrite) {
  TempDir dir;
  // Mode 0711 lets the child, running as another user, pass through to "ro" without listing this
  // directory.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec);
  fs::path ro = dir.path() / "ro";
  fs::create_directory(ro);
  std::string path = (ro / "cards").string();
  // The store has to be written while "ro" still accepts new entries; its write permission is
  // taken away right after.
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
  // Gives the write permission back before any check can leave the test, since without it an
  // ordinary user could not remove the entries of "ro".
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
      // The old document would fit into 16 bytes and the new one does not. A hard limit once
      // lowered cannot be raised again by an ordinary user, hence the child process; the pipe is
      // not subject to it.
      rlimit limit = {16, 16};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return std::string("skip: setrlimit failed");
      return said(writeBack(path, kNew));
    });
    if (out.starts_with("skip")) GTEST_SKIP() << out;
    // Had the signal killed the child, inChild would return "child killed by signal ..." here
    // instead.
    EXPECT_EQ(out, "write " + path + ": file too large");
    EXPECT_EQ(slurp(path), kOld);
    // The earlier .bak must survive too: it may be replaced only after the new document is
    // completely written.
    EXPECT_EQ(slurp(path + ".bak"), "older\n");
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"cards", "cards.bak"}));
  }
}

TEST(WriteBackTest, MergesIntoAChangedFileOnlyOnceItRestsAndGivesUpOtherwise) {
  // Short intervals, so that the test is quick; the file's last change is
  // what counts, so the review's own intervals behave the same, only longer.
  // A change counts as recent for a second, far longer than the editor's
  // 20 ms between rewrites even on a loaded machine, so that the deck
  // comes to rest only once the editor is done.
  const writebackDetail::Settling timing{50, 1000, 10000};
  // An editor that pauses in the middle of a save for longer than the
  // interval, but not as long as the recent time, is still waited for.
  const writebackDetail::Settling pausing{50, 1000, 5000};
  // A deck that keeps changing is told by waits long against the editor's
  // 20 ms, so that a loaded machine pausing the editor does not let it rest.
  const writebackDetail::Settling busy{500, 1000, 2500};
  struct Case {
    const char* name;
    int writes;  // rewrites of the file, 20 ms apart, during the write-back
    bool through;
    const writebackDetail::Settling* timing;
    int pauseMs = 0;  // else one save, paused this long half-way
  };
  const Case cases[] = {
      {"comes to rest", 10, true, &timing},
      {"keeps changing", 1000, false, &busy},
      {"pauses mid-save", 1, true, &pausing, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.write("cards", kOld);
    Result<DeckPlace> place = deckPlaceOf(path);
    ASSERT_TRUE(place) << place.error().text;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const FileStamp read = stampOf(st, kOld);
    std::atomic<bool> stop = false;
    std::thread editor([&] {
      if (c.pauseMs > 0) {
        dir.write("cards", "cadence:\n- ");
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        std::FILE* f = std::fopen(path.c_str(), "a");
        std::fputs("0d\n", f);
        std::fclose(f);
        return;
      }
      for (int i = 0; i < c.writes && !stop; ++i) {
        dir.write("cards", "cadence:\n- " + std::to_string(i) + "d\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::string merged, rendering;
    auto remerge =
        [&](std::string text,
            const struct stat&) -> Result<std::vector<std::string_view>> {
      merged = text;
      rendering = text + "# merged\n";
      return std::vector<std::string_view>{rendering};
    };
    Result<> r = writebackDetail::writeBackMerging(
        path, *place, read, {kNew}, remerge, AsideWay::exchange, *c.timing);
    stop = true;
    editor.join();
    if (c.through) {
      ASSERT_TRUE(r) << r.error().text;
      std::string last = "cadence:\n- " + std::to_string(c.writes - 1) + "d\n";
      EXPECT_EQ(merged, last);
      EXPECT_EQ(slurp(path), last + "# merged\n");
      EXPECT_EQ(slurp(path + ".bak"), last);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text,
                path + " kept changing for " +
                    std::to_string(c.timing->giveUpMs) +
                    " ms during the write-back, so it is left as it is");
      EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards"}));
    }
  }
}

// Another user's symbolic link is refused only in a directory that everyone
// may write to and that has the sticky bit, and that neither we nor the
// link's owner own: anywhere else it is followed. Needs root, to give the
// link and the directory their owners.
TEST(WriteBackTest, FollowsAnotherUsersLinkUnlessAnyoneCouldHavePutItThere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    fs::perms dirBits;
    uid_t dirOwner;
    uid_t linkOwner;
    bool followed;
  };
  const fs::perms sticky = fs::perms::sticky_bit;
  const Case cases[] = {
      {"sticky, everyone may write", fs::perms::all | sticky, 0, kOther, false},
      {"sticky, not everyone may write",
       (fs::perms::all & ~fs::perms::others_write) | sticky, 0, kOther, true},
      {"everyone may write, not sticky", fs::perms::all, 0, kOther, true},
      {"the link's owner owns the sticky directory", fs::perms::all | sticky,
       kOther, kOther, true},
      {"our own link there", fs::perms::all | sticky, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const std::string deck = top.write("deck.yaml", kOld);
    const fs::path shared = top.path() / "shared";
    fs::create_directory(shared);
    const std::string link = (shared / "deck.yaml").string();
    fs::create_symlink(deck, link);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(chown(shared.c_str(), c.dirOwner, c.dirOwner), 0);
    fs::permissions(shared, c.dirBits);
    Result<DeckPlace> place = deckPlaceOf(link);
    if (c.followed) {
      ASSERT_TRUE(place) << place.error().text;
      EXPECT_EQ(place->file, deck);
      EXPECT_EQ(followLinks(link), deck);
    } else {
      ASSERT_FALSE(place);
      EXPECT_TRUE(place.error().text.starts_with(
          "open " + link +
          ": not following the symbolic link: it belongs "
          "to user 65534"))
          << place.error().text;
      EXPECT_EQ(followLinks(link), link);
    }
  }
}

TEST(WriteBackTest, AnInterruptEndsTheWaitForADeckBeingSaved) {
  // The deck keeps changing, so the write-back waits for it to come to
  // rest; an interrupt then ends the wait and leaves the deck alone. One
  // that came before the write-back (and ended the review) does not.
  for (bool before : {false, true}) {
    SCOPED_TRACE(before ? "before" : "during");
    TempDir dir;
    const std::string path = dir.write("cards", kOld);
    std::string out = inChild([&] {
      catchInterrupts();
      if (before) raise(SIGINT);
      Result<DeckPlace> place = deckPlaceOf(path);
      if (!place) return place.error().text;
      struct stat st;
      if (stat(path.c_str(), &st) != 0) return std::string("stat failed");
      const FileStamp read = stampOf(st, kOld);
      // Changed since it was read before the write-back starts.
      dir.write("cards", "cadence:\n- 9d\n");
      std::atomic<bool> stop = false;
      std::thread editor([&] {
        for (int i = 0; !stop; ++i) {
          dir.write("cards", "cadence:\n- " + std::to_string(i) + "d\n");
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      std::thread interrupt([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!before) kill(getpid(), SIGINT);
      });
      auto remerge =
          [](std::string text,
             const struct stat&) -> Result<std::vector<std::string_view>> {
        return fail("merged into " + text);
      };
      Result<> r = writebackDetail::writeBackMerging(
          path, *place, read, {kNew}, remerge, AsideWay::exchange,
          // Waits long against the editor's 20 ms, so that a loaded
          // machine pausing the editor does not let the deck come to rest.
          {500, 1000, 2500});
      stop = true;
      editor.join();
      interrupt.join();
      return said(r);
    });
    EXPECT_EQ(out, (before ? path + " kept changing for 2500 ms during the "
                                    "write-back"
                           : "the write-back of " + path + " was interrupted") +
                       ", so it is left as it is");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"cards"}));
  }
}

}  // namespace

// Writing the store back to its file safely: a new file swapped in, the
// old one kept as .bak, and the merge into a deck saved meanwhile.

#include "yamldb/writeback.h"

// The new document is written to a file of its own in the store's directory
// and flushed to disk before the store is touched. Then the old file and the
// new one change places, in the first of three ways the file system allows:
//   - an atomic exchange of the two names, then the old file renamed to
//     ".bak": the store path never misses a complete document, and the
//     file swapped out is checked afterwards, exactly;
//   - with hard links but no exchange, the old file renamed to ".bak",
//     checked there, and the new file hard-linked in, which fails rather
//     than replace a save that took the free name meanwhile; for that one
//     instant the store path is missing, and a crash then leaves the deck
//     as its ".bak" file, which the opening names;
//   - with neither, the old file copied to ".bak" and the new one renamed
//     over the store path after a last look: a save landing in the instant
//     between that look and the rename is lost.
// A crash at any other point leaves the store path holding one complete
// document, at worst with a stray temporary file beside it, which a later
// write-back removes once that process is gone (see deck_file.h).
//
// The deck may change while a review runs: another review writes it back,
// or an editor saves it, by renaming a new file over it or by rewriting it
// in place. The write-back looks at the file under the lock, merges into a
// changed one only after it has come to rest, looks again just before the
// swap, and checks that the file moved aside is the very one merged into;
// when it is not, it goes back and the merging is done again.
//
// The new file takes the old one's permission bits, and its owner and group
// where the system lets us give them (always as root), so a private deck
// stays private. A store path that is a symbolic link is followed to the
// file it names: that file is replaced, and its ".bak" file sits beside it,
// so the link keeps leading to the deck. A link someone else may have put
// in a shared directory is not followed.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "interrupt.h"
#include "printable.h"
#include "signals.h"
#include "yamldb/db.h"
#include "yamldb/file.h"

using writebackDetail::AsideWay;
using writebackDetail::Settling;

namespace {

// Calls make on names in the directory prefix until it succeeds or fails
// with something other than EEXIST. Returns make's result, or -errno; name
// holds the last name tried.
template <class Make>
int withUniqueName(const std::string& prefix, std::string& name, Make make) {
  const std::string stem = temporaryStem(prefix);
  for (unsigned n = 0;; ++n) {
    name = stem + std::to_string(n) + ".tmp";
    int r = make(name.c_str());
    if (r >= 0) return r;
    if (errno != EEXIST || n == 9999) return -errno;
  }
}

// A new file under a unique name in the directory prefix, opened for writing
// with the bits mode reduced by the file-creation mask; the descriptor or
// -errno.
int createUnique(const std::string& prefix, std::string& name, mode_t mode) {
  return withUniqueName(prefix, name, [mode](const char* n) {
    return ::open(n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  });
}

// Gives the file open at fd the owner, group and permission bits of old.
// The owner and group are given where the system allows it (always as
// root). Where the group cannot be kept, the file's group gets no more than
// others may do, so no group gains access it did not have. Failures leave
// the bits the file was created with, which let only its owner in.
void keepOwnerAndBits(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  struct stat now;
  if (::fstat(fd, &now) == 0 &&
      (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      (now.st_gid == old.st_gid || ::fchown(fd, -1, old.st_gid) != 0)) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (now.st_gid != old.st_gid) mode = (mode & ~070) | ((mode & 07) << 3);
  }
  ::fchmod(fd, mode);
}

// Writes the pieces of data to fd one after the other; 0 or the errno of
// the failure. The pieces go out gathered, a few megabytes (or as many
// pieces as a write takes) at a time: a document spliced from the text read
// is some hundred thousand pieces, and a write each would cost more than
// the copying. After each batch the disk is asked to start on it, so that
// the flush at the end has little left to wait for; only advice, whose
// failure changes nothing. written is told of each part (a piece, or a few
// megabytes of a long one) once all of it is written.
int writeAll(int fd, std::span<const std::string_view> data,
             const WrittenFn& written = {}) {
  constexpr std::size_t kStart = std::size_t{8} << 20;
  constexpr std::size_t kGather = 1024;  // the least IOV_MAX allowed
  std::vector<iovec> batch;
  std::vector<std::string_view> parts;  // batch's parts as they were given
  batch.reserve(kGather);
  parts.reserve(kGather);
  std::size_t done = 0, started = 0;
  // Writes the batch whole; written hears of each part as it is finished.
  auto flush = [&]() -> int {
    std::size_t first = 0;
    while (first < batch.size()) {
      const std::size_t count = std::min(batch.size() - first, kGather);
      ssize_t n = ::writev(fd, batch.data() + first, static_cast<int>(count));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0)
        return EIO;  // no progress on a regular file: give up, don't spin
      auto left = static_cast<std::size_t>(n);
      done += left;
      while (first < batch.size() && left >= batch[first].iov_len) {
        left -= batch[first].iov_len;
        if (written) written(parts[first]);
        ++first;
      }
      if (left > 0) {
        // Into the next part: the rest of it goes next, and written is told
        // of the part whole once it is finished.
        iovec& v = batch[first];
        v.iov_base = static_cast<char*>(v.iov_base) + left;
        v.iov_len -= left;
      }
    }
    batch.clear();
    parts.clear();
#ifdef SYNC_FILE_RANGE_WRITE
    if (done - started >= kStart) {
      ::sync_file_range(fd, static_cast<off_t>(started),
                        static_cast<off_t>(done - started),
                        SYNC_FILE_RANGE_WRITE);
      started = done;
    }
#endif
    return 0;
  };
  std::size_t gathered = 0;
  for (std::string_view piece : data) {
    while (!piece.empty()) {
      const std::string_view part = piece.substr(0, kStart);
      piece.remove_prefix(part.size());
      batch.push_back({const_cast<char*>(part.data()), part.size()});
      parts.push_back(part);
      gathered += part.size();
      if (batch.size() == kGather || gathered >= kStart) {
        if (int err = flush()) return err;
        gathered = 0;
      }
    }
  }
  return flush();
}

// Writes data to fd, gives it old's owner and bits (when old is given),
// flushes it to disk and closes fd. The bits come after the writing, which
// would clear the set-user-ID and set-group-ID bits again. On failure
// returns the errno and sets op to "write" or "close"; fd is closed either
// way.
int finishFile(int fd, std::span<const std::string_view> data,
               const struct stat* old, const char*& op,
               const WrittenFn& written = {}) {
  op = "write";
  int err = writeAll(fd, data, written);
  if (err == 0 && old) keepOwnerAndBits(fd, *old);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  op = "close";
  return ::close(fd) == 0 ? 0 : errno;
}

// What one way of moving the old file aside came to, made only through the
// named constructors below so that each kind carries exactly its fields.
struct Outcome {
  enum class Kind : std::uint8_t {
    done,         // the new file is the deck, the old one its ".bak"
    failed,       // err; the deck holds the old document
    unsupported,  // the file system lacks what the way needs (err); nothing
                  // has changed
    movedOn,      // the deck was not the file expected (a save landed):
                  // merge again; the deck holds the latest save
  };
  Kind kind = Kind::done;
  int err = 0;
  // failed: the temporary name holds the old document and must not be
  // removed.
  bool keepFresh = false;
  // movedOn: the new file is no longer under its temporary name.
  bool freshGone = false;

  static Outcome done() { return {}; }
  static Outcome failed(int err) {
    assert(err != 0);
    return {Kind::failed, err, false, false};
  }
  static Outcome failedKeepingFresh(int err) {
    assert(err != 0);
    return {Kind::failed, err, true, false};
  }
  static Outcome unsupported(int err) {
    assert(err != 0);
    return {Kind::unsupported, err, false, false};
  }
  static Outcome movedOn() { return {Kind::movedOn, 0, false, false}; }
  static Outcome movedOnFreshGone() { return {Kind::movedOn, 0, false, true}; }
};

// The names one write-back works with.
struct Names {
  std::string path;    // the store
  std::string bak;     // path + ".bak"
  std::string fresh;   // the new document, under its temporary name
  std::string prefix;  // the directory, for further temporary names
  // What the old file must be to be moved aside; nullptr: whatever it is.
  const FileStamp* expected = nullptr;
  std::uint64_t freshIno = 0;  // of the new file
};

// Whether the file at name (never followed) is expected's file with its
// bytes. Its change time is not compared: a rename changes it.
bool isExpected(const std::string& name, const FileStamp& expected) {
  int fd = ::open(name.c_str(), kDeckOpenFlags);
  if (fd < 0) return false;
  struct stat st;
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (same) {
    FileStamp now = statusStamp(st);
    now.ctime = expected.ctime;
    now.hash = expected.hash;
    same = now == expected;
  }
  std::uint64_t hash = 0;
  same = same && hashRest(fd, hash) == 0 && hash == expected.hash;
  ::close(fd);
  return same;
}

std::uint64_t inodeAt(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether the names a and b are the same file.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                     RENAME_EXCHANGE) == 0;
}

// After an exchange that swapped out a file other than the expected one:
// puts it back. Should a save have landed on the store path meanwhile (the
// swapped-back name then holds it, not the new file), that save goes back
// to the store path, and the file it replaced, older, to the ".bak" name.
Outcome undoExchange(const Names& n) {
  if (!exchange(n.fresh, n.path)) return Outcome::failedKeepingFresh(errno);
  if (inodeAt(n.fresh) == n.freshIno) return Outcome::movedOn();
  if (!exchange(n.fresh, n.path) || ::rename(n.fresh.c_str(), n.bak.c_str()))
    return Outcome::failedKeepingFresh(errno);
  return Outcome::movedOnFreshGone();
}

// Swaps the new file and the deck in one step, then checks that the file
// swapped out is the one expected: exact, whenever a save lands.
Outcome viaExchange(const Names& n) {
  if (!exchange(n.fresh, n.path)) {
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)
      return Outcome::unsupported(err);
    return Outcome::failed(err);
  }
  // The store path holds the new document now, the temporary name the old.
  if (n.expected && !isExpected(n.fresh, *n.expected)) return undoExchange(n);
  if (::rename(n.fresh.c_str(), n.bak.c_str()) != 0) {
    int err = errno;
    // Swap back. Should even that fail, the old document stays under the
    // temporary name rather than being removed.
    if (!exchange(n.fresh, n.path)) return Outcome::failedKeepingFresh(err);
    return Outcome::failed(err);
  }
  // A rename between two links of one file does nothing and leaves both;
  // the ".bak" name holds the old document then, so drop the other.
  ::unlink(n.fresh.c_str());
  return Outcome::done();
}

// Moves the deck to its ".bak" name, checks it is the file expected, and
// hard-links the new file in. A save landing after the move finds the name
// free and takes it, and the link then fails instead of replacing it; for
// that instant the deck's name is missing.
Outcome viaLink(const Names& n) {
  // Whether the file system has hard links, before anything moves.
  std::string probe;
  int r = withUniqueName(n.prefix, probe, [&](const char* m) {
    return ::link(n.fresh.c_str(), m);
  });
  if (r < 0) {
    if (-r == EPERM || -r == EOPNOTSUPP || -r == EMLINK || -r == ENOSYS)
      return Outcome::unsupported(-r);
    return Outcome::failed(-r);
  }
  ::unlink(probe.c_str());
  // A rename between two links of one file would leave both names.
  if (sameFile(n.path, n.bak)) ::unlink(n.bak.c_str());
  if (::rename(n.path.c_str(), n.bak.c_str()) != 0)
    return Outcome::failed(errno);
  if (n.expected && !isExpected(n.bak, *n.expected)) {
    // A save the merge has not seen: it goes back, unless a newer one took
    // the name meanwhile; it stays the ".bak" file then, older than that.
    if (::link(n.bak.c_str(), n.path.c_str()) != 0 && errno != EEXIST)
      ::rename(n.bak.c_str(), n.path.c_str());
    return Outcome::movedOn();
  }
  if (::link(n.fresh.c_str(), n.path.c_str()) != 0) {
    int err = errno;
    // A save landed: the ".bak" file is the one merged into, older than it.
    if (err == EEXIST) return Outcome::movedOn();
    if (::link(n.bak.c_str(), n.path.c_str()) != 0 && errno != EEXIST)
      ::rename(n.bak.c_str(), n.path.c_str());
    return Outcome::failed(err);
  }
  ::unlink(n.fresh.c_str());
  return Outcome::done();
}

// Copies the deck to its ".bak" name, looks once more that the deck is still
// the file copied, and renames the new file over it. A save landing in the
// instant between that look and the rename is lost: without an exchange or
// hard links, a file cannot be replaced only if it is still the one looked
// at.
Outcome viaCopy(const Names& n) {
  std::string old;
  struct stat st;
  const char* op;
  if (int err = readWhole(n.path, old, st, op)) return Outcome::failed(err);
  std::string copy;
  int fd = createUnique(n.prefix, copy, 0600);
  if (fd < 0) return Outcome::failed(-fd);
  // The ".bak" file keeps the old file's owner and bits, as a moved file
  // would.
  const std::string_view whole = old;
  if (int err = finishFile(fd, {&whole, 1}, &st, op)) {
    ::unlink(copy.c_str());
    return Outcome::failed(err);
  }
  if (::rename(copy.c_str(), n.bak.c_str()) != 0) {
    int err = errno;
    ::unlink(copy.c_str());
    return Outcome::failed(err);
  }
  // The copy must be of the file expected, and the deck still that file
  // after the copy was written, which took a while; otherwise a save came,
  // and goes into the merge. Not by the change time, which the rename of
  // the copy over a ".bak" name of the deck itself changes.
  if (n.expected) {
    FileStamp copied = stampOf(st, old), seen, want = *n.expected;
    struct stat now;
    if (::lstat(n.path.c_str(), &now) == 0) seen = statusStamp(now);
    seen.hash = copied.hash;
    seen.ctime = want.ctime = copied.ctime;
    if (copied != want || seen != copied) return Outcome::movedOn();
  }
  if (::rename(n.fresh.c_str(), n.path.c_str()) != 0)
    return Outcome::failed(errno);
  return Outcome::done();
}

// Moves the old file to the ".bak" name and the new one to the store path,
// trying the ways from first on.
Outcome moveAside(const Names& n, AsideWay first) {
  for (AsideWay way = first;;) {
    Outcome o;
    switch (way) {
      case AsideWay::exchange:
        o = viaExchange(n);
        way = AsideWay::link;
        break;
      case AsideWay::link:
        o = viaLink(n);
        way = AsideWay::copy;
        break;
      case AsideWay::copy:
        o = viaCopy(n);
        assert(o.kind != Outcome::Kind::unsupported);
        return o;
    }
    if (o.kind != Outcome::Kind::unsupported) return o;
  }
}

// Makes the renames durable. Failures are not reported: the renames are done
// and cannot be undone safely, and both documents are already on disk.
void syncDir(const std::string& prefix) {
  int fd = ::open(prefix.empty() ? "." : prefix.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace {

// Writes doc to a new file in the directory prefix, named into fresh, with
// the bits and owner of old (or, without one, the usual bits of a new
// document), flushed and closed; its inode goes to ino. On failure no new
// file is left, and the message names path.
Result<> writeBeside(const std::string& path, const std::string& prefix,
                     std::span<const std::string_view> doc,
                     const struct stat* old, std::string& fresh,
                     std::uint64_t* ino = nullptr,
                     const WrittenFn& written = {}) {
  int fd = createUnique(prefix, fresh, old ? 0600 : 0666);
  if (fd < 0) return fail(fileError("open", path, -fd));
  // Named with its inode before anything is written, so that a leftover
  // under the name tells whether it is this file (see deck_file.h).
  struct stat st;
  std::string named;
  if (::fstat(fd, &st) == 0) named = withInode(fresh, st.st_ino);
  if (named.empty() || ::rename(fresh.c_str(), named.c_str()) != 0) {
    const int err = named.empty() ? EIO : errno;
    ::close(fd);
    ::unlink(fresh.c_str());
    return fail(fileError("open", path, err));
  }
  fresh = std::move(named);
  if (ino) *ino = st.st_ino;
  const char* op;
  if (int err = finishFile(fd, doc, old, op, written)) {
    ::unlink(fresh.c_str());
    return fail(fileError(op, path, err));
  }
  return {};
}

using SteadyClock = std::chrono::steady_clock;

// What the deck file is now, looked at by its status alone.
struct Look {
  bool gone = false;  // no file at the name
  struct stat st {};
};

// Looks at the deck named deckName at place. Fails (leftAlone) when its
// directory is another one than the deck's, or when the verdict on the file
// at its name refuses it: its name now a symbolic link, another kind of
// file, or one with several hard links.
Result<Look> lookAt(const std::string& deckName, const DeckPlace& place) {
  const std::string shown = printable(deckName);
  const std::string prefix = dirPrefix(place.file);
  struct stat dir;
  if (::stat(prefix.empty() ? "." : prefix.c_str(), &dir) != 0 ||
      dir.st_dev != place.dirDev || dir.st_ino != place.dirIno)
    return fail(leftAlone(shown + " now leads into another directory than "
                                  "the one it was read from"));
  Look l;
  int fd = ::open(place.file.c_str(), kDeckOpenFlags);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) {
      l.gone = true;
      return l;
    }
    if (err == ELOOP)
      return fail(leftAlone(shown + " is now a symbolic link (" +
                            printable(place.file) +
                            "), not the file it was read from"));
    return fail(leftAlone(shown + " cannot be looked at now: " +
                          fileError("open", place.file, err)));
  }
  int err = ::fstat(fd, &l.st) == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0)
    return fail(leftAlone(shown + " cannot be looked at now: " +
                          fileError("read", place.file, err)));
  if (Result<> may =
          mayWrite(deckName, deckFacts(place.file, l.st), KeptFor::changed);
      !may)
    return fail(may.error());
  return l;
}

bool sameStatus(const struct stat& st, const FileStamp& s) {
  FileStamp now = statusStamp(st);
  now.hash = s.hash;
  return now == s;
}

// Whether a file last changed at mtime (nanoseconds) did so within the last
// ms milliseconds. A time far ahead of the clock (another machine's clock,
// or set by hand) is not taken as recent, or it would stay so for long.
bool recent(std::int64_t mtime, int ms) {
  const std::int64_t window = static_cast<std::int64_t>(ms) * 1000000;
  const std::int64_t now = nowNanos();  // the clock file times come from
  return mtime > now - window && mtime < now + window;
}

// The bytes of a deck that has come to rest.
struct AtRest {
  bool gone = false;
  std::string text;
  struct stat st {};
  FileStamp stamp;
};

// Why a wait ends early, or empty: an interrupt that came during it, or the
// give-up time. One that came before (and ended the review) does not count.
std::string waitEnds(const std::string& shown, SteadyClock::time_point giveUp,
                     const Settling& timing, int interruptBefore) {
  if (interruptBefore == 0 && interruptPending() != 0)
    return leftAlone("the write-back of " + shown + " was interrupted");
  if (SteadyClock::now() >= giveUp)
    return leftAlone(shown + " kept changing for " +
                     (timing.giveUpMs % 1000 == 0
                          ? std::to_string(timing.giveUpMs / 1000) + " s"
                          : std::to_string(timing.giveUpMs) + " ms") +
                     " during the write-back");
  return {};
}

void pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads the deck at place once it has come to rest: its last change older
// than timing's recent time, and its status and bytes the same over the
// interval.
Result<AtRest> settle(const std::string& deckName, const DeckPlace& place,
                      SteadyClock::time_point giveUp, const Settling& timing,
                      int interruptBefore) {
  const std::string shown = printable(deckName);
  for (;;) {
    if (std::string why = waitEnds(shown, giveUp, timing, interruptBefore);
        !why.empty())
      return fail(why);
    Result<Look> l = lookAt(deckName, place);
    if (!l) return fail(l.error());
    AtRest r;
    if (l->gone) {
      r.gone = true;
      return r;
    }
    if (recent(statusStamp(l->st).mtime, timing.recentMs)) {
      pause(std::min(timing.intervalMs, 50));
      continue;
    }
    Result<> read = readRegular(place.file, shown, r.text, r.st);
    if (!read) {
      if (Result<Look> again = lookAt(deckName, place); again && again->gone)
        continue;
      return fail(
          leftAlone(shown + " cannot be read now: " + read.error().text));
    }
    r.stamp = stampOf(r.st, r.text);
    pause(timing.intervalMs);
    Result<Look> after = lookAt(deckName, place);
    if (!after) return fail(after.error());
    if (after->gone || !sameStatus(after->st, r.stamp) ||
        recent(r.stamp.mtime, timing.recentMs))
      continue;
    int fd = ::open(place.file.c_str(), kDeckOpenFlags);
    if (fd < 0) continue;
    std::uint64_t hash = 0;
    int err = hashRest(fd, hash);
    ::close(fd);
    if (err == 0 && hash == r.stamp.hash) return r;
  }
}

}  // namespace

Result<> writeBackMerging(const std::string& deckName, const DeckPlace& place,
                          const FileStamp& read,
                          std::vector<std::string_view> doc,
                          const RemergeFn& remerge) {
  return writebackDetail::writeBackMerging(
      deckName, place, read, std::move(doc), remerge, AsideWay::exchange, {});
}

Result<> writebackDetail::writeBackMerging(
    const std::string& deckName, const DeckPlace& place, const FileStamp& read,
    std::vector<std::string_view> doc, const RemergeFn& remerge, AsideWay first,
    const Settling& timing) {
  // The deck as the messages name it.
  const std::string shown = printable(deckName);
  // Writing past the file-size limit fails with EFBIG, which is reported,
  // instead of killing the program.
  SignalIgnored quiet(SIGXFSZ);
  const int interruptBefore = interruptPending();
  // Counted from the first change seen: writing a large deck takes time.
  std::optional<SteadyClock::time_point> giveUp;
  const std::string& path = place.file;
  Names n{path, path + ".bak", "", dirPrefix(path)};
  tidyLeftovers(path);

  FileStamp expected = read;
  n.expected = &expected;
  bool written = false;  // n.fresh holds doc
  bool changed = false;  // the deck is not expected, whatever its status
  auto dropFresh = [&] {
    if (written) ::unlink(n.fresh.c_str());
    written = false;
  };
  for (;;) {
    Result<Look> l = lookAt(deckName, place);
    if (!l) {
      dropFresh();
      return fail(l.error());
    }
    if (!l->gone && (changed || !sameStatus(l->st, expected))) {
      // Another run or an editor saved the deck since it was read: this
      // run's answers go into what is there now, once it is at rest.
      dropFresh();
      if (!remerge)
        return fail(leftAlone(shown + " changed during the write-back"));
      if (!giveUp)
        giveUp =
            SteadyClock::now() + std::chrono::milliseconds(timing.giveUpMs);
      Result<AtRest> r =
          settle(deckName, place, *giveUp, timing, interruptBefore);
      if (!r) return fail(r.error());
      if (r->gone) continue;
      Result<std::vector<std::string_view>> made =
          remerge(std::move(r->text), r->st);
      if (!made) return fail(made.error());
      doc = std::move(*made);
      expected = r->stamp;
      changed = false;
      continue;
    }
    if (!written) {
      // Without an old file (it vanished: the move aside will fail), the
      // new file gets the usual bits of a new document.
      Result<> w = writeBeside(path, n.prefix, doc, l->gone ? nullptr : &l->st,
                               n.fresh, &n.freshIno);
      if (!w) return w;
      written = true;
      // Writing takes a while: look again before the swap.
      continue;
    }
    n.expected = l->gone ? nullptr : &expected;
    Outcome o = moveAside(n, first);
    n.expected = &expected;
    assert((o.err != 0) == (o.kind == Outcome::Kind::failed));
    assert(!o.keepFresh || o.kind == Outcome::Kind::failed);
    assert(!o.freshGone || o.kind == Outcome::Kind::movedOn);
    switch (o.kind) {
      case Outcome::Kind::movedOn:
        // Into the latest save, once it is at rest.
        if (o.freshGone) written = false;
        dropFresh();
        changed = true;
        continue;
      case Outcome::Kind::failed:
        if (!o.keepFresh) ::unlink(n.fresh.c_str());
        return fail(renameError(path, n.bak, o.err));
      case Outcome::Kind::unsupported:  // moveAside's last way has it all
        assert(false);
        return fail(renameError(path, n.bak, o.err));
      case Outcome::Kind::done:
        syncDir(n.prefix);
        return {};
    }
  }
}

Result<> writebackDetail::writeBackFrom(const std::string& storePath,
                                        std::string_view doc, AsideWay first) {
  return writeBackFrom(storePath, std::span<const std::string_view>(&doc, 1),
                       first);
}

Result<> writebackDetail::writeBackFrom(const std::string& storePath,
                                        std::span<const std::string_view> doc,
                                        AsideWay first) {
  DeckPlace place;
  place.file = followLinks(storePath);
  // Whatever the file is now is the one to move aside.
  FileStamp now;
  std::string text;
  struct stat st;
  const char* op;
  if (readWhole(place.file, text, st, op) == 0) now = stampOf(st, text);
  text = {};
  const std::string prefix = dirPrefix(place.file);
  struct stat dir;
  if (::stat(prefix.empty() ? "." : prefix.c_str(), &dir) == 0) {
    place.dirDev = dir.st_dev;
    place.dirIno = dir.st_ino;
  }
  return writeBackMerging(storePath, place, now,
                          std::vector<std::string_view>(doc.begin(), doc.end()),
                          nullptr, first, {});
}

Result<> writebackDetail::writeBack(const std::string& path,
                                    std::string_view doc) {
  return writeBackFrom(path, doc, AsideWay::exchange);
}

Result<> writebackDetail::writeBack(const std::string& path,
                                    std::span<const std::string_view> doc) {
  return writeBackFrom(path, doc, AsideWay::exchange);
}

Result<> replaceFile(const std::string& target, std::string_view doc) {
  return replaceFile(target, std::span<const std::string_view>(&doc, 1));
}

Result<> replaceFile(const std::string& target,
                     std::span<const std::string_view> doc,
                     const WrittenFn& written) {
  SignalIgnored quiet(SIGXFSZ);
  const int interruptBefore = interruptPending();
  const std::string path = followLinks(target);
  const std::string prefix = dirPrefix(path);
  struct stat old;
  const bool known = ::stat(path.c_str(), &old) == 0;
  std::string fresh;
  if (Result<> r = writeBeside(path, prefix, doc, known ? &old : nullptr, fresh,
                               nullptr, written);
      !r)
    return r;
  if (interruptBefore == 0 && interruptPending() != 0) {
    ::unlink(fresh.c_str());
    return fail("the writing of " + printable(path) +
                " was interrupted, so it is left as it is");
  }
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(fresh.c_str());
    return fail(renameError(fresh, path, err));
  }
  syncDir(prefix);
  return {};
}

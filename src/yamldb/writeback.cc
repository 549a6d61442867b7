#include "yamldb/writeback.h"

// The new document is written to a file of its own in the store's directory
// and flushed to disk before the store is touched. Then the old file and the
// new one change places in a way that never leaves the store path missing:
// an atomic exchange where the file system has one, otherwise a hard link or
// a copy of the old file as the ".bak" file followed by an atomic rename of
// the new file over the store path. A crash at any point leaves the store
// path holding one complete document, at worst with a stray temporary file
// (".recall-PID-N.tmp") beside it.
//
// The new file takes the old one's permission bits, and its owner and group
// where the system lets us give them (always as root), so a private deck
// stays private. A store path that is a symbolic link is followed to the
// file it names: that file is replaced, and its ".bak" file sits beside it,
// so the link keeps leading to the deck.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "signals.h"
#include "yamldb/file.h"

namespace {

// The directory part of path, with its "/"; empty for a bare file name.
std::string dirPrefix(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Calls make on names in the directory prefix until it succeeds or fails
// with something other than EEXIST. Returns make's result, or -errno; name
// holds the last name tried.
template <class Make>
int withUniqueName(const std::string& prefix, std::string& name, Make make) {
  const std::string stem = prefix + ".recall-" + std::to_string(getpid()) + "-";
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


// Writes all of data to fd; 0 or the errno of the failure.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0)
      return EIO;  // no progress on a regular file: give up, don't spin
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes the pieces of data to fd one after the other; 0 or the errno of
// the failure.
int writeAll(int fd, std::span<const std::string_view> data) {
  for (std::string_view piece : data)
    if (int err = writeAll(fd, piece)) return err;
  return 0;
}

// Writes data to fd, flushes it to disk and closes fd. On failure returns
// the errno and sets op to "write" or "close"; fd is closed either way.
int finishFile(int fd, std::span<const std::string_view> data,
               const char*& op) {
  op = "write";
  int err = writeAll(fd, data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    return err;
  }
  op = "close";
  return ::close(fd) == 0 ? 0 : errno;
}

// What one way of moving the old file aside came to: 0 or an errno.
// unsupported: the file system lacks what the way needs, and nothing has
// changed. keepFresh: the temporary name holds the old document and must not
// be removed.
struct outcome {
  int err = 0;
  bool unsupported = false;
  bool keepFresh = false;
};

// The names one write-back works with.
struct names {
  std::string path;    // the store
  std::string bak;     // path + ".bak"
  std::string fresh;   // the new document, under its temporary name
  std::string prefix;  // the directory, for further temporary names
};

outcome viaExchange(const names& n) {
  if (::renameat2(AT_FDCWD, n.fresh.c_str(), AT_FDCWD, n.path.c_str(),
                  RENAME_EXCHANGE) != 0) {
    int err = errno;
    return {err, err == EINVAL || err == ENOSYS || err == EOPNOTSUPP};
  }
  // The store path holds the new document now, the temporary name the old.
  if (::rename(n.fresh.c_str(), n.bak.c_str()) != 0) {
    int err = errno;
    // Swap back. Should even that fail, the old document stays under the
    // temporary name rather than being removed.
    bool back = ::renameat2(AT_FDCWD, n.fresh.c_str(), AT_FDCWD, n.path.c_str(),
                            RENAME_EXCHANGE) == 0;
    return {err, false, !back};
  }
  // A rename between two links of one file does nothing and leaves both;
  // the ".bak" name holds the old document then, so drop the other.
  ::unlink(n.fresh.c_str());
  return {};
}

outcome viaLink(const names& n) {
  // link() never replaces an existing name, so link under a temporary name
  // and rename that over an old ".bak" file.
  std::string mark;
  int r = withUniqueName(
      n.prefix, mark, [&](const char* m) { return ::link(n.path.c_str(), m); });
  if (r < 0) return {-r, -r == EPERM || -r == EOPNOTSUPP || -r == EMLINK};
  if (::rename(mark.c_str(), n.bak.c_str()) != 0) {
    int err = errno;
    ::unlink(mark.c_str());
    return {err};
  }
  // Left when the ".bak" file was already a link of the store.
  ::unlink(mark.c_str());
  if (::rename(n.fresh.c_str(), n.path.c_str()) != 0) return {errno};
  return {};
}

outcome viaCopy(const names& n) {
  std::string old;
  struct stat st;
  const char* op;
  if (int err = readWhole(n.path, old, st, op)) return {err};
  std::string copy;
  int fd = createUnique(n.prefix, copy, 0600);
  if (fd < 0) return {-fd};
  // The ".bak" file keeps the old file's owner and bits, as a moved file
  // would.
  keepOwnerAndBits(fd, st);
  const std::string_view whole = old;
  if (int err = finishFile(fd, {&whole, 1}, op)) {
    ::unlink(copy.c_str());
    return {err};
  }
  if (::rename(copy.c_str(), n.bak.c_str()) != 0) {
    int err = errno;
    ::unlink(copy.c_str());
    return {err};
  }
  if (::rename(n.fresh.c_str(), n.path.c_str()) != 0) return {errno};
  return {};
}

// Moves the old file to the ".bak" name and the new one to the store path,
// trying the ways from first on.
outcome moveAside(const names& n, asideWay first) {
  for (asideWay way = first;;) {
    outcome o;
    switch (way) {
      case asideWay::exchange:
        o = viaExchange(n);
        way = asideWay::link;
        break;
      case asideWay::link:
        o = viaLink(n);
        way = asideWay::copy;
        break;
      case asideWay::copy:
        return viaCopy(n);
    }
    if (!o.unsupported) return o;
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

std::string followLinks(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) break;
    target.resize(static_cast<std::size_t>(n));
    at = target.front() == '/' ? target : dirPrefix(at) + target;
  }
  return at;
}

namespace {

// Writes doc to a new file in the directory prefix, named into fresh, with
// the bits and owner of the file at path (or, without one, the usual bits of
// a new document), flushed and closed. On failure no new file is left.
Result<> writeBeside(const std::string& path, const std::string& prefix,
                     std::span<const std::string_view> doc,
                     std::string& fresh) {
  struct stat old;
  const bool known = ::stat(path.c_str(), &old) == 0;
  int fd = createUnique(prefix, fresh, known ? 0600 : 0666);
  if (fd < 0) return fail(fileError("open", path, -fd));
  if (known) keepOwnerAndBits(fd, old);
  const char* op;
  if (int err = finishFile(fd, doc, op)) {
    ::unlink(fresh.c_str());
    return fail(fileError(op, path, err));
  }
  return {};
}

}  // namespace

Result<> writeBackFrom(const std::string& storePath, std::string_view doc,
                       asideWay first) {
  return writeBackFrom(storePath, std::span<const std::string_view>(&doc, 1),
                       first);
}

Result<> writeBackFrom(const std::string& storePath,
                       std::span<const std::string_view> doc, asideWay first) {
  // Writing past the file-size limit fails with EFBIG, which is reported,
  // instead of killing the program.
  signalIgnored quiet(SIGXFSZ);
  const std::string path = followLinks(storePath);
  names n{path, path + ".bak", "", dirPrefix(path)};
  // Without an old file (it vanished: the move aside will fail), the new
  // file gets the usual bits of a new document.
  if (Result<> r = writeBeside(path, n.prefix, doc, n.fresh); !r) return r;

  if (outcome o = moveAside(n, first); o.err != 0) {
    if (!o.keepFresh) ::unlink(n.fresh.c_str());
    return fail(renameError(path, n.bak, o.err));
  }
  syncDir(n.prefix);
  return {};
}

Result<> writeBack(const std::string& path, std::string_view doc) {
  return writeBackFrom(path, doc, asideWay::exchange);
}

Result<> writeBack(const std::string& path,
                   std::span<const std::string_view> doc) {
  return writeBackFrom(path, doc, asideWay::exchange);
}

Result<> replaceFile(const std::string& target, std::string_view doc) {
  signalIgnored quiet(SIGXFSZ);
  const std::string path = followLinks(target);
  const std::string prefix = dirPrefix(path);
  std::string fresh;
  if (Result<> r = writeBeside(path, prefix, {&doc, 1}, fresh); !r) return r;
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(fresh.c_str());
    return fail(renameError(fresh, path, err));
  }
  syncDir(prefix);
  return {};
}

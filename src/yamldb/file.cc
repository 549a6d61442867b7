// Reading whole regular files, with the words for a file that is not one.

#include "yamldb/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include "yamldb/parallel.h"

namespace {

// Appends everything left to read from fd to out; 0, or the errno of the
// read that failed.
int readAll(int fd, std::string& out) {
  return readChunks(fd, [&out](std::string_view chunk) { out.append(chunk); });
}

}  // namespace

std::string notRegular(mode_t m) {
  const char* kind = S_ISREG(m)    ? nullptr
                     : S_ISDIR(m)  ? "a directory"
                     : S_ISFIFO(m) ? "a named pipe (FIFO)"
                     : S_ISCHR(m)  ? "a character device"
                     : S_ISBLK(m)  ? "a block device"
                     : S_ISSOCK(m) ? "a socket"
                     : S_ISLNK(m)  ? "a symbolic link"
                                   : "not a file";
  return kind ? std::string("is ") + kind + ", not a regular file"
              : std::string();
}

namespace {

// Files from this size on are read in pieces side by side.
constexpr std::size_t kInPieces = std::size_t{8} << 20;

// Reads bytes [from, from + n) of fd into p, retrying interrupted reads;
// the bytes read (fewer at the end of the file), or -1 with errno set.
ssize_t readAt(int fd, char* p, std::size_t n, off_t from) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, from + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Appends the size bytes of the regular file fd (its size when it was
// opened) to out, straight into out's room and, for a large file, in
// pieces read side by side: the fresh pages they fill cost as much as the
// copying. Large pages are asked for over that room, which is only advice.
// Then fd's offset stands past them. 0; the errno of a read that failed;
// or -1 when the file had fewer bytes than that, out then as it was.
int readSized(int fd, std::string& out, std::size_t size) {
  const std::size_t base = out.size();
  int err = 0;
  bool shorter = false;
  out.resize_and_overwrite(base + size, [&](char* p, std::size_t) {
    p += base;
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
    auto from =
        (reinterpret_cast<std::uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
    auto to = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kLarge - 1);
    if (from < to)
      ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    const std::size_t pieces =
        size >= kInPieces ? (size + kInPieces / 2 - 1) / (kInPieces / 2) : 1;
    const std::size_t each = (size + pieces - 1) / pieces;
    std::atomic<int> failed{0};
    std::atomic<bool> cut{false};
    auto readPiece = [&](std::size_t i) {
      const std::size_t from = i * each, n = std::min(size, from + each) - from;
      ssize_t got = readAt(fd, p + from, n, static_cast<off_t>(from));
      if (got < 0)
        failed.store(errno, std::memory_order_relaxed);
      else if (static_cast<std::size_t>(got) < n)
        cut.store(true, std::memory_order_relaxed);
    };
    // Nothing may be raised out of here: without room for the threads'
    // bookkeeping, the pieces are read on this one.
    try {
      parallelFor(pieces, pieces > 1 ? workThreads() : 1, readPiece);
    } catch (const std::bad_alloc&) {
      failed.store(0);
      cut.store(false);
      for (std::size_t i = 0; i < pieces; ++i) readPiece(i);
    }
    err = failed.load();
    shorter = cut.load();
    return err == 0 && !shorter ? base + size : base;
  });
  if (err != 0) return err;
  if (shorter) return -1;
  return ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0 ? errno : 0;
}

// Reads the regular file at path; 0, an errno, or -1 for a file that is not
// regular (its mode in st). op names what failed.
int readRegularFile(const std::string& path, std::string& out, struct stat& st,
                    const char*& op) {
  op = "open";
  int fd = ::open(path.c_str(), kDeckOpenFlags);
  if (fd < 0) return errno;
  int err = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (err == 0 && !S_ISREG(st.st_mode)) err = -1;
  if (err == 0) {
    op = "read";
    // The whole text at once where the size is known, then whatever more
    // there is: a file that changes while it is read is read through, as
    // it is then, from its first byte.
    if (st.st_size > 0) {
      err = readSized(fd, out, static_cast<std::size_t>(st.st_size));
      if (err == -1) err = ::lseek(fd, 0, SEEK_SET) < 0 ? errno : 0;
    }
    if (err == 0) err = readAll(fd, out);
  }
  ::close(fd);
  return err;
}

}  // namespace

Result<> readRegular(const std::string& path, const std::string& shown,
                     std::string& out, struct stat& st) {
  const char* op;
  int err = readRegularFile(path, out, st, op);
  if (err == -1) return fail("open " + shown + ": " + notRegular(st.st_mode));
  if (err != 0) return fail(fileError(op, shown, err));
  return {};
}

int readWhole(const std::string& path, std::string& out, struct stat& st,
              const char*& op) {
  int err = readRegularFile(path, out, st, op);
  return err == -1 ? EINVAL : err;
}

std::shared_ptr<const MappedFile> MappedFile::map(const std::string& path) {
  int fd = ::open(path.c_str(), kDeckOpenFlags);
  if (fd < 0) return nullptr;
  struct stat st;
  void* base = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    base = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                  MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return nullptr;
  const auto size = static_cast<std::size_t>(st.st_size);
  return std::shared_ptr<const MappedFile>(new MappedFile(base, size, st));
}

MappedFile::~MappedFile() { ::munmap(base_, size_); }

void MappedFile::release(std::size_t from, std::size_t to) const {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  to = std::min(to, size_);
  from = (from + page - 1) / page * page;
  to = to / page * page;
  if (from < to)
    ::madvise(static_cast<char*>(base_) + from, to - from, MADV_DONTNEED);
}

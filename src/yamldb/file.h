// Reading whole files without waiting or following a last link, shared by
// the opening of a deck and the write-back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

// Reading whole files: the store when it is opened, the old store when the
// write-back copies it aside.

// Calls take(chunk) with everything left to read from fd, chunk by chunk in
// order, retrying interrupted reads; 0, or the errno of the read that
// failed.
template <class Take>
int readChunks(int fd, Take take) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    take(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// The flags every reading of a deck opens it with: never waiting in the
// open (a named pipe would wait for a writer) and never following a
// symbolic link at the last name (the links are followed, and judged,
// before).
constexpr int kDeckOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// What the file of mode m is, when it is not a regular file: "is a
// directory, not a regular file", "is a named pipe (FIFO), not a regular
// file" and so on; empty for a regular file.
std::string notRegular(mode_t m);

// Appends the whole regular file at path to out, its status going to st;
// opened with kDeckOpenFlags. Fails with "open SHOWN: reason" (a file that
// is not regular included, with notRegular's words) or "read SHOWN:
// reason", SHOWN being shown.
Result<> readRegular(const std::string& path, const std::string& shown,
                     std::string& out, struct stat& st);

// readRegular reporting an errno instead: 0, or the errno of the failure,
// op then naming what failed ("open" or "read"); a file that is not regular
// fails with EINVAL.
int readWhole(const std::string& path, std::string& out, struct stat& st,
              const char*& op);

// A whole regular file mapped into memory to be read, rather than copied:
// its pages come from the file as they are touched, and can be given back
// behind a reader that is done with them (they come from the file again if
// touched later). While mapped, its resident pages count in the process's
// memory as any other.
class MappedFile {
 public:
  // The file at path (opened with kDeckOpenFlags), or null when it cannot
  // be opened or mapped, is not a regular file, or is empty.
  static std::shared_ptr<const MappedFile> map(const std::string& path);
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view text() const {
    return {static_cast<const char*>(base_), size_};
  }
  // The file's status when mapped.
  const struct stat& status() const { return st_; }
  // Gives back the pages that lie wholly within bytes [from, to).
  void release(std::size_t from, std::size_t to) const;

 private:
  MappedFile(void* base, std::size_t size, const struct stat& st)
      : base_(base), size_(size), st_(st) {}
  void* base_;
  std::size_t size_;
  struct stat st_;
};

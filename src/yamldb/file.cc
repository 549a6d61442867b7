// Reading whole regular files, with the words for a file that is not one.

#include "yamldb/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
    // One allocation for the whole text, where the size is known.
    if (st.st_size > 0)
      out.reserve(out.size() + static_cast<std::size_t>(st.st_size));
    err = readAll(fd, out);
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

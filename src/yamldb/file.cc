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

int readWhole(const std::string& path, std::string& out, struct stat& st,
              const char*& op) {
  op = "open";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  op = "read";
  int err = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (err == 0) {
    // One allocation for the whole text, where the size is known.
    if (st.st_size > 0)
      out.reserve(out.size() + static_cast<std::size_t>(st.st_size));
    err = readAll(fd, out);
  }
  ::close(fd);
  return err;
}


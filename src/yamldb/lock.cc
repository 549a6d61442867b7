// The write-back lock: flock on a file beside the store. The lock file is
// removed while still held, so a process that opened it just before must
// check, once it holds its own lock, that the file it locked is still the
// one at the name; otherwise it tries again on the new one.
#include "yamldb/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

Result<storeLock> storeLock::take(const std::string& path) {
  const std::string name = path + ".lock";
  for (;;) {
    int fd =
        ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(fileError("open", name, errno));
    int r;
    while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      int err = errno;
      if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL)
        return storeLock(name, fd);
      ::close(fd);
      return fail(fileError("lock", name, err));
    }
    // The holder before us removes the lock file before letting go; a file
    // no longer at the name, or another one there, is not the lock.
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return storeLock(name, fd);
    ::close(fd);
  }
}

storeLock::storeLock(storeLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

storeLock::~storeLock() {
  if (fd_ < 0) return;
  // Removed while still held, so whoever waits for it next finds it gone
  // and makes a new one.
  ::unlink(path_.c_str());
  ::close(fd_);
}

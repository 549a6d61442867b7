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
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

#include "interrupt.h"
#include "printable.h"

namespace {

// How long a wait lasts before it is told, and how often the lock is tried.
constexpr auto kNoticeAfter = std::chrono::seconds(1);
constexpr auto kRetry = std::chrono::milliseconds(20);

// Who holds the lock file open at fd, by what it says: "process N", or
// "another process" when it names none.
std::string holderOf(int fd) {
  char buf[32];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  std::string_view said(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!said.empty() && (said.back() == '\n' || said.back() == ' '))
    said.remove_suffix(1);
  if (said.empty() || said.find_first_not_of("0123456789") != said.npos)
    return "another process";
  return "process " + std::string(said);
}

// Writes our process ID into the lock file we hold, for whoever waits.
void nameHolder(int fd) {
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
    (void)ignored;
  }
}

void toStandardError(const std::string& line) {
  std::fprintf(stderr, "recall: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

Result<StoreLock> StoreLock::take(const std::string& path) {
  return take(path, toStandardError);
}

Result<StoreLock> StoreLock::take(const std::string& path,
                                  const NoticeFn& notice) {
  const std::string name = path + ".lock";
  const int interruptBefore = interruptPending();
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    int fd =
        ::open(name.c_str(),
               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return fail(fileError("open", name, errno));
    // Tried without blocking, so that the wait can be told and interrupted.
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 &&
           (errno == EWOULDBLOCK || errno == EINTR)) {
      if (interruptBefore == 0 && interruptPending() != 0) {
        std::string who = holderOf(fd);
        ::close(fd);
        return fail("lock " + printable(name) +
                    ": interrupted while waiting for " + who +
                    ", which holds it");
      }
      if (!told && notice &&
          std::chrono::steady_clock::now() - start >= kNoticeAfter) {
        told = true;
        notice("waiting for " + holderOf(fd) + ", which holds the lock " +
               printable(name) +
               " (a write-back in progress, or a run that is stopped or hung)");
      }
      std::this_thread::sleep_for(kRetry);
    }
    if (r != 0) {
      int err = errno;
      if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL)
        return StoreLock(name, fd);
      ::close(fd);
      return fail(fileError("lock", name, err));
    }
    // The holder before us removes the lock file before letting go; a file
    // no longer at the name, or another one there, is not the lock.
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      nameHolder(fd);
      return StoreLock(name, fd);
    }
    ::close(fd);
  }
}

StoreLock::StoreLock(StoreLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

StoreLock::~StoreLock() {
  if (fd_ < 0) return;
  // Removed while still held, so whoever waits for it next finds it gone
  // and makes a new one; removed after letting go, a third run could make
  // a new lock file and take it while a second still holds the old one.
  ::unlink(path_.c_str());
  ::close(fd_);
}

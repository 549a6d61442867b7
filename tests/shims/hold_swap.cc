// Preloaded into the program (LD_PRELOAD) to hold it at each step of
// moving the old deck aside, so that a test can save the deck right there:
// between the write-back's last look at the deck and the swap, or between
// an exchange and the exchange that undoes it.
// RECALL_HOLD_DIR=DIR: before each exchange of two files (renameat2 with
// RENAME_EXCHANGE), each link and each rename, writes the file DIR/N (N
// counting from 1) holding "CALL FROM TO" (CALL being exchange, link or
// rename) and waits until the test removes it (a minute at most).
// RECALL_NO_EXCHANGE=1 makes the exchange fail with EINVAL and
// RECALL_NO_LINK=1 makes link fail with EPERM, as on file systems that lack
// them, so that the other ways run; a call failed so is not held.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool on(const char* name) {
  const char* v = getenv(name);
  return v && *v && *v != '0';
}

int steps = 0;

// Holds the program until the test removes the mark of this step. errno is
// kept for the call that follows.
void hold(const char* call, const char* from, const char* to) {
  const char* dir = getenv("RECALL_HOLD_DIR");
  if (!dir || !*dir) return;
  const int saved = errno;
  const std::string mark = std::string(dir) + "/" + std::to_string(++steps);
  const std::string part = mark + ".part";
  const std::string line = std::string(call) + " " + from + " " + to + "\n";
  int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, line.data(), line.size())) {
    }
    close(fd);
    // Whole when the test sees it.
    static auto realRename = next<int (*)(const char*, const char*)>("rename");
    realRename(part.c_str(), mark.c_str());
  }
  struct timespec t = {0, 10 * 1000000};
  for (int i = 0; i < 6000 && access(mark.c_str(), F_OK) == 0; ++i)
    nanosleep(&t, nullptr);
  errno = saved;
}

}  // namespace

extern "C" {

int link(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("link");
  if (on("RECALL_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  hold("link", from, to);
  return real(from, to);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  hold("rename", from, to);
  return real(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to,
              unsigned flags) {
  static auto real =
      next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (!(flags & RENAME_EXCHANGE)) return real(fromDir, from, toDir, to, flags);
  if (on("RECALL_NO_EXCHANGE")) {
    errno = EINVAL;
    return -1;
  }
  hold("exchange", from, to);
  return real(fromDir, from, toDir, to, flags);
}

}  // extern "C"

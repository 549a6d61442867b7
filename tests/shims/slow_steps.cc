// Preloaded into the program (LD_PRELOAD) to hold it at chosen steps of a
// write-back, so that a test can act in between.
// RECALL_PAUSE_FILE=PATH: at the first fsync of a regular file (the new
// document, written and about to be swapped in), creates PATH and waits
// until the test removes it (a minute at most).
// RECALL_HOLD_LOG=PATH: around the first exchange of two files (renameat2,
// inside the lock), appends "in PID" and "out PID" to PATH, and sleeps
// RECALL_HOLD_MS milliseconds in between.
// RECALL_SLOW_UNLINK_MS=N: waits N milliseconds before removing a name that
// ends in ".lock".

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long envLong(const char* name) {
  const char* v = getenv(name);
  return v ? atol(v) : 0;
}

void sleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0) {
  }
}

void note(const char* path, const char* what) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  int n = snprintf(line, sizeof line, "%s %d\n", what, (int)getpid());
  if (write(fd, line, n) != n) {
  }
  close(fd);
}

bool paused = false, held = false;

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  const char* mark = getenv("RECALL_PAUSE_FILE");
  struct stat st;
  if (mark && *mark && !paused && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    paused = true;
    int m = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (m >= 0) close(m);
    for (int i = 0; i < 6000 && access(mark, F_OK) == 0; ++i) sleepMs(10);
  }
  return real(fd);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to,
              unsigned flags) {
  static auto real =
      next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const char* log = getenv("RECALL_HOLD_LOG");
  if (!log || !*log || held || !(flags & RENAME_EXCHANGE))
    return real(fromDir, from, toDir, to, flags);
  held = true;
  note(log, "in");
  sleepMs(envLong("RECALL_HOLD_MS"));
  int r = real(fromDir, from, toDir, to, flags);
  note(log, "out");
  return r;
}

int unlink(const char* path) {
  static auto real = next<int (*)(const char*)>("unlink");
  size_t n = strlen(path);
  if (n > 5 && strcmp(path + n - 5, ".lock") == 0)
    sleepMs(envLong("RECALL_SLOW_UNLINK_MS"));
  return real(path);
}

}  // extern "C"

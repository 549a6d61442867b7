// Preloaded into the program (LD_PRELOAD) to see and break its flushes to
// disk, which nothing else observes.
// RECALL_FSYNC_FAILS=file makes fsync of a regular file fail with EIO, and
// RECALL_FSYNC_FAILS=dir that of a directory.
// RECALL_CALLS_LOG=PATH appends a line to PATH for every call of fsync
// ("fsync file", "fsync dir"), link, rename and renameat2, in order.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(const char* what) {
  const char* path = getenv("RECALL_CALLS_LOG");
  if (!path || !*path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t n = strlen(what);
  if (write(fd, what, n) == static_cast<ssize_t>(n)) {
    if (write(fd, "\n", 1) != 1) {
    }
  }
  close(fd);
}

bool failing(const char* kind) {
  const char* v = getenv("RECALL_FSYNC_FAILS");
  return v && strcmp(v, kind) == 0;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  struct stat st;
  const char* kind =
      fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "dir" : "file";
  note(kind[0] == 'd' ? "fsync dir" : "fsync file");
  if (failing(kind)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int link(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("link");
  note("link");
  return real(from, to);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  note("rename");
  return real(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to,
              unsigned flags) {
  static auto real =
      next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  note("renameat2");
  return real(fromDir, from, toDir, to, flags);
}

}  // extern "C"

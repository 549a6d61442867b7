// Preloaded into the program (LD_PRELOAD) to stop it dead in the middle of
// a write-back. Counts the calls of write, fsync, link, rename and renameat2
// together and raises SIGKILL instead of making call number RECALL_KILL_AT
// (counting from 1); unset or 0 kills nothing.
// RECALL_NO_EXCHANGE=1 makes renameat2 fail with EINVAL and RECALL_NO_LINK=1
// makes link fail with EPERM, as on file systems that lack them, so that the
// other ways of moving the old file aside run too.

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

long calls = 0;

bool on(const char* name) {
  const char* v = getenv(name);
  return v && *v && *v != '0';
}

// Counts one call and dies when it is the chosen one.
void step() {
  static const long killAt = [] {
    const char* v = getenv("RECALL_KILL_AT");
    return v ? atol(v) : 0L;
  }();
  if (++calls == killAt) raise(SIGKILL);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  step();
  return real(fd, buf, n);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  step();
  return real(fd);
}

int link(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("link");
  step();
  if (on("RECALL_NO_LINK")) {
    errno = EPERM;
    return -1;
  }
  return real(from, to);
}

int rename(const char* from, const char* to) {
  static auto real = next<int (*)(const char*, const char*)>("rename");
  step();
  return real(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to,
              unsigned flags) {
  static auto real =
      next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  step();
  if (on("RECALL_NO_EXCHANGE") && (flags & RENAME_EXCHANGE)) {
    errno = EINVAL;
    return -1;
  }
  return real(fromDir, from, toDir, to, flags);
}

}  // extern "C"

// Preloaded into the program (LD_PRELOAD) to make the system's secure random
// source fail: the first RECALL_RANDOM_OK calls of getrandom and getentropy
// (together) work, every later one fails with EIO.

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// True when this call may still work.
bool allowed() {
  static long calls = 0;
  static const long ok = [] {
    const char* v = getenv("RECALL_RANDOM_OK");
    return v ? atol(v) : 0L;
  }();
  return calls++ < ok;
}

}  // namespace

extern "C" {

ssize_t getrandom(void* buf, size_t n, unsigned flags) {
  static auto real = reinterpret_cast<ssize_t (*)(void*, size_t, unsigned)>(
      dlsym(RTLD_NEXT, "getrandom"));
  if (!allowed()) {
    errno = EIO;
    return -1;
  }
  return real(buf, n, flags);
}

int getentropy(void* buf, size_t n) {
  static auto real =
      reinterpret_cast<int (*)(void*, size_t)>(dlsym(RTLD_NEXT, "getentropy"));
  if (!allowed()) {
    errno = EIO;
    return -1;
  }
  return real(buf, n);
}

}  // extern "C"

#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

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

// Appends the whole file at path to out, its status going to st; 0, or the
// errno of the failure, op then naming what failed ("open" or "read").
int readWhole(const std::string& path, std::string& out, struct stat& st,
              const char*& op);


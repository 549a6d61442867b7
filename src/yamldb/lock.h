#pragma once

#include <string>

#include "result.h"

// An advisory lock that every recall writing back the store at path takes
// for the few steps of its write-back: a lock on the file path + ".lock"
// beside the store. The store itself can't carry the lock, since the
// write-back puts a new file in its place. The lock file is made when
// missing and removed when the lock is let go, so none is left behind.
// Taking it waits while another process holds it.
class storeLock {
 public:
  // Fails with "open PATH.lock: reason" when the lock file can't be made or
  // opened, or "lock PATH.lock: reason". On a file system without locks the
  // lock is taken as held, and the write-back goes on as it would alone.
  static Result<storeLock> take(const std::string& path);

  storeLock(storeLock&& other) noexcept;
  storeLock& operator=(storeLock&&) = delete;
  ~storeLock();  // removes the lock file and lets go

 private:
  storeLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;  // of the lock file
  int fd_ = -1;
};

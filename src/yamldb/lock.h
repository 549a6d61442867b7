// StoreLock, the lock that keeps write-backs of one store from running at
// the same time.
#pragma once

#include <functional>
#include <string>

#include "result.h"

// An advisory lock that every recall writing back the store at path takes
// for the few steps of its write-back: a lock on the file path + ".lock"
// beside the store. The store itself can't carry the lock, since the
// write-back puts a new file in its place. The lock file is made when
// missing, holds the holder's process ID, and is removed (while still held)
// when the lock is let go, so none is left behind.
//
// Taking it waits while another process holds it. When that lasts more than
// a moment, notice is called once with a line saying which process holds
// it; an interrupt (see interrupt.h) that comes during the wait ends it.
class StoreLock {
 public:
  using NoticeFn = std::function<void(const std::string& line)>;

  // Fails with "open PATH.lock: reason" when the lock file can't be made or
  // opened, "lock PATH.lock: reason", or "lock PATH.lock: interrupted while
  // waiting for process N, which holds it". On a file system without locks
  // the lock is taken as held, and the write-back goes on as it would alone.
  // By default the notice goes to standard error after "recall: ".
  static Result<StoreLock> take(const std::string& path);
  static Result<StoreLock> take(const std::string& path,
                                const NoticeFn& notice);

  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&&) = delete;
  ~StoreLock();  // removes the lock file, then lets go

 private:
  StoreLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;  // of the lock file
  int fd_ = -1;
};

// What the store file was when it was read (identity, size, times, a hash of
// its bytes), to tell at the write-back whether it changed since.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

// A hash of a sequence of bytes, fed in pieces of any size: the value
// depends on the bytes alone, not on how they were cut. Fast and well mixed,
// for telling two texts apart that differ by accident; not meant to stand up
// to someone making collisions on purpose.
class ContentHash {
 public:
  void add(std::string_view bytes);
  std::uint64_t value() const;

 private:
  void block(const unsigned char* p);  // takes in 32 bytes

  std::uint64_t lanes_[4] = {0x9E3779B185EBCA87ULL, 0xC2B2AE3D27D4EB4FULL,
                             0x165667B19E3779F9ULL, 0x27D4EB2F165667C5ULL};
  unsigned char tail_[32] = {};
  std::size_t tailSize_ = 0;
  std::uint64_t total_ = 0;
};

// What the store file was when it was read: which file it was, its size and
// times, and the hash of the bytes read. Another run or an editor that saves
// the file changes one of these at least.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = -1;  // -1: nothing was read
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  std::int64_t ctime = 0;
  std::uint64_t hash = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a file from its status and the bytes read from it.
FileStamp stampOf(const struct stat& st, std::string_view text);

// The stamp of a file from its status alone; hash is 0.
FileStamp statusStamp(const struct stat& st);

// The hash of everything left to read from fd into hash; 0, or the errno of
// the read that failed.
int hashRest(int fd, std::uint64_t& hash);

// --- For the tests only: a stamp held against the file as it is now. ---
namespace stampDetail {

// What the file at path is now, compared with the stamp of what was read.
enum class FileNow { same, changed, gone };  // gone: no file at path

// Looks at the file at path. A file that looks the same by its status is
// read through and hashed, so an edit that keeps size and times is not
// missed. Fails with "open PATH: reason" or "read PATH: reason".
Result<FileNow> compareWithFile(const std::string& path, const FileStamp& read);

}  // namespace stampDetail

// Telling whether the store file changed since it was read: its identity,
// size and times from its status, and a hash of its bytes, taken in 32-byte
// blocks of four lanes so that any cut of the same bytes hashes alike. A
// file whose status matches is read again and hashed, since an editor can
// keep the size and times.
#include "yamldb/stamp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "duration/duration.h"
#include "yamldb/file.h"

namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ULL;

// r must lie between 1 and 63, since at 0 the right shift would be by the full 64 bits, which is
// undefined.
std::uint64_t rotl(std::uint64_t x, int r) {
  return (x << r) | (x >> (64 - r));
}

// Copied with memcpy because p may have any alignment. The word takes the machine's byte order, so
// hashes agree only between machines of the same order.
std::uint64_t load(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

std::uint64_t mixIn(std::uint64_t acc, std::uint64_t w) {
  return rotl(acc + w * kP2, 31) * kP1;
}

std::int64_t nanos(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

}  // namespace

void ContentHash::block(const unsigned char* p) {
  for (int i = 0; i < 4; ++i) lanes_[i] = mixIn(lanes_[i], load(p + 8 * i));
}

// Between calls tail_ holds fewer than 32 bytes, those not yet in a block. With 30 waiting and 7
// added, 2 complete the block and 5 become the new tail.
void ContentHash::add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  total_ += n;
  if (tailSize_ > 0) {
    std::size_t take = std::min(n, sizeof tail_ - tailSize_);
    std::memcpy(tail_ + tailSize_, p, take);
    tailSize_ += take;
    p += take;
    n -= take;
    if (tailSize_ < sizeof tail_) return;
    block(tail_);
    tailSize_ = 0;
  }
  for (; n >= 32; p += 32, n -= 32) block(p);
  std::memcpy(tail_, p, n);
  tailSize_ = n;
}

// Changes no member, so more bytes may be added afterwards. The tail goes in byte by byte, without
// padding.
std::uint64_t ContentHash::value() const {
  std::uint64_t h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) +
                    rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
  // Below 32 bytes the lanes still have their starting values, and only the length and the tail
  // tell texts apart.
  h = (h ^ total_) * kP1;
  for (std::size_t i = 0; i < tailSize_; ++i)
    h = rotl(h ^ (tail_[i] * kP3), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

FileStamp statusStamp(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = nanos(st.st_mtim);
  s.ctime = nanos(st.st_ctim);
  return s;
}

// hash is set even when a read fails, and then covers just the chunks delivered before the
// failure.
int hashRest(int fd, std::uint64_t& hash) {
  ContentHash h;
  int err = readChunks(fd, [&h](std::string_view chunk) { h.add(chunk); });
  hash = h.value();
  return err;
}

FileStamp stampOf(const struct stat& st, std::string_view text) {
  FileStamp s = statusStamp(st);
  ContentHash h;
  h.add(text);
  s.hash = h.value();
  return s;
}

Result<stampDetail::FileNow> stampDetail::compareWithFile(
    const std::string& path, const FileStamp& read) {
  // O_NONBLOCK keeps the open from waiting for a writer if path is now a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return fail(fileError("open", path, errno));
    return FileNow::gone;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, as close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(fileError("read", path, err));
  }
  FileStamp seen = statusStamp(st);
  // Equality covers every field, so the known hash is copied in to let the status alone decide
  // here.
  seen.hash = read.hash;
  if (seen != read) {
    ::close(fd);
    return FileNow::changed;
  }
  ContentHash h;
  int err = readChunks(fd, [&h](std::string_view chunk) { h.add(chunk); });
  ::close(fd);
  if (err) return fail(fileError("read", path, err));
  return h.value() == read.hash ? FileNow::same : FileNow::changed;
}

// The run's log entry, to standard error or to a log file of its own. A log
// file is made under a directory opened once and checked to be the user's;
// the file is created with O_EXCL, so two runs in the same second never
// share one, and only then are the deck's older files removed, so that a
// failed write never costs an older log.

#include "main/log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "signals.h"

namespace {

// A file descriptor closed at the end of its scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  // Closes it now; the error of the close, or 0.
  int close() {
    int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Writes the pieces one after the other in as few writes as the system
// takes: one, unless there are more pieces than a write gathers. 0, or the
// error of the write that failed.
int writePieces(int fd, const std::vector<std::string_view>& pieces) {
  std::vector<iovec> parts;
  parts.reserve(pieces.size());
  for (std::string_view p : pieces)
    if (!p.empty()) parts.push_back({const_cast<char*>(p.data()), p.size()});
  constexpr std::size_t kGather = 1024;  // the least IOV_MAX allowed
  iovec* rest = parts.data();
  std::size_t left = parts.size();
  while (left > 0) {
    ssize_t w = writev(fd, rest, static_cast<int>(std::min(left, kGather)));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    // Past what was written: whole pieces, then into the next one.
    auto done = static_cast<std::size_t>(w);
    while (left > 0 && done >= rest->iov_len) {
      done -= rest->iov_len;
      ++rest;
      --left;
    }
    if (left > 0) {
      rest->iov_base = static_cast<char*>(rest->iov_base) + done;
      rest->iov_len -= done;
    }
  }
  return 0;
}

// The deck's full path, links followed, as the store opens it; made
// absolute alone when it cannot be resolved.
std::string fullPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(
      realpath(path.c_str(), nullptr), &std::free);
  if (real) return real.get();
  if (path.starts_with('/')) return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// FNV-1a, 32 bits: a hash that stays the same from version to version.
std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// What follows the time in the names of the deck's log files: "-", its file
// name (cut short enough to keep the name under the system's limit, at a
// character's start) and "-", the hash of its full path and ".log".
std::string deckSuffix(const std::string& deckPath) {
  const std::string full = fullPath(deckPath);
  std::string name = full.substr(full.find_last_of('/') + 1);
  constexpr std::size_t kNameRoom = 100;
  if (name.size() > kNameRoom) {
    std::size_t cut = kNameRoom;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
      --cut;
    name.resize(cut);
  }
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", fnv1a(full));
  return "-" + name + "-" + hash + ".log";
}

// "2027-01-03_17-03-47", and ".NN" for the seq-th further file of that
// second: the time part of a log file's name.
std::string stamp(const std::tm& when, int seq) {
  char text[48];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &when);
  if (seq > 0)
    n += std::snprintf(text + n, sizeof text - n, ".%02d", seq % 100);
  return std::string(text, n);
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// True when name is that of one of the deck's log files: a time as stamp()
// writes it, maybe ".NN", then the deck's suffix.
bool isLogOf(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return false;
  std::string_view time = name.substr(0, name.size() - suffix.size());
  if (time.size() == 22 && time[19] == '.' && digits(time.substr(20)))
    time = time.substr(0, 19);
  if (time.size() != 19) return false;
  const std::string_view pattern = "0000-00-00_00-00-00";
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] == '0' ? !digits(time.substr(i, 1)) : time[i] != pattern[i])
      return false;
  return true;
}

// Makes dir and its missing parents, each with mode 0700 (before the umask).
Result<> makeDirectories(const std::string& dir) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(fileError("mkdir", part, errno));
  }
  return {};
}

// Removes the deck's log files in the directory dirFd beyond the newest
// keep, by their names, which sort by time. A file that cannot be removed
// stays; the log just written is in any case among the kept.
void pruneLogs(int dirFd, const std::string& suffix, std::size_t keep) {
  int listFd = dup(dirFd);
  if (listFd < 0) return;
  DIR* dir = fdopendir(listFd);
  if (dir == nullptr) {
    close(listFd);
    return;
  }
  std::vector<std::string> logs;
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (!isLogOf(name, suffix)) continue;
    struct stat st {};
    if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    logs.emplace_back(name);
  }
  closedir(dir);
  if (logs.size() <= keep) return;
  std::sort(logs.begin(), logs.end());
  for (std::size_t i = 0; i + keep < logs.size(); ++i)
    unlinkat(dirFd, logs[i].c_str(), 0);
}

// "YYYY/MM/DD HH:MM:SS ", the prefix of the log entry.
std::string entryPrefix(const std::tm& when) {
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &when);
  return std::string(text, n);
}

}  // namespace

Result<std::string> logDirectory(const RunEnv& env) {
  if (env.stateHome && env.stateHome->starts_with('/'))
    return *env.stateHome + "/recall";
  if (env.home && !env.home->empty()) return *env.home + "/.local/state/recall";
  return fail(
      "no directory for the log file: neither XDG_STATE_HOME nor HOME is set");
}

std::string logFileName(const std::string& deckPath, const std::tm& when,
                        int seq) {
  return stamp(when, seq) + deckSuffix(deckPath);
}

Result<std::string> writeLogFile(const std::string& dir,
                                 const std::string& deckPath,
                                 const std::tm& when,
                                 const std::vector<std::string_view>& entry,
                                 std::size_t keep) {
  if (Result<> made = makeDirectories(dir); !made) return fail(made.error());
  OwnedFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return fail(fileError("open", dir, errno));
  struct stat st {};
  if (fstat(dirFd.get(), &st) != 0) return fail(fileError("stat", dir, errno));
  if (st.st_uid != geteuid())
    return fail(fileError("open", dir, EPERM) +
                ": the directory belongs to another user");

  const std::string suffix = deckSuffix(deckPath);
  std::string name, path;
  int fd = -1;
  for (int seq = 0; fd < 0 && seq < 100; ++seq) {
    name = stamp(when, seq) + suffix;
    path = dir + "/" + name;
    fd = openat(dirFd.get(), name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(fileError("open", path, errno));
  OwnedFd file(fd);
  int err = writePieces(file.get(), entry);
  if (int closed = file.close(); err == 0) err = closed;
  if (err != 0) {
    unlinkat(dirFd.get(), name.c_str(), 0);
    return fail(fileError("write", path, err));
  }
  pruneLogs(dirFd.get(), suffix, keep);
  return path;
}

LogPlace writeLog(const RunEnv& env, const std::string& deckPath,
                  const std::vector<std::string_view>& document,
                  std::time_t when, bool toFile) {
  LogPlace place;
  std::size_t size = 0;
  for (std::string_view p : document) size += p.size();
  if (size == 0) return place;
  std::tm local{};
  localtime_r(&when, &local);
  const std::string prefix = entryPrefix(local);
  std::vector<std::string_view> entry;
  entry.reserve(document.size() + 2);
  entry.push_back(prefix);
  entry.insert(entry.end(), document.begin(), document.end());
  entry.push_back("\n");
  std::fflush(stdout);
  // A log nobody reads, or one at its size limit, fails the write instead
  // of ending the program before the store is closed.
  SignalIgnored quietPipe(SIGPIPE), quietSize(SIGXFSZ);
  if (toFile) {
    Result<std::string> dir = logDirectory(env);
    if (!dir) {
      place.whyNotFile = dir.error().text;
    } else if (Result<std::string> file =
                   writeLogFile(*dir, deckPath, local, entry);
               !file) {
      place.whyNotFile = file.error().text;
    } else {
      place.file = *file;
      return place;
    }
  }
  writePieces(2, entry);
  return place;
}

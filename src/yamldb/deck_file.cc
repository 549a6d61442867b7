// The deck's file on disk: its place after the links that may be followed,
// the names recall leaves beside it, and the verdict on writing it.

#include "yamldb/deck_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "printable.h"
#include "yamldb/file.h"
#include "yamldb/write.h"

std::string dirPrefix(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// The reason not to follow the symbolic link at, of status link, or empty:
// a link in a directory that everyone may write to and that has the sticky
// bit, which belongs neither to us nor to the directory's owner.
std::string unsafeLink(const std::string& at, const struct stat& link) {
  const std::string prefix = dirPrefix(at);
  struct stat dir;
  if (::stat(prefix.empty() ? "." : prefix.c_str(), &dir) != 0) return {};
  if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH)) return {};
  if (link.st_uid == ::geteuid() || link.st_uid == dir.st_uid) return {};
  return "open " + printable(at) +
         ": not following the symbolic link: it belongs to user " +
         std::to_string(link.st_uid) +
         ", neither you nor the owner of its directory, which everyone may "
         "write to (sticky), so anyone could have put it there to lead to "
         "any file; name the file it leads to in DB instead, or have the "
         "directory's owner make the link";
}

// name under the directory at, a path with no symbolic link in it ("" for
// the current directory).
std::string under(const std::string& at, const std::string& name) {
  if (at.empty()) return name;
  return at.back() == '/' ? at + name : at + "/" + name;
}

// The directory above at, a path with no symbolic link in it.
std::string above(const std::string& at) {
  if (at.empty() || at == ".." || at.ends_with("/..")) return under(at, "..");
  const std::string::size_type slash = at.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : at.substr(0, slash);
}

// The first symbolic link not to be followed (unsafeLink) on the way to
// path, in any of its components, each link followed as the system does
// and its target walked the same way; empty when there is none. A name
// that cannot be looked at ends the walk: the opening says why.
std::string unsafeOnTheWay(const std::string& path) {
  std::vector<std::string> ahead;  // the names still to walk, last first
  auto push = [&ahead](std::string_view p) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= p.size();) {
      std::size_t slash = p.find('/', at);
      if (slash == std::string_view::npos) slash = p.size();
      if (slash > at) names.emplace_back(p.substr(at, slash - at));
      at = slash + 1;
    }
    ahead.insert(ahead.end(), names.rbegin(), names.rend());
  };
  std::string at = path.starts_with('/') ? "/" : "";
  push(path);
  for (int links = 0; !ahead.empty();) {
    const std::string name = std::move(ahead.back());
    ahead.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      at = above(at);
      continue;
    }
    const std::string next = under(at, name);
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (std::string no = unsafeLink(next, st); !no.empty()) return no;
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || ++links > 40)
      return {};
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') at = "/";
    push(target);
  }
  return {};
}

// Follows the chain of links from path; why is set when it ends at a link
// not to be followed.
std::string follow(const std::string& path, std::string* why) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (std::string no = unsafeLink(at, st); !no.empty()) {
      if (why) *why = std::move(no);
      break;
    }
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) break;
    target.resize(static_cast<std::size_t>(n));
    at = target.front() == '/' ? target : dirPrefix(at) + target;
  }
  return at;
}

}  // namespace

std::string followLinks(const std::string& path) {
  return follow(path, nullptr);
}

Result<DeckPlace> deckPlaceOf(const std::string& path) {
  // A link anywhere on the way, not only at the last name: another user's
  // link to a directory leads as far as one to a file.
  if (std::string why = unsafeOnTheWay(path); !why.empty()) return fail(why);
  std::string why;
  DeckPlace p;
  p.file = follow(path, &why);
  if (!why.empty()) return fail(why);
  const std::string prefix = dirPrefix(p.file);
  const std::string dir = prefix.empty() ? "." : prefix;
  // A directory that can't be looked at leaves no file to read either:
  // the opening says why.
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    p.dirDev = st.st_dev;
    p.dirIno = st.st_ino;
  }
  return p;
}

std::string missingDeckHint(const DeckPlace& place) {
  const std::string bak = place.file + ".bak";
  struct stat st;
  if (::lstat(place.file.c_str(), &st) == 0 || errno != ENOENT ||
      ::lstat(bak.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {};
  return " (" + printable(bak) +
         ", the deck before the latest write-back, is there: mv " +
         printable(bak) + " " + printable(place.file) + " puts it back)";
}

namespace {

// This machine's boot id, as the system gives it; empty when it cannot be
// read, and then no name of the present form is taken for a dead run's.
const std::string& bootID() {
  static const std::string id = [] {
    std::string text;
    struct stat st;
    const char* op;
    if (readWhole("/proc/sys/kernel/random/boot_id", text, st, op) != 0)
      return std::string();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.size() != 36) return std::string();
    for (char c : text)
      if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
        return std::string();
    return text;
  }();
  return id;
}

// The inode of this process's PID namespace; 0 when it cannot be told.
std::uint64_t pidNamespace() {
  static const std::uint64_t ns = [] {
    struct stat st;
    return ::stat("/proc/self/ns/pid", &st) == 0
               ? static_cast<std::uint64_t>(st.st_ino)
               : std::uint64_t{0};
  }();
  return ns;
}

// Takes a decimal number without leading zeros from the front of text.
template <class N>
bool takeNumber(std::string_view& text, N& n) {
  if (text.empty() ||
      (text[0] == '0' && text.size() > 1 && text[1] >= '0' && text[1] <= '9'))
    return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool takeDash(std::string_view& text) {
  if (!text.starts_with('-')) return false;
  text.remove_prefix(1);
  return true;
}

// A temporary name, taken apart.
struct Temporary {
  bool earlier = false;  // of the form ".recall-PID-N.tmp"
  std::string_view boot;
  std::uint64_t ns = 0;
  long pid = 0;
  bool hasIno = false;
  std::uint64_t ino = 0;
};

// name as a temporary name of either form, exactly; nullopt for any other.
std::optional<Temporary> temporaryOf(std::string_view name) {
  constexpr std::string_view head = ".recall-", tail = ".tmp";
  if (!name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
  std::string_view rest =
      name.substr(head.size(), name.size() - head.size() - tail.size());
  Temporary t;
  unsigned n = 0;
  if (rest.size() > 36 && rest[36] == '-' && rest[8] == '-') {
    t.boot = rest.substr(0, 36);
    rest.remove_prefix(37);
    if (!takeNumber(rest, t.ns) || !takeDash(rest) ||
        !takeNumber(rest, t.pid) || !takeDash(rest) || !takeNumber(rest, n))
      return std::nullopt;
    if (takeDash(rest)) {
      if (!takeNumber(rest, t.ino)) return std::nullopt;
      t.hasIno = true;
    }
  } else {
    t.earlier = true;
    if (!takeNumber(rest, t.pid) || !takeDash(rest) || !takeNumber(rest, n))
      return std::nullopt;
  }
  if (!rest.empty() || t.pid <= 0) return std::nullopt;
  return t;
}

bool isDead(const Temporary& t) {
  if (!t.earlier && (bootID().empty() || t.boot != bootID() ||
                     pidNamespace() == 0 || t.ns != pidNamespace()))
    return false;
  if (t.pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(t.pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string temporaryStem(const std::string& prefix) {
  const std::string boot =
      bootID().empty() ? "00000000-0000-0000-0000-000000000000" : bootID();
  return prefix + ".recall-" + boot + "-" + std::to_string(pidNamespace()) +
         "-" + std::to_string(::getpid()) + "-";
}

std::string withInode(const std::string& name, std::uint64_t ino) {
  constexpr std::string_view tail = ".tmp";
  assert(name.ends_with(tail));
  return name.substr(0, name.size() - tail.size()) + "-" + std::to_string(ino) +
         std::string(tail);
}

bool isDeadTemporary(std::string_view name) {
  std::optional<Temporary> t = temporaryOf(name);
  return t && isDead(*t);
}

void tidyLeftovers(const std::string& file) {
  const std::string prefix = dirPrefix(file);
  DIR* d = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (!d) return;
  struct stat deck;
  const bool haveDeck = ::lstat(file.c_str(), &deck) == 0;
  while (const dirent* e = ::readdir(d)) {
    std::optional<Temporary> t = temporaryOf(e->d_name);
    if (!t || !isDead(*t)) continue;
    const std::string path = prefix + e->d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    if (t->hasIno && st.st_ino != t->ino) {
      // Not the new document made under this name: what an exchange swapped
      // out for it. While the deck is that new document, this is the deck
      // before it, and its only copy; otherwise it is another deck's.
      if (haveDeck && deck.st_dev == st.st_dev && deck.st_ino == t->ino)
        ::rename(path.c_str(), (file + ".bak").c_str());
      continue;
    }
    ::unlink(path.c_str());
  }
  ::closedir(d);
}

std::uint64_t otherLinks(const std::string& file, const struct stat& st) {
  std::uint64_t links = st.st_nlink;
  if (links < 2) return links;
  // Names a write-back stopped half-way may leave: the deck's ".bak" (a
  // hard link of the old deck, before the new one took its name), and a
  // dead run's temporary name.
  const std::string prefix = dirPrefix(file);
  const std::string bak = file.substr(prefix.size()) + ".bak";
  DIR* d = ::opendir(prefix.empty() ? "." : prefix.c_str());
  if (!d) return links;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_ino != st.st_ino) continue;
    const std::string name = e->d_name;
    if (name != bak && !isDeadTemporary(name)) continue;
    struct stat other;
    if (::lstat((prefix + name).c_str(), &other) == 0 &&
        other.st_dev == st.st_dev && other.st_ino == st.st_ino)
      --links;
  }
  ::closedir(d);
  return links;
}

std::string leftAlone(const std::string& what) {
  return what + ", so it is left as it is";
}

std::string partedLinks(std::uint64_t links) {
  return "the deck has " + std::to_string(links) +
         " hard links (names of one file), and a write-back would part them: "
         "it puts a new file under this name, and the other names would keep "
         "the old deck";
}

DeckFacts deckFacts(const std::string& file, const struct stat& st,
                    const std::vector<ReadNote>* notes) {
  return {st.st_mode, otherLinks(file, st), notes};
}

namespace {

// The refusal of a deck whose notes hold what a write-back would drop, or
// success when they hold nothing of the kind.
Result<> keepsAllItRead(const std::string& named,
                        const std::vector<ReadNote>& notes, KeptFor who) {
  // At the opening, the first places, enough to start on; --check lists
  // them all.
  const std::size_t shown = who == KeptFor::review || who == KeptFor::command
                                ? 20
                                : std::numeric_limits<std::size_t>::max();
  std::string lost;
  std::size_t count = 0;
  for (const ReadNote& n : notes)
    if (lostByWriteBack(n) && ++count <= shown)
      lost += named + ":" + std::to_string(n.line) + ": " + describe(n) + "\n";
  if (count == 0) return {};
  if (count > shown)
    lost += "and " + std::to_string(count - shown) +
            " more places (recall --check lists them all)\n";
  switch (who) {
    case KeptFor::review:
      return fail(named +
                  ": not opened for writing back (W is set): the write-back "
                  "would drop what these lines hold:\n" +
                  lost +
                  "Correct them, or run without W to review without writing "
                  "the deck back.");
    case KeptFor::command:
      return fail(named +
                  ": not changed: writing it back would drop what these "
                  "lines hold:\n" +
                  lost +
                  "Correct them (recall --check lists each), then try "
                  "again.");
    case KeptFor::merge:
      return fail(named +
                  ": not merged: the merged deck would drop what these lines "
                  "hold:\n" +
                  lost + "Correct them, then merge again.");
    case KeptFor::changed:
      break;
  }
  lost.pop_back();  // the line feed after the last place
  return fail(named +
              " changed during the run and now holds what a write-back "
              "would drop, so it is left as it is:\n" +
              lost);
}

}  // namespace

Result<> mayWrite(const std::string& path, const DeckFacts& f, KeptFor who) {
  const std::string named = printable(path);
  if (!S_ISREG(f.mode)) {
    if (who == KeptFor::changed)
      return fail(leftAlone(named + " now " + notRegular(f.mode)));
    return fail("open " + named + ": " + notRegular(f.mode));
  }
  if (f.links > 1) {
    switch (who) {
      case KeptFor::review:
        return fail(named + ": not opened for writing back (W is set): " +
                    partedLinks(f.links) +
                    ". Make the other names symbolic links to it, or run "
                    "without W to review without writing the deck back.");
      case KeptFor::command:
        return fail(named + ": not changed: " + partedLinks(f.links) +
                    ". Make the other names symbolic links to it, then try "
                    "again.");
      case KeptFor::merge:
        return fail(named + ": not merged: " + partedLinks(f.links) +
                    ". Make the other names symbolic links to it, then merge "
                    "again.");
      case KeptFor::changed:
        return fail(leftAlone(named + " now has " + std::to_string(f.links) +
                              " hard links (names of one file), which a "
                              "write-back would part"));
    }
  }
  if (f.notes) return keepsAllItRead(named, *f.notes, who);
  return {};
}

std::vector<duration> builtInCadence() {
  return {{kDay},      {3 * kDay},  {kWeek},    {kWeek + 2 * kDay},
          {2 * kWeek}, {4 * kWeek}, {8 * kWeek}};
}

Result<> createEmptyDeck(const std::string& path) {
  Contents c;
  c.Cadence = builtInCadence();
  const std::string doc = render(c);
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(fileError("open", path, errno));
  // A deck half made is no deck: it goes again on any failure.
  auto undo = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(fileError(op, path, err));
  };
  std::size_t done = 0;
  while (done < doc.size()) {
    ssize_t n = ::write(fd, doc.data() + done, doc.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return undo("write", errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return undo("write", errno);
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return fail(fileError("close", path, errno));
  }
  return {};
}

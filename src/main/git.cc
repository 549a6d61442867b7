// git, run without a shell (its arguments as a vector) for what it knows of
// a deck: the versions of a merge it left unresolved, the deck's merge
// attribute and the clone's merge driver.

#include "main/git.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/merge.h"
#include "printable.h"
#include "yamldb/deck_file.h"
#include "yamldb/file.h"
#include "yamldb/lock.h"
#include "yamldb/writeback.h"

extern char** environ;

namespace {

struct GitRun {
  int status = -1;  // exit status; -1 when git ended by a signal
  std::string out, err;
};

// Runs git -C dir ARGS with standard input from /dev/null, reading its
// standard output and error whole. Fails with "run git: reason" when git
// cannot be started.
Result<GitRun> runGit(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "--literal-pathspecs", "-C", dir});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return fail(fileError("run", "git", errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    close(out[0]);
    close(out[1]);
    return fail(fileError("run", "git", e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid;
  const int spawned =
      posix_spawnp(&pid, "git", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  GitRun run;
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return fail(fileError("run", "git", spawned));
  }
  // Both pipes at once, so that git never waits on a full one.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      into[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int st;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

// The first line of git's message, for a failure that quotes it.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.starts_with("fatal: ")) line.erase(0, 7);
  return printable(line);
}

// The directory git is run in for the deck at path, and the deck's name
// there.
struct Place {
  std::string dir, name;
};
Place placeOf(const std::string& path) {
  std::filesystem::path p(path);
  std::string dir = p.parent_path().string();
  return {dir.empty() ? "." : dir, p.filename().string()};
}

// Writes text to a new file at path, readable by its owner only.
Result<> writeNew(const std::string& path, const std::string& text) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fileError("open", path, errno));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      close(fd);
      return fail(fileError("write", path, e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) return fail(fileError("close", path, errno));
  return {};
}

// A directory of its own beside the deck for git's versions of it, removed
// with them at the end of the scope.
class VersionsDir {
 public:
  explicit VersionsDir(const std::string& besides) {
    std::string t = besides + "/.recall-merge-XXXXXX";
    if (mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~VersionsDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  VersionsDir(const VersionsDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

Result<bool> MergeUnmerged(const std::string& path, std::FILE* err) {
  const std::string shown = printable(path);
  const std::string word = shellWord(shown);
  const Place at = placeOf(path);
  Result<GitRun> tree = runGit(at.dir, {"rev-parse", "--is-inside-work-tree"});
  if (!tree)
    return fail(tree.error().text +
                ": recall --merge with one file takes the versions of the "
                "deck from git; for two files, recall --merge OURS THEIRS");
  if (tree->status != 0 || !tree->out.starts_with("true"))
    return fail(shown + " is not in a git work tree (" + firstLine(tree->err) +
                "): recall --merge with one file merges the versions of a "
                "deck whose merge git left unresolved; for two files, "
                "recall --merge OURS THEIRS. Nothing was changed");
  Result<GitRun> listed =
      runGit(at.dir, {"ls-files", "-u", "-z", "--full-name", "--", at.name});
  if (!listed) return fail(listed.error());
  if (listed->status != 0)
    return fail("git ls-files " + shown + ": " + firstLine(listed->err));
  // "MODE OBJECT STAGE\tNAME\0" for each version git holds.
  std::string full;
  bool stage[4] = {};
  for (std::size_t p = 0; p < listed->out.size();) {
    std::size_t end = listed->out.find('\0', p);
    if (end == std::string::npos) end = listed->out.size();
    const std::string entry = listed->out.substr(p, end - p);
    const std::size_t tab = entry.find('\t');
    if (tab != std::string::npos && tab > 0 && entry[tab - 1] >= '1' &&
        entry[tab - 1] <= '3') {
      stage[entry[tab - 1] - '0'] = true;
      full = entry.substr(tab + 1);
    }
    p = end + 1;
  }
  if (full.empty())
    return fail(shown +
                " has no merge that git left unresolved (git status lists "
                "no conflict on it): recall --merge with one file merges "
                "git's versions of a deck whose merge stopped. Nothing was "
                "changed");
  if (!stage[2] || !stage[3])
    return fail(shown + " was removed on " + (stage[2] ? "their" : "our") +
                " side of the merge, and changed on the other: there is "
                "nothing to merge. Keep it with git add " +
                word + ", or remove it with git rm " + word +
                ". Nothing was changed");

  // git's versions, beside the deck, for the merge to read as files.
  VersionsDir dir(at.dir);
  if (dir.path().empty())
    return fail(fileError("mkdtemp", at.dir + "/.recall-merge-XXXXXX", errno));
  std::string files[4];
  for (int n = 1; n <= 3; ++n) {
    if (!stage[n]) continue;
    Result<GitRun> shownStage = runGit(
        at.dir, {"--no-pager", "show", ":" + std::to_string(n) + ":" + full});
    if (!shownStage) return fail(shownStage.error());
    if (shownStage->status != 0)
      return fail("git show :" + std::to_string(n) + ":" + printable(full) +
                  ": " + firstLine(shownStage->err));
    files[n] = dir.path() + (n == 1 ? "/base" : n == 2 ? "/ours" : "/theirs");
    if (Result<> w = writeNew(files[n], shownStage->out); !w)
      return fail(w.error());
  }
  // Held from the merge to the writing of the deck, as the driver's
  // merge holds it.
  Result<StoreLock> lock = StoreLock::take(followLinks(path));
  if (!lock) return fail(lock.error());
  // The deck itself is what the result replaces: asked as OURS is, so that
  // a deck of several names is not parted from them.
  Result<DeckPlace> place = deckPlaceOf(path);
  if (!place) return fail(place.error());
  if (struct stat now; ::stat(place->file.c_str(), &now) == 0)
    if (Result<> may =
            mayWrite(path, deckFacts(place->file, now), KeptFor::merge);
        !may)
      return fail(may.error());
  std::optional<std::string> base;
  if (stage[1]) base = files[1];
  Result<bool> merged = Merge(base, files[2], files[3], path, err);
  if (!merged) return fail(merged.error());
  std::string doc;
  struct stat st;
  if (Result<> r = readRegular(files[2], files[2], doc, st); !r)
    return fail(r.error());
  if (Result<> w = replaceFile(path, doc); !w) return fail(w.error());
  if (*merged)
    std::fprintf(err,
                 "recall: merged git's versions of %s, every answer of both "
                 "sides kept: now git add %s, and commit\n",
                 shown.c_str(), word.c_str());
  else
    std::fprintf(err,
                 "recall: %s holds the conflicts listed above between marker "
                 "lines, every answer of both sides kept: settle each, then "
                 "git add %s, and commit\n",
                 shown.c_str(), word.c_str());
  std::fflush(err);
  return *merged;
}

void NoteUnsetDriver(const std::string& path, std::FILE* err) {
  const Place at = placeOf(path);
  Result<GitRun> attr = runGit(at.dir, {"check-attr", "merge", "--", at.name});
  if (!attr || attr->status != 0 || !attr->out.ends_with(": merge: recall\n"))
    return;
  Result<GitRun> driver =
      runGit(at.dir, {"config", "--get", "merge.recall.driver"});
  if (!driver || driver->status != 1) return;  // set, or git failed
  std::fprintf(err,
               "recall: note: .gitattributes has git merge %s with recall, "
               "but this clone sets no merge.recall.driver, so git merges it "
               "line by line and a merge of two reviews stops on every "
               "answer; set it once in this clone: git config "
               "merge.recall.driver 'recall --merge %%O %%A %%B %%P'\n",
               printable(path).c_str());
  std::fflush(err);
}

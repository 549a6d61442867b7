// Drawing a question's picture: chafa is started without a shell, on the
// picture's absolute path after "--" (so that no name reads as an option),
// with standard input and error on /dev/null (it reads no keys meant for
// the dialogue and prints no message that names the file), and sized to
// the terminal, leaving room for the lines of the dialogue below it.

#include "main/picture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

extern char** environ;

namespace {

void say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// The directory of the deck's file, links followed, with a "/" at the end.
std::string deckDirectory(const std::string& deckPath) {
  std::unique_ptr<char, decltype(&std::free)> real(
      realpath(deckPath.c_str(), nullptr), &std::free);
  std::string full = real ? std::string(real.get()) : deckPath;
  if (!full.starts_with('/')) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr)
      full = std::string(cwd) + "/" + full;
  }
  return full.substr(0, full.find_last_of('/') + 1);
}

// The first executable regular file "chafa" in the absolute directories of
// path; empty when there is none.
std::string findChafa(std::string_view path) {
  while (!path.empty()) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view()
                                           : path.substr(colon + 1);
    if (!dir.starts_with('/')) continue;
    std::string candidate = std::string(dir) + "/chafa";
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

// "--size=COLSxROWS": the terminal's width, and its height less the lines
// the dialogue takes below the picture.
std::string sizeArgument() {
  winsize ws{};
  int cols = 80, rows = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 &&
      ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  constexpr int kDialogueLines = 6;
  rows = rows > kDialogueLines + 3 ? rows - kDialogueLines : 3;
  return "--size=" + std::to_string(cols) + "x" + std::to_string(rows);
}

// Runs chafa on file; true when it ended well.
bool draw(const std::string& chafa, const std::string& file) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY,
                                   0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY,
                                   0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A signal ignored here (a write to a closed pipe) is not the picture's.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::string size = sizeArgument();
  std::vector<char*> argv = {
      const_cast<char*>("chafa"),         size.data(),
      const_cast<char*>("--animate=off"), const_cast<char*>("--"),
      const_cast<char*>(file.c_str()),    nullptr};
  std::fflush(stdout);
  pid_t pid = -1;
  int spawned =
      posix_spawn(&pid, chafa.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Pictures::Pictures(const RunEnv& env, const std::string& deckPath)
    : deckDir_(deckDirectory(deckPath)), chafa_(findChafa(env.path)) {}

std::string Pictures::pathOf(std::string_view name) const {
  constexpr std::string_view kSpaces = " \t";
  std::size_t from = name.find_first_not_of(kSpaces);
  if (from == std::string_view::npos) return {};
  name = name.substr(from, name.find_last_not_of(kSpaces) + 1 - from);
  if (name.starts_with('/')) return std::string(name);
  return deckDir_ + std::string(name);
}

void Pictures::show(std::string_view name) const {
  const std::string file = pathOf(name);
  struct stat st {};
  if (file.empty() || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(file.c_str(), R_OK) != 0) {
    say("> This question is a picture, but its file cannot be read.\n");
  } else if (chafa_.empty()) {
    say("> This question is a picture: install chafa to see it here.\n");
  } else if (!draw(chafa_, file)) {
    say("> This question is a picture, which chafa could not draw.\n");
  }
  std::fflush(stdout);
}

// The built recall on the slave side of a new pseudo-terminal, which is its
// controlling terminal and its standard input and output (and standard
// error, unless a test sends it elsewhere), for the end-to-end tests of what a
// person at a terminal sees and does. Every wait is bounded by a generous
// patience, so a prompt that never comes fails the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testutil.h"

// Long enough for a loaded machine; a run that gets there has hung.
inline constexpr auto kPtyPatience = std::chrono::seconds(30);

class Terminal {
 public:
  // Standard error appended to the file at logPath (as with 2>>review.log).
  Terminal(const std::map<std::string, std::string>& env,
           const std::string& logPath,
           const std::vector<std::string>& args = {}) {
    start(env, args, [&logPath] {
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      return log >= 0 && dup2(log, 2) >= 0;
    });
  }

  // Standard error going to errFd.
  Terminal(const std::map<std::string, std::string>& env, int errFd,
           const std::vector<std::string>& args = {}) {
    start(env, args, [errFd] { return dup2(errFd, 2) >= 0; });
  }

  // Standard error on the terminal too, as in a terminal window.
  struct ErrorToo {};
  Terminal(const std::map<std::string, std::string>& env, ErrorToo,
           const std::vector<std::string>& args = {}) {
    start(env, args, [] { return true; });
  }

  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Waits until text has arrived after what earlier waits consumed, and
  // consumes up to its end. False when the program ends or stays silent
  // for too long first.
  bool waitFor(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + kPtyPatience;
    for (;;) {
      std::size_t at = screen_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (!readSome(deadline)) return false;
    }
  }

  // The text from here up to the next line feed, which is consumed.
  std::optional<std::string> line() {
    std::size_t from = seen_;
    if (!waitFor("\n")) return std::nullopt;
    return screen_.substr(from, seen_ - 1 - from);
  }

  // Types line and Enter.
  void type(const std::string& line) { press(line + "\n"); }

  // Sends the bytes of keys as the terminal sends them, nothing added
  // ("\x03" is Ctrl-C).
  void press(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  void signal(int sig) { kill(pid_, sig); }

  // Closes the terminal, as closing its window does: the system sends the
  // program SIGHUP.
  void hangUp() {
    close(master_);
    master_ = -1;
  }

  // Stops the program as Ctrl-Z does, puts the terminal back in the
  // shell's line mode as a shell does, and continues the program (fg).
  void stopAndContinue() {
    ASSERT_EQ(kill(pid_, SIGSTOP), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid_, &st, WUNTRACED), pid_);
    ASSERT_TRUE(WIFSTOPPED(st));
    termios mode{};
    ASSERT_EQ(tcgetattr(master_, &mode), 0);
    mode.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(master_, TCSANOW, &mode), 0);
    ASSERT_EQ(kill(pid_, SIGCONT), 0);
  }

  // The wait status once the program ends, what it still shows read first;
  // nullopt when it does not end.
  std::optional<int> waitStatus() {
    auto deadline = std::chrono::steady_clock::now() + kPtyPatience;
    while (master_ >= 0 && readSome(deadline)) {
    }
    for (;;) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return st;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      usleep(10000);
    }
  }

  // The exit status once the program ends, 128 + N for an end by signal N;
  // nullopt when it does not end.
  std::optional<int> exitStatus() {
    std::optional<int> st = waitStatus();
    if (!st) return std::nullopt;
    return WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
  }

  // The terminal's mode as the program left it; nullopt once it is closed.
  std::optional<termios> mode() const {
    termios m{};
    if (master_ < 0 || tcgetattr(master_, &m) != 0) return std::nullopt;
    return m;
  }

  // Everything the terminal showed, typed text included, with the
  // terminal's line ends ("\r\n") as line feeds.
  const std::string& screen() const { return screen_; }

 private:
  template <class RedirectError>
  void start(const std::map<std::string, std::string>& env,
             const std::vector<std::string>& args, RedirectError redirect) {
    std::vector<std::string> argv = {recallPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildArgs child(env, argv);
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      if (!redirect()) _exit(126);
      execve(child.argv()[0], child.argv(), child.envp());
      _exit(127);
    }
  }

  // Appends what arrives before deadline; false at the end of output (the
  // slave side closed) or at the deadline.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {master_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    char buf[4096];
    ssize_t k = read(master_, buf, sizeof buf);
    if (k < 0 && errno == EINTR) return true;
    if (k <= 0) return false;  // EIO: no process holds the terminal any more
    for (ssize_t i = 0; i < k; ++i)
      if (buf[i] != '\r') screen_ += buf[i];
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t seen_ = 0;
};

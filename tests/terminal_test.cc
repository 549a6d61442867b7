// The dialogue in a real pseudo-terminal, as a person sees it: each prompt
// must be on the screen before the program waits for the line that answers
// it. Nothing is typed until the prompt has arrived, so a prompt that stays
// in a buffer while the program reads shows up here as a prompt that never
// came (after a generous wait, so that the test fails instead of hanging).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testutil.h"
#include "yamldb/db.h"

namespace {

// Long enough for a loaded machine; a run that gets there has hung.
constexpr auto patience = std::chrono::seconds(30);

// The built recall on the slave side of a new pseudo-terminal, standard
// error going to a file of its own (as with 2>>review.log).
class Terminal {
 public:
  Terminal(const std::map<std::string, std::string>& env,
           const std::string& logPath) {
    ChildArgs child(env, {recallPath()});

    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log < 0 || dup2(log, 2) < 0) _exit(126);
      close(log);
      execve(child.argv()[0], child.argv(), child.envp());
      _exit(127);
    }
  }

  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  Terminal(const Terminal&) = delete;

  // Waits until text has arrived after what earlier waits consumed, and
  // consumes up to its end. False when the program ends or stays silent
  // for too long first.
  bool waitFor(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + patience;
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
  void type(const std::string& line) {
    std::string keys = line + "\n";
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // The exit status once the program ends; nullopt when it does not.
  std::optional<int> exitStatus() {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (readSome(deadline)) {
    }
    for (;;) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      usleep(10000);
    }
  }

  // Everything the terminal showed, typed text included, with the
  // terminal's line ends ("\r\n") as line feeds.
  const std::string& screen() const { return screen_; }

 private:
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

// ana has answered math1 once before (11, passed, long ago), so it is due
// again and shows her previous response; es1 was never asked and has two
// clues; poem1 carries no tag of hers.
constexpr const char* deck = R"(knowledge:
  questions:
    es1:
      q: 'Translate: good morning'
      clues:
      - Spanish
      - starts with B
      tags:
      - spanish
      - greetings
    math1:
      q: Name a prime number greater than 7.
      tags:
      - math
    poem1:
      q: Roses are red
      tags:
      - poems
  answers:
    6f1c2a9e-3b7d-4e21-9a55-0c8d7e4b2f10:
      q: math1
      a: "11"
      ts: 1680700000000000000
      author: ana
users:
  ana:
    tags:
      assignments:
      - spanish
      - math
    history:
      math1:
      - a: 6f1c2a9e-3b7d-4e21-9a55-0c8d7e4b2f10
        ts: 1680700000000000000
        pass: true
cadence:
- 1d
- 1w
- 2w3d
)";

// The store at path, opened as the program opens it.
Result<std::unique_ptr<DB>> openStore(const std::string& path) {
  ScopedEnv db("DB", path.c_str());
  return NewDB();
}

}  // namespace

TEST(TerminalTest, EveryPromptIsShownBeforeTheProgramReads) {
  TempDir dir;
  std::string store = dir.write("deck.yaml", deck);
  std::string log = (dir.path() / "review.log").string();
  Terminal t({{"DB", store}, {"USER", "ana"}, {"W", "1"}}, log);

  // The walk's order differs from run to run: answer whichever comes first.
  for (int asked = 0; asked < 2; ++asked) {
    ASSERT_TRUE(t.waitFor("> Q: ")) << t.screen();
    std::optional<std::string> q = t.line();
    ASSERT_TRUE(q) << t.screen();
    SCOPED_TRACE(*q);
    if (*q == "Translate: good morning") {
      ASSERT_TRUE(t.waitFor("> [spanish greetings]\n> /clue for a clue\n\t"))
          << t.screen();
      t.type("/clue");
      ASSERT_TRUE(t.waitFor("/clue\n> Spanish | /clue for another clue\n\t"))
          << t.screen();
      t.type("buenos días");
      ASSERT_TRUE(t.waitFor("buenos días\n> Did you pass this time? [Yns]\n\t"))
          << t.screen();
      t.type("y");
    } else if (*q == "Name a prime number greater than 7.") {
      ASSERT_TRUE(t.waitFor("> [math]\n\t")) << t.screen();
      t.type("13");
      ASSERT_TRUE(
          t.waitFor("13\n> Last time, you responded:\n\t11\n"
                    "> Did you pass this time? [Yns]\n\t"))
          << t.screen();
      t.type("n");
    } else {
      FAIL() << "asked a question that is not due:\n" << t.screen();
    }
    // The echo of the reply, then the empty line that ends the question.
    ASSERT_TRUE(t.waitFor("\n\n")) << t.screen();
  }
  EXPECT_EQ(t.exitStatus(), 0) << t.screen();
  EXPECT_EQ(t.screen().find("Roses"), std::string::npos) << t.screen();

  EXPECT_EQ(slurp(store + ".bak"), std::string(deck));
  Result<std::unique_ptr<DB>> db = openStore(store);
  ASSERT_TRUE(db) << db.error().text;
  struct Case {
    const char* q;
    const char* response;
    std::vector<bool> passes;  // the history, oldest first
  };
  const Case cases[] = {
      {"es1", "buenos días", {true}},
      {"math1", "13", {true, false}},
  };
  std::map<IDQ, std::vector<History>> history = (*db)->HistoryOf("ana");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    auto [id, answer] = (*db)->LastAnswer("ana", c.q);
    EXPECT_EQ(answer.A, c.response);
    std::vector<bool> passes;
    for (const History& h : history[c.q]) passes.push_back(h.Pass);
    EXPECT_EQ(passes, c.passes);
    ASSERT_FALSE(history[c.q].empty());
    EXPECT_EQ(history[c.q].back().A, id);
  }

  // The log holds the whole store once, beside the terminal rather than on it.
  std::optional<std::string> logged = slurp(log);
  ASSERT_TRUE(logged);
  EXPECT_NE(logged->find("buenos días"), std::string::npos) << *logged;
  EXPECT_EQ(t.screen().find("knowledge:"), std::string::npos) << t.screen();
}

// The review: asks each due question in a random order, records the
// verdicts, then dumps the store to the log and closes it; at a terminal
// it also says why a run asks nothing.

#include "main/review.h"

#include <malloc.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interrupt.h"
#include "main/readline.h"
#include "main/status.h"
#include "printable.h"
#include "signals.h"
#include "yamldb/db.h"

namespace {

void say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

bool toTerminal() {
  static const bool terminal = isatty(1) == 1;
  return terminal;
}

// A text of the deck (question, clue, earlier answer): as it is on a pipe
// or in a file; at a terminal with its control characters shown escaped,
// so that the deck's bytes never drive the terminal, its lines still lines.
void sayText(std::string_view text) {
  if (toTerminal())
    say(printableLines(text));
  else
    say(text);
}

// A tag, which is one word: as sayText, a line feed escaped too.
void sayWord(std::string_view word) {
  if (toTerminal())
    say(printable(word));
  else
    say(word);
}

// A seed that differs from run to run, so the walk order does too.
std::uint64_t walkSeed() {
  try {
    std::random_device rd;
    return (std::uint64_t{rd()} << 32) ^ rd();
  } catch (...) {
    // No random device: the clock still varies between runs.
    return static_cast<std::uint64_t>(nowNanos());
  }
}

// Closes the store once, on every way out of Main. close() is the way out
// that can still report Close's failure; should the store still be open when
// the guard goes (an exception on its way through), the failure is written
// to standard error, where it would have gone.
class CloseGuard {
 public:
  explicit CloseGuard(DB& db) : db_(&db) {}
  ~CloseGuard() {
    if (Result<> closed = close(); !closed)
      std::fprintf(stderr, "recall: %s\n", closed.error().text.c_str());
  }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

  Result<> close() {
    DB* db = std::exchange(db_, nullptr);
    return db ? db->Close() : Result<>{};
  }

 private:
  DB* db_;
};

// How one question went. The walk ends early when input is exhausted (or an
// interrupt came); that is no failure. At a terminal, "/undo" at the pass
// prompt asks the question again (again), and at its first prompt goes back
// to the question asked before (back).
enum class Walked { recorded, skipped, inputEnded, again, back };

// Whether reply is "/undo" where it steers the dialogue: typed at a
// terminal. From a pipe it is a reply like any other.
bool undoes(std::string_view reply) {
  return reply == "/undo" && repliesAtTerminal();
}

enum class Verdict { pass, fail, skip };

// What the reply to "Did you pass this time?" means, in any case of letters:
// n or no a failure, s or skip a skip, anything else (nothing typed
// included) a pass.
Verdict verdictOf(std::string_view reply) {
  std::string word(reply);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word == "n" || word == "no") return Verdict::fail;
  if (word == "s" || word == "skip") return Verdict::skip;
  return Verdict::pass;
}

// The dialogue for one due question; records the attempt unless skipped.
Result<Walked> ask(DB& db, const IDU& u, const IDQ& q) {
  ::Question question = db.Question(q);
  std::string_view text = question.Q;
  say("> Q: ");
  if (!text.starts_with("img:")) sayText(text);
  say("\n> [");
  for (std::size_t i = 0; i < question.Tags.size(); ++i) {
    if (i > 0) say(" ");
    sayWord(question.Tags[i]);
  }
  say("]\n");

  // Input ran out in the middle: end the prompt's line, record nothing.
  auto ended = [] {
    say("\n");
    return Walked::inputEnded;
  };
  const std::size_t n = question.Clues.size();
  std::string response;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0) say("> /clue for a clue\n");
    response = readline();
    if (inputEnded()) return ended();
    if (i == 0 && undoes(response)) return Walked::back;
    if (response != "/clue") break;
    say("> ");
    sayText(question.Clues[i]);
    if (i + 1 < n) say(" | /clue for another clue");
    say("\n");
  }
  if (n == 0 || response == "/clue") {
    response = readline();
    if (inputEnded()) return ended();
    if (n == 0 && undoes(response)) return Walked::back;
  }

  IDA last = db.LastAnswer(u, q).first;
  if (!last.empty()) {
    ::Answer previous = db.Answer(last);
    if (!previous.A.empty()) {
      say("> Last time, you responded:\n\t");
      sayText(previous.A);
      say("\n");
    }
  }

  say("> Did you pass this time? [Yns]\n");
  std::string reply = readline();
  if (inputEnded()) return ended();
  if (undoes(reply)) {
    say("> Not recorded: this question again.\n\n");
    return Walked::again;
  }
  Verdict v = verdictOf(reply);
  if (v != Verdict::skip) {
    Result<> pushed = db.PushAnswer(u, q, response, v == Verdict::pass);
    if (!pushed) return fail(pushed.error());
  }
  say("\n");
  return v == Verdict::skip ? Walked::skipped : Walked::recorded;
}

// What a walk did.
struct WalkSummary {
  std::size_t candidates = 0;  // questions of the user, due or not
  std::size_t asked = 0;       // questions put on the screen
  std::size_t recorded = 0;    // attempts recorded (skips are not)

  // A question gone through (recorded or skipped), or taken back.
  void count(Walked w) {
    ++asked;
    if (w == Walked::recorded) ++recorded;
  }
  void uncount(Walked w) {
    --asked;
    if (w == Walked::recorded) --recorded;
  }
};

// The questions a walk went through, for "/undo" at a first prompt to go
// back along, and those to ask again before the walk goes on.
class Undoing {
 public:
  Undoing(DB& db, const IDU& u) : db_(db), u_(u) {}

  // The question to ask again next, if any.
  std::optional<IDQ> next() {
    if (again_.empty()) return std::nullopt;
    IDQ q = std::move(again_.back());
    again_.pop_back();
    return q;
  }

  // q went as w; a question asked again goes through as any other.
  void went(const IDQ& q, Walked w, WalkSummary& summary) {
    if (w == Walked::again) {
      again_.push_back(q);
      return;
    }
    if (w != Walked::back) {
      done_.push_back({q, w});
      summary.count(w);
      return;
    }
    // Back from q: the question before comes again, then q.
    again_.push_back(q);
    if (done_.empty()) {
      say("> Nothing to take back yet: this is the first question.\n\n");
      return;
    }
    const auto [before, how] = done_.back();
    done_.pop_back();
    if (how == Walked::recorded) db_.TakeBack(u_, before);
    summary.uncount(how);
    say(how == Walked::recorded
            ? "> Your reply to the question before is taken back; it comes "
              "again.\n\n"
            : "> The question before (skipped) comes again.\n\n");
    again_.push_back(before);
  }

 private:
  DB& db_;
  const IDU& u_;
  std::vector<std::pair<IDQ, Walked>> done_;  // in the order gone through
  std::vector<IDQ> again_;                    // the next one last
};

// Visits every candidate of u once, in an order that differs between runs,
// and asks those that are due. Stops at the end of input, or at an
// interrupt, before the next question.
Result<WalkSummary> walk(DB& db, const IDU& u) {
  std::vector<IDQ> order;
  for (const auto& [q, attempts] : db.HistoryOf(u)) order.push_back(q);
  WalkSummary summary;
  summary.candidates = order.size();
  std::mt19937_64 rng(walkSeed());
  std::shuffle(order.begin(), order.end(), rng);
  Undoing undoing(db, u);
  for (auto at = order.begin();;) {
    if (interruptPending()) break;
    // A question to ask again was due when first reached.
    std::optional<IDQ> q = undoing.next();
    if (!q) {
      if (at == order.end()) break;
      q = *at++;
      if (db.Next(u, *q) > nowNanos()) continue;
    }
    Result<Walked> r = ask(db, u, *q);
    if (!r) return fail(r.error());
    if (*r == Walked::inputEnded) {
      ++summary.asked;
      break;
    }
    undoing.went(*q, *r, summary);
  }
  return summary;
}

// The log entry: "YYYY/MM/DD HH:MM:SS " (local time), the document and one
// more line feed, gathered from the document's pieces (it is not copied)
// into as few writes as the system takes: one, unless the document comes in
// more pieces than a write gathers. Nothing for an empty document; a
// failure to write is ignored, the run has nothing left to say. True when
// the whole entry was written.
bool dump(const std::vector<std::string_view>& document) {
  std::size_t size = 0;
  for (std::string_view p : document) size += p.size();
  if (size == 0) return false;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[64];
  std::size_t k =
      std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  char nl = '\n';
  std::vector<iovec> parts;
  parts.reserve(document.size() + 2);
  parts.push_back({prefix, k});
  for (std::string_view p : document)
    if (!p.empty()) parts.push_back({const_cast<char*>(p.data()), p.size()});
  parts.push_back({&nl, 1});
  std::fflush(stdout);
  // A log nobody reads, or one at its size limit, fails the write instead
  // of ending the program before the store is closed.
  SignalIgnored quietPipe(SIGPIPE), quietSize(SIGXFSZ);
  constexpr std::size_t kGather = 1024;  // the least IOV_MAX allowed
  iovec* rest = parts.data();
  std::size_t left = parts.size();
  while (left > 0) {
    ssize_t w = writev(2, rest, static_cast<int>(std::min(left, kGather)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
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
  return true;
}

// Both failures, the earlier first, each on a line of its own after the
// program's name, as main writes the one it is given.
Error both(const Error& earlier, const Error& later) {
  return Error{earlier.text + "\nrecall: " + later.text};
}

// For a person at a terminal whose review asked nothing: why. USER names no
// user of the deck (the line the status starts with), or nothing is due yet
// (and when the next question comes), or the user has nothing to review.
void sayWhyNothingWasAsked(const DB& db, const IDU& u, const std::string& path,
                           const WalkSummary& walked) {
  if (walked.asked > 0) return;
  std::string line = notAUserNotice(db, u, path);
  if (line.empty()) {
    const std::string who = printable(u);
    if (walked.candidates == 0) {
      line = "Nothing is due for " + who +
             ": no question carries one of this user's tags, and the user "
             "has answered none.\n";
    } else if (std::optional<std::string> next =
                   nextDueWords(db, u, nowNanos())) {
      line = "Nothing is due for " + who +
             " now; the next question comes due " + *next + ".\n";
    } else {
      line = "Nothing is due for " + who +
             ", and nothing more is to come: every question is past the end "
             "of the cadence.\n";
    }
  }
  say(line);
  std::fflush(stdout);
}

}  // namespace

Result<> Main(const RunEnv& env) {
#ifdef __GLIBC__
  // Blocks of a megabyte and more (the text read, its tree, the document,
  // the sorted keys) are mapped on their own and so go back to the system
  // as soon as they are freed; by default the allocator raises that bound
  // as such blocks come and go, keeping later ones on its heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  Result<std::string> path = env.deckPath();
  if (!path) return fail(path.error());
  Result<std::unique_ptr<DB>> opened = NewDB(*path, env.writeBack);
  if (!opened) return fail(opened.error());
  std::unique_ptr<DB> db = std::move(*opened);
  // From here on an interrupt ends the walk, not the program: the answers
  // given so far are logged and written back first.
  catchInterrupts();
  {
    CloseGuard closing(*db);
    const IDU& user = env.user;
    const bool terminal = isatty(STDOUT_FILENO) == 1;

    Result<WalkSummary> walked = walk(*db, user);
    // A closed output ended the walk, if it did; from here on it is only a
    // failed write.
    stopCatchingBrokenPipes();
    if (!walked) {
      // The answers given before are still written back.
      Result<> closed = closing.close();
      if (!closed) return fail(both(walked.error(), closed.error()));
      return fail(walked.error());
    }
    if (terminal && !interruptPending())
      sayWhyNothingWasAsked(*db, user, *path, *walked);

#ifdef __GLIBC__
    // The walk's copies of the user's histories are freed, but among the
    // records, where the allocator keeps them; the document rendered next
    // takes fresh pages, so give those free ones back first.
    malloc_trim(0);
#endif
    const bool logged = dump(db->DocumentPieces());
    Result<> closed = closing.close();
    if (!closed) {
      // Not lost: say where they are.
      if (logged && walked->recorded > 0)
        return fail(
            both(closed.error(), Error{answersInTheLog("standard error")}));
      return fail(closed.error());
    }
    if (const std::size_t n = walked->recorded;
        terminal && n > 0 && !env.writeBack) {
      say((n == 1 ? std::string("Your answer is")
                  : "Your " + std::to_string(n) + " answers are") +
          " only in the log (standard error), not in the deck: W=1 keeps "
          "answers in the deck.\n");
      std::fflush(stdout);
    }
  }
  // The run is over once the store is closed.
  keepUntilExit(std::move(db));
  return {};
}

std::string answersInTheLog(std::string_view where) {
  return "this run's answers are in the log (" + printable(where) + ")";
}

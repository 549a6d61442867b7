// The review: asks each due question in a random order, records the
// verdicts, then dumps the store to the log and closes it; at a terminal
// it also says why a run asks nothing.

#include "main/review.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "main/log_file.h"
#include "main/picture.h"
#include "main/readline.h"
#include "main/status.h"
#include "printable.h"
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
enum class Walked { passed, failed, skipped, inputEnded, again, back };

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
// A picture question shows its picture at a terminal, never its text.
Result<Walked> ask(DB& db, const IDU& u, const IDQ& q,
                   const Pictures& pictures) {
  ::Question question = db.Question(q);
  std::string_view text = question.Q;
  say("> Q: ");
  const bool picture = text.starts_with("img:");
  if (!picture) sayText(text);
  say("\n");
  if (picture && toTerminal()) pictures.show(text.substr(4));
  say("> [");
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
    // A person who asks for a clue when none is left is told so; piped,
    // the line is the answer.
    while (response == "/clue" && repliesAtTerminal()) {
      say(n == 0 ? "> This question has no clues.\n" : "> No clue is left.\n");
      response = readline();
      if (inputEnded()) return ended();
    }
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
  return v == Verdict::pass   ? Walked::passed
         : v == Verdict::fail ? Walked::failed
                              : Walked::skipped;
}

// Whether a question that went as w has an attempt recorded.
bool recorded(Walked w) { return w == Walked::passed || w == Walked::failed; }

// What a walk did.
struct WalkSummary {
  std::size_t candidates = 0;  // questions of the user, due or not
  std::size_t asked = 0;       // questions put on the screen
  std::size_t passed = 0;      // attempts recorded as passed
  std::size_t failed = 0;      // attempts recorded as failed
  std::size_t skipped = 0;     // questions skipped (nothing recorded)
  std::size_t recorded() const { return passed + failed; }

  // A question gone through (recorded or skipped), or taken back.
  void count(Walked w) { tally(w, 1); }
  void uncount(Walked w) { tally(w, -1); }

 private:
  void tally(Walked w, int by) {
    asked += by;
    if (w == Walked::passed) passed += by;
    if (w == Walked::failed) failed += by;
    if (w == Walked::skipped) skipped += by;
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
    if (recorded(how)) db_.TakeBack(u_, before);
    summary.uncount(how);
    say(recorded(how)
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

// How many of order are due now, at most limit (0: no limit): the questions
// a run is to ask, for the counter shown before each.
std::size_t dueCount(const DB& db, const IDU& u, const std::vector<IDQ>& order,
                     std::size_t limit) {
  const std::int64_t now = nowNanos();
  std::size_t due = 0;
  for (const IDQ& q : order) {
    if (limit > 0 && due == limit) break;
    if (db.Next(u, q) <= now) ++due;
  }
  return due;
}

// "(3 of 20)", on a line before a question at a terminal, the questions
// gone through before it being done. A question that came due during the
// walk makes the run longer than counted at its start.
void sayCount(std::size_t done, std::size_t& total) {
  total = std::max(total, done + 1);
  say("(" + std::to_string(done + 1) + " of " + std::to_string(total) + ")\n");
}

// Visits every candidate of u once, in an order that differs between runs,
// and asks those that are due, the first limit of them when it is not 0; at
// a terminal each after a count of the questions to ask. Stops at the end
// of input, or at an interrupt, before the next question.
Result<WalkSummary> walk(DB& db, const IDU& u, std::size_t limit,
                         const Pictures& pictures) {
  std::vector<IDQ> order = db.CandidatesOf(u);
  WalkSummary summary;
  summary.candidates = order.size();
  std::mt19937_64 rng(walkSeed());
  std::shuffle(order.begin(), order.end(), rng);
  Undoing undoing(db, u);
  std::size_t total = toTerminal() ? dueCount(db, u, order, limit) : 0;
  for (auto at = order.begin();;) {
    if (interruptPending()) break;
    // A question to ask again was due when first reached.
    std::optional<IDQ> q = undoing.next();
    if (!q) {
      if (at == order.end()) break;
      if (limit > 0 && summary.asked >= limit) break;
      q = *at++;
      if (db.Next(u, *q) > nowNanos()) continue;
    }
    if (toTerminal()) sayCount(summary.asked, total);
    Result<Walked> r = ask(db, u, *q, pictures);
    if (!r) return fail(r.error());
    if (*r == Walked::inputEnded) {
      ++summary.asked;
      break;
    }
    undoing.went(*q, *r, summary);
  }
  return summary;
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

// With standard error at a terminal, one line there after the run: the log
// file that holds the log, or why the log is on the terminal instead.
void sayWhereTheLogIs(const LogPlace& logged) {
  std::string line;
  if (!logged.file.empty())
    line = "The log of this run is in " + printable(logged.file) + "\n";
  else if (!logged.whyNotFile.empty())
    line =
        "recall: the log is above, on standard error, since no file took "
        "it: " +
        logged.whyNotFile + "\n";
  if (line.empty()) return;
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Where the deck's previous file is kept: beside the deck, or beside its
// target when the deck is a link.
std::string backupOf(const std::string& deck) {
  struct stat st {};
  if (lstat(deck.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(
        realpath(deck.c_str(), nullptr), &std::free);
    if (real) return std::string(real.get()) + ".bak";
  }
  return deck + ".bak";
}

// For a person at a terminal, one line after a walk that asked something:
// how many questions were answered, passed, failed and skipped, and where
// the answers are: in the deck and its backup, or only in the log.
void sayHowItWent(const WalkSummary& walked, bool writtenBack,
                  const std::string& deck, const LogPlace& logged) {
  const std::size_t n = walked.recorded();
  auto number = [](std::size_t k) { return std::to_string(k); };
  std::string line = number(n) + " answered: " + number(walked.passed) +
                     " passed, " + number(walked.failed) + " failed; " +
                     number(walked.skipped) + " skipped. ";
  const std::string answers = n == 1 ? "Your answer is" : "Your answers are";
  if (n == 0) {
    line += "Nothing is recorded.";
  } else if (writtenBack) {
    line += answers + " in " + printable(deck) + ", the deck before " +
            (n == 1 ? "it" : "them") + " in " + printable(backupOf(deck)) +
            "; recall --undo takes back the last reply.";
  } else {
    line += answers + " only in the log " +
            (logged.file.empty() ? std::string("(standard error)")
                                 : printable(logged.file)) +
            ", not in the deck: W=1 keeps answers in the deck.";
  }
  say(line + "\n");
  std::fflush(stdout);
}

}  // namespace

Result<> Main(const RunEnv& env, const ReviewOptions& options) {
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
    // Where the log goes is decided now: a window closed during the walk
    // takes its terminal with it, and the log, then the only copy of the
    // answers without W, must still reach its file.
    const bool logToFile = isatty(STDERR_FILENO) == 1;

    const Pictures pictures(env, *path);
    Result<WalkSummary> walked = walk(*db, user, options.limit, pictures);
    // A closed output ended the walk, if it did; from here on it is only a
    // failed write.
    stopCatchingBrokenPipes();
    if (!walked) {
      // The answers given before are still written back.
      Result<> closed = closing.close();
      if (!closed) return fail(both(walked.error(), closed.error()));
      return fail(walked.error());
    }

#ifdef __GLIBC__
    // The walk's copies of the user's histories are freed, but among the
    // records, where the allocator keeps them; the document rendered next
    // takes fresh pages, so give those free ones back first.
    malloc_trim(0);
#endif
    // At a terminal the deck would flood the screen: the log goes to a
    // file of its own.
    const LogPlace logged = writeLog(env, *path, db->DocumentPieces(),
                                     std::time(nullptr), logToFile);
    Result<> closed = closing.close();
    if (!closed) {
      // Not lost: say where they are.
      if (walked->recorded() > 0)
        return fail(
            both(closed.error(),
                 Error{answersInTheLog(logged.file.empty() ? "standard error"
                                                           : logged.file)}));
      return fail(closed.error());
    }
    sayWhereTheLogIs(logged);
    // What the run says to a person comes last, so that it is the last
    // thing on the screen.
    if (terminal && walked->asked > 0)
      sayHowItWent(*walked, env.writeBack, *path, logged);
    else if (terminal && !interruptPending())
      sayWhyNothingWasAsked(*db, user, *path, *walked);
  }
  // The run is over once the store is closed.
  keepUntilExit(std::move(db));
  return {};
}

std::string answersInTheLog(std::string_view where) {
  return "this run's answers are in the log (" + printable(where) + ")";
}

// recall --undo: the latest reply of a user taken back, and the deck written
// back through the review's own write-back.

#include "main/undo.h"

#include <unistd.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interrupt.h"
#include "printable.h"
#include "yamldb/yamldb.h"

namespace {

// "YYYY/MM/DD HH:MM:SS" in local time, as the log's entries are stamped.
std::string localTime(std::int64_t ns) {
  const std::time_t t = static_cast<std::time_t>(ns / 1000000000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  const std::size_t n =
      std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(text, n);
}

// What was taken back, in words: the user, when the reply was given and how
// it went, the question and the reply. The deck's texts escaped when
// escaped (a terminal), so that its bytes never drive the terminal.
std::string report(const IDU& u, const TakenBack& t, bool escaped) {
  auto word = [&](std::string_view s) {
    return escaped ? printable(s) : std::string(s);
  };
  auto text = [&](std::string_view s) {
    return escaped ? printableLines(s) : std::string(s);
  };
  std::string out = "Took back the reply of " + word(u) + " given " +
                    localTime(t.entry.TS) +
                    (t.entry.Pass ? " (passed):\n" : " (failed):\n");
  out += "> Q: ";
  out += t.question.Q.empty() && t.question.Clues.empty() &&
                 t.question.Tags.empty()
             ? "(no longer a question of the deck: " + word(t.q) + ")"
             : text(t.question.Q);
  out += "\n> A: ";
  out += t.answer == ::Answer{} ? std::string("(its answer record is missing)")
                                : text(t.answer.A);
  out += "\n";
  return out;
}

}  // namespace

Result<bool> Undo(std::FILE* out, const RunEnv& env) {
  Result<std::string> path = env.deckPath();
  if (!path) return fail(path.error());
  Result<std::unique_ptr<yamlDB>> opened =
      yamlDB::open(*path, {.writeBack = true, .writer = KeptFor::command});
  if (!opened) return fail(opened.error());
  yamlDB& db = **opened;
  const bool terminal = isatty(fileno(out)) == 1;
  const IDU& u = env.user;
  std::optional<TakenBack> taken = db.takeBackLatest(u);
  if (!taken) {
    const std::string who = u.empty()
                                ? std::string("USER is not set")
                                : (terminal ? printable(u) : u) +
                                      " has no reply recorded in " +
                                      (terminal ? printable(*path) : *path);
    if (Result<> w = writeOut(out, "Nothing to take back: " + who + ".\n"); !w)
      return fail(w.error());
    return false;
  }
  // An interrupt now leaves the deck as it is, rather than ending the
  // program in the middle of the write-back.
  catchInterrupts();
  if (Result<> closed = db.Close(); !closed) return fail(closed.error());
  if (Result<> w = writeOut(out, report(u, *taken, terminal)); !w)
    return fail(w.error());
  return true;
}

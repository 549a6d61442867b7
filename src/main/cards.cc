// recall --add, and what adding shares with --import: opening the deck for
// adding (making it when there is none), the question before rewriting a
// deck not in the written form, and the notices on who is asked what was
// added. The store does the adding and the write-back (yamldb.h).

#include "main/cards.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "main/cards_detail.h"
#include "main/csv.h"
#include "main/readline.h"
#include "printable.h"
#include "utf8.h"
#include "yamldb/file.h"
#include "yamldb/new_question.h"
#include "yamldb/rewrite.h"

namespace cardsDetail {

bool atTerminal(std::FILE* out) {
  return isatty(STDIN_FILENO) == 1 && isatty(fileno(out)) == 1;
}

void say(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

int failed(std::FILE* err, const Error& e) {
  std::fprintf(err, "recall: %s\n", e.text.c_str());
  std::fflush(err);
  return 2;
}

Error forAdding(Error e) {
  // A review's failed write-back ends with where its answers are; nothing
  // is logged when adding, and the deck is as it was.
  e.text += "\nrecall: nothing was added";
  return e;
}

std::string cadenceWords() {
  std::string words;
  for (const duration& d : builtInCadence()) {
    if (!words.empty()) words += ", ";
    std::string step = formatDuration(d);
    // The written "1w2d0s" reads better without its empty remainder.
    if (step.size() > 2 && step.ends_with("0s") &&
        (step[step.size() - 3] == 'd' || step[step.size() - 3] == 'w'))
      step.resize(step.size() - 2);
    words += step;
  }
  return words;
}

Result<AddingDeck> openForAdding(const RunEnv& env, bool mayCreate,
                                 std::FILE* out) {
  Result<std::string> path = env.deckPath();
  if (!path) return fail(path.error());
  AddingDeck deck;
  deck.path = *path;
  struct stat st;
  if (mayCreate && ::lstat(path->c_str(), &st) != 0 && errno == ENOENT) {
    if (Result<> made = createEmptyDeck(*path); !made)
      return fail(made.error());
    deck.created = true;
    say(out, "Created " + printable(*path) +
                 ", a new deck with no questions and the cadence " +
                 cadenceWords() + ".\n");
  }
  Result<std::unique_ptr<yamlDB>> db =
      yamlDB::open(*path, {.writeBack = true, .writer = KeptFor::command});
  if (!db) return fail(db.error());
  deck.db = std::move(*db);
  return deck;
}

Result<> mayRewrite(AddingDeck& deck, bool rewrite, std::FILE* out) {
  if (deck.created || !deck.db->rewritesText()) return {};
  std::string text;
  struct stat st;
  std::string changes;
  // The text is read again for the comparison: the store keeps its
  // records, not the text.
  if (readRegular(deck.path, deck.path, text, st))
    for (const std::string& line :
         rewriteChanges(text, deck.db->Document(), printable(deck.path)))
      changes += line + "\n";
  const std::string shown = printable(deck.path);
  const std::string what =
      shown +
      " is not in recall's own layout, and writing it back rewrites it "
      "whole in that layout:\n" +
      changes;
  if (rewrite) return {};
  if (!atTerminal(out))
    return fail(what + "Run again with --rewrite to write it so (" + shown +
                ".bak then keeps it as it is now), or keep the deck as it "
                "is and add by hand.");
  say(out,
      what + "Write it so? " + shown + ".bak keeps it as it is now. [yN]\n");
  const std::string reply = readline();
  if (inputEnded()) say(out, "\n");
  if (reply == "y" || reply == "Y" || reply == "yes" || reply == "Yes")
    return {};
  return fail(shown + ": left as it is; nothing was added");
}

bool isDeckOrBackup(const std::string& file, const std::string& deckPath) {
  Result<DeckPlace> to = deckPlaceOf(file);
  Result<DeckPlace> deck = deckPlaceOf(deckPath);
  if (!to || !deck) return false;
  auto base = [](const std::string& p) {
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  };
  if (to->dirDev == deck->dirDev && to->dirIno == deck->dirIno &&
      (base(to->file) == base(deck->file) ||
       base(to->file) == base(deck->file) + ".bak"))
    return true;
  struct stat a, b;
  for (const std::string& d : {deck->file, deck->file + ".bak"})
    if (::stat(to->file.c_str(), &a) == 0 && ::stat(d.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return true;
  return false;
}

std::string questionLine(const std::string& path, const IDQ& id) {
  StoreLines lines;
  Result<std::unique_ptr<yamlDB>> read =
      yamlDB::open(path, {.extras = {.lines = &lines}});
  std::uint32_t line = read ? lineOf(lines.questions, id) : 0;
  return printable(path) + (line > 0 ? ":" + std::to_string(line) : "");
}

std::string noCadenceNote(const yamlDB& db, const std::string& path) {
  if (!db.contents().Cadence.empty()) return {};
  return "No question of " + printable(path) +
         " is asked while its cadence has no steps: add some under cadence:, "
         "such as \"- 1d\".";
}

std::vector<std::string> whoIsNotAsked(const yamlDB& db, const IDU& u,
                                       const IDQ& id, const ::Question& q,
                                       const std::string& path) {
  std::vector<std::string> notes;
  const std::string shown = printable(path);
  if (std::string none = noCadenceNote(db, path); !none.empty()) {
    notes.push_back(std::move(none));
    return notes;
  }
  if (q.Tags.empty()) {
    notes.push_back(id +
                    " has no tag, so no one is asked it until it has a "
                    "tag a user is assigned: give it one under its "
                    "tags: in " +
                    shown + ".");
    return notes;
  }
  if (u.empty()) return notes;
  const auto& users = db.contents().Users;
  auto who = users.find(u);
  if (who != users.end())
    for (const IDT& t : q.Tags)
      if (std::find(who->second.Tags.Assignments.begin(),
                    who->second.Tags.Assignments.end(),
                    t) != who->second.Tags.Assignments.end())
        return notes;
  const std::string name = printable(u);
  if (who == users.end())
    notes.push_back(name + " is not a user of " + shown + ", so " + name +
                    "'s reviews do not ask " + id + ": add " + name +
                    " under users: with \"- " + printable(q.Tags.front()) +
                    "\" under its tags: assignments:.");
  else
    notes.push_back(name + " is not assigned " + quoted(q.Tags.front()) +
                    ", so " + name + "'s reviews do not ask " + id +
                    ": add \"- " + printable(q.Tags.front()) +
                    "\" under users: " + name + ": tags: assignments: in " +
                    shown + ".");
  return notes;
}

Result<::Question> questionOf(std::string_view text,
                              const std::vector<std::string>& clues,
                              const std::vector<std::string>& tags,
                              const std::vector<std::string>& extraTags,
                              bool trim) {
  auto trimmed = [trim](std::string_view t) { return trim ? trimSpace(t) : t; };
  ::Question q;
  q.Q = trimmed(text);
  if (trimSpace(q.Q).empty()) return fail("the question has no text");
  for (const std::string& c : clues)
    if (std::string_view clue = trimmed(c); !clue.empty())
      q.Clues.emplace_back(clue);
  for (const std::vector<std::string>* list : {&tags, &extraTags})
    for (const std::string& t : *list) {
      // Those of the command line are always trimmed.
      std::string_view tag = list == &extraTags ? trimSpace(t) : trimmed(t);
      if (!tag.empty() && !q.Tagged(IDT(tag))) q.Tags.emplace_back(tag);
    }
  return q;
}

}  // namespace cardsDetail

using namespace cardsDetail;

namespace {

// The message for a question whose text the deck at path holds already, as
// there.
Error alreadyThere(const std::string& path, const IDQ& there,
                   const Renderable& text) {
  return Error{questionLine(path, there) +
               ": the deck holds this question already, as " +
               printable(there) + ": " + quoted(text) +
               "; nothing was added (--again adds it all the same)"};
}

// Every tag of the deck, its questions' and its users' assignments, in
// byte order, each once: what Tab completes.
std::vector<std::string> tagsOf(const Contents& c) {
  std::vector<std::string> tags;
  for (const auto& [id, q] : c.Knowledge.Questions)
    tags.insert(tags.end(), q.Tags.begin(), q.Tags.end());
  for (const auto& [id, u] : c.Users)
    tags.insert(tags.end(), u.Tags.Assignments.begin(),
                u.Tags.Assignments.end());
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  for (std::string& t : tags) t = joinTags({t});
  return tags;
}

// The lines of the written deck that question q stands on under id.
std::string entryOf(const IDQ& id, const ::Question& q) {
  Contents c;
  c.Knowledge.Questions.emplace(id, q);
  const std::string doc = render(c);
  const std::string_view from = "  questions:\n", to = "  answers:";
  const std::size_t start = doc.find(from) + from.size();
  return doc.substr(start, doc.find(to, start) - start);
}

// An interactive --add: asks for the text (refused at once when the deck
// holds it, unless again), the clues one a line until an empty one, and
// the tags, Tab completing the deck's; then shows the entry as it will
// stand in the deck and asks to add it. nullopt when the person says no.
Result<std::optional<::Question>> askForQuestion(const yamlDB& db,
                                                 const std::string& path,
                                                 bool again, std::FILE* out) {
  const std::string shown = printable(path);
  // Input ran out or was interrupted at a prompt: end its line, so that
  // the message starts one of its own.
  auto ended = [out] {
    say(out, "\n");
    return fail(
        std::string(inputInterrupted() ? "interrupted" : "input ended") +
        ": nothing was added");
  };
  say(out, "The question, as it is to be asked:\n");
  std::string text = readline();
  if (inputEnded()) return ended();
  if (text.empty()) return fail("the question has no text: nothing was added");
  if (!again)
    if (IDQ there = questionWithText(db.contents().Knowledge.Questions, text);
        !there.empty())
      return fail(alreadyThere(path, there, text));
  say(out,
      "Clues, one a line, in the order they are offered (an empty line "
      "ends them):\n");
  std::vector<std::string> clues;
  for (;;) {
    std::string clue = readline();
    if (inputEnded()) return ended();
    if (clue.empty()) break;
    clues.push_back(std::move(clue));
  }
  const std::vector<std::string> known = tagsOf(db.contents());
  say(out, std::string("Tags, separated by spaces") +
               (known.empty() ? "" : " (Tab completes the deck's tags)") +
               ":\n");
  const std::string tagLine = readlineCompleting(known);
  if (inputEnded()) return ended();
  Result<::Question> q = questionOf(text, clues, splitTags(tagLine), {});
  if (!q) return fail(q.error());
  say(out,
      "In " + shown + " it will stand as:\n" +
          printableLines(entryOf(
              newQuestionID(db.contents().Knowledge.Questions, q->Tags), *q)) +
          "Add it? [Yn]\n");
  std::string reply = readline();
  if (inputEnded()) return ended();
  for (char& c : reply)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (reply == "n" || reply == "no") return std::optional<::Question>();
  return std::optional<::Question>(std::move(*q));
}

bool deckMissing(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

int Add(const CardOptions& o, std::FILE* out, std::FILE* err,
        const RunEnv& env) {
  if (!o.operand && !atTerminal(out))
    return failed(err, Error{"--add without a text asks for the question "
                             "at a terminal; otherwise give it on the "
                             "command line: recall --add TEXT [--clue "
                             "CLUE]... [--tag TAG]..."});
  ::Question q;
  if (o.operand) {
    Result<::Question> given = questionOf(*o.operand, o.clues, o.tags, {});
    if (!given)
      return failed(err, Error{given.error().text + ": nothing was added"});
    q = std::move(*given);
  }
  Result<std::string> path = env.deckPath();
  if (!path) return failed(err, path.error());
  // Asked for at a terminal, a deck not there yet is made only once the
  // person has said yes; one that is there is opened first, so that a
  // rewrite it needs is agreed to before anything is typed.
  AddingDeck deck;
  const bool later = !o.operand && deckMissing(*path);
  if (later) {
    deck.path = *path;
    deck.db = yamlDB::holding(Contents{}, *path);
  } else {
    Result<AddingDeck> opened = openForAdding(env, true, out);
    if (!opened) return failed(err, opened.error());
    deck = std::move(*opened);
    if (!o.operand)
      if (Result<> may = mayRewrite(deck, o.rewrite, out); !may)
        return failed(err, may.error());
  }
  if (!o.operand) {
    Result<std::optional<::Question>> asked =
        askForQuestion(*deck.db, *path, o.again, out);
    if (!asked) return failed(err, asked.error());
    if (!*asked) {
      say(out, "Nothing was added.\n");
      return 0;
    }
    q = std::move(**asked);
    if (later) {
      Result<AddingDeck> opened = openForAdding(env, true, out);
      if (!opened) return failed(err, opened.error());
      deck = std::move(*opened);
    }
  }
  yamlDB& db = *deck.db;
  if (!o.again)
    if (IDQ there = questionWithText(db.contents().Knowledge.Questions, q.Q);
        !there.empty())
      return failed(err, alreadyThere(deck.path, there, q.Q));
  if (o.operand || later)
    if (Result<> may = mayRewrite(deck, o.rewrite, out); !may)
      return failed(err, may.error());
  db.addQuestion(q, o.again);
  if (Result<> closed = db.Close(); !closed)
    return failed(err, forAdding(closed.error()));
  const yamlDB::NewQuestion added = db.questionsAdded().front();
  const std::string shown = printable(deck.path);
  if (added.id.empty())
    return failed(err, Error{shown +
                             " was saved meanwhile with this question "
                             "in it, as " +
                             printable(added.thereIs) + ": nothing was added"});
  std::string report = "Added " + printable(added.id) + " to " + shown + ".\n";
  for (const std::string& n :
       whoIsNotAsked(db, env.user, added.id, q, deck.path))
    report += n + "\n";
  say(out, report);
  return 0;
}

// recall --check: the findings of the reader's notes and of a look over the
// whole deck (names that lead nowhere, slips of tags), written in line order.

#include "main/check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "printable.h"
#include "yamldb/file.h"
#include "yamldb/hints.h"
#include "yamldb/read.h"
#include "yamldb/yamldb.h"

// The deck is read with the reader's notes and lines, and the records are
// then looked over as a whole. Each finding is kept with its line; they are
// written in line order once all are known.

namespace {

// The findings one slip can give many of: a misspelt "users:" leaves every
// question asked of no user.
enum class Consequence {
  none,
  unasked,             // a question asked of no user
  answerUnasked,       // an answer to a question not in the deck
  historyUnasked,      // a history for a question not in the deck
  entryWithoutAnswer,  // a history entry naming an answer not in answers
  tagUncarried,        // an assigned tag no question carries
};

struct Finding {
  std::uint32_t line;
  // Empty for a question asked of no user, the finding a large deck can
  // have for nearly every question: its words are made as it is written.
  std::string text;
  // It explains others (a key unknown or given twice, what the write-back
  // refuses): listed before the rest.
  bool cause = false;
  Consequence of = Consequence::none;
  std::string name{};     // of a consequence: the identifier or tag it names
  bool untagged = false;  // of a question asked of no user: it has no tags
};

// The words of finding f.
std::string textOf(const Finding& f) {
  if (!f.text.empty() || f.of != Consequence::unasked) return f.text;
  return "question " + quoted(f.name) + " is asked of no user: " +
         (f.untagged ? "it has no tags; give it a tag a user is assigned"
                     : "none of its tags is assigned to a user; assign "
                       "one, or give it a tag a user is assigned");
}

// Each kind of consequence, the keys whose absence gives it (the likeliest
// first), and how a line names many of it.
struct Fold {
  Consequence of;
  std::vector<std::string_view> keys;
  const char* many;
};
const Fold kFolds[] = {
    {Consequence::unasked,
     {"users", "assignments", "tags"},
     "questions are asked of no user"},
    {Consequence::answerUnasked,
     {"questions", "knowledge"},
     "answers are to questions not in the deck"},
    {Consequence::historyUnasked,
     {"questions", "knowledge"},
     "histories are for questions not in the deck"},
    {Consequence::entryWithoutAnswer,
     {"answers", "knowledge"},
     "history entries name answers not in answers"},
    {Consequence::tagUncarried,
     {"tags", "questions", "knowledge"},
     "assigned tags are carried by no question"},
};

// Many findings of one kind that a misspelt key explains become one line
// at that key's line, naming the first few.
void fold(const std::vector<ReadNote>& notes, std::vector<Finding>& found) {
  constexpr std::size_t kMany = 3, kNamed = 3;
  for (const Fold& f : kFolds) {
    const ReadNote* cause = nullptr;
    for (std::string_view key : f.keys)
      for (const ReadNote& n : notes)
        if (!cause && n.kind == ReadNote::Kind::UnknownKey &&
            n.suggestion == key)
          cause = &n;
    if (!cause) continue;
    std::vector<std::pair<std::uint32_t, std::string>> names;
    for (const Finding& x : found)
      if (x.of == f.of) names.emplace_back(x.line, x.name);
    std::stable_sort(
        names.begin(), names.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    if (names.size() < kMany) continue;
    std::string text = std::to_string(names.size()) + " " + f.many + ": ";
    for (std::size_t i = 0; i < kNamed && i < names.size(); ++i)
      text += printable(names[i].second) + ", ";
    text.resize(text.size() - 2);
    if (names.size() > kNamed) text += ", ...";
    text += " (" + std::string(cause->suggestion) + ": is misspelt " +
            quoted(cause->key + ":") + ")";
    std::erase_if(found, [&](const Finding& x) { return x.of == f.of; });
    found.push_back({cause->line, std::move(text)});
  }
}

// What the reading noted, a repeat at both of its places.
void fromNotes(const std::vector<ReadNote>& notes, std::vector<Finding>& out) {
  for (const ReadNote& n : notes) {
    const bool cause = lostByWriteBack(n);
    out.push_back({n.line, describe(n), cause});
    if (std::string first = describeFirst(n); !first.empty())
      out.push_back({n.firstLine, std::move(first), cause});
  }
}

// The tag of tags that t most likely stands for, or empty.
std::string_view closest(const IDT& t, const std::set<IDT>& tags) {
  // The result points into tags, so it must not outlive that set.
  std::string_view best;
  // Starting at 3 with a strict comparison accepts distances up to 2 and keeps the first of
  // equals: distances 2, 1, 1 in set order pick the second tag, and 3, 4 pick none.
  std::size_t bestDistance = 3;
  // The unknown tag is still reported then, only without a suggestion.
  if (tags.size() > 10000) return best;  // a slip is not worth the search
  for (const IDT& c : tags)
    if (std::size_t d = slipDistance(t, c); d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  return best;
}

// What the records say when looked at together.
void fromRecords(const Contents& c, const StoreLines& lines,
                 std::vector<Finding>& out) {
  std::set<IDT> assigned, carried;
  std::set<IDQ> attempted;
  for (const auto& [u, who] : c.Users) {
    assigned.insert(who.Tags.Assignments.begin(), who.Tags.Assignments.end());
    for (const auto& [q, attempts] : who.History) attempted.insert(q);
  }
  for (const auto& [id, q] : c.Knowledge.Questions) {
    carried.insert(q.Tags.begin(), q.Tags.end());
    const std::uint32_t line = lineOf(lines.questions, id);
    if (q.Q.empty())
      out.push_back({line, "question " + quoted(id) +
                               " has no text: write it after \"q:\""});
    bool asked = attempted.contains(id);
    for (const IDT& t : q.Tags) asked = asked || assigned.contains(t);
    if (!asked)
      out.push_back(
          {line, {}, false, Consequence::unasked, id, q.Tags.empty()});
  }
  for (const auto& [id, a] : c.Knowledge.Answers)
    if (!c.Knowledge.Questions.contains(a.Q))
      out.push_back({lineOf(lines.answers, id),
                     "answer " + quoted(id) + " is to question " + quoted(a.Q) +
                         ", which is not in the deck: correct its q, or "
                         "remove the answer",
                     false, Consequence::answerUnasked, std::string(id)});
  for (const auto& [u, who] : c.Users) {
    auto ul = lines.users.find(u);
    const UserLines* where = ul == lines.users.end() ? nullptr : &ul->second;
    for (std::size_t i = 0; i < who.Tags.Assignments.size(); ++i) {
      const IDT& t = who.Tags.Assignments[i];
      if (carried.contains(t)) continue;
      std::uint32_t line = where && i < where->assignments.size()
                               ? where->assignments[i]
                               : (where ? where->key : 0);
      std::string_view like = closest(t, carried);
      out.push_back({line,
                     "user " + quoted(u) + " is assigned tag " + quoted(t) +
                         ", which no question carries: " +
                         (like.empty() ? "correct the tag, or give it "
                                         "to a question"
                                       : "did you mean " + quoted(like) + "?"),
                     false, Consequence::tagUncarried, t});
    }
    for (const auto& [q, attempts] : who.History) {
      const HistoryLines* hl = nullptr;
      if (where)
        if (auto h = where->history.find(q); h != where->history.end())
          hl = &h->second;
      if (!c.Knowledge.Questions.contains(q))
        out.push_back({hl ? hl->key : 0,
                       "user " + quoted(u) + " has a history for question " +
                           quoted(q) +
                           ", which is not in the deck: it is asked with no "
                           "text; restore the question, or remove this "
                           "history",
                       false, Consequence::historyUnasked, q});
      for (std::size_t i = 0; i < attempts.size(); ++i) {
        if (c.Knowledge.Answers.contains(attempts[i].A)) continue;
        std::uint32_t line =
            hl && i < hl->entries.size() ? hl->entries[i] : (hl ? hl->key : 0);
        out.push_back({line,
                       "a history entry of user " + quoted(u) +
                           " for question " + quoted(q) + " names answer " +
                           quoted(attempts[i].A) +
                           ", which is not in answers: correct its a",
                       false, Consequence::entryWithoutAnswer,
                       std::string(attempts[i].A)});
      }
    }
  }
  if (c.Cadence.empty())
    out.push_back({lines.cadenceKey ? lines.cadenceKey : 1,
                   std::string(lines.cadenceKey ? "the cadence is empty"
                                                : "there is no cadence") +
                       ", so no question ever comes due: list the waits under "
                       "cadence, as in [1d, 3d, 1w]"});
}

}  // namespace

Result<bool> Check(std::FILE* out, const RunEnv& env) {
  Result<std::string> where = env.deckPath();
  if (!where) return fail(where.error());
  const std::string& path = *where;
  StoreLines lines;
  std::vector<ReadNote> notes;
  Result<std::unique_ptr<yamlDB>> db =
      yamlDB::open(path, {.extras = {.lines = &lines, .notes = &notes}});
  if (!db) {
    // A deck a merge left with conflicts cannot be read; where they are is
    // what there is to mend.
    std::string text;
    struct stat st;
    const char* op;
    if (readWhole(path, text, st, op) != 0) return fail(db.error());
    std::vector<ConflictRegion> regions = conflictRegions(text);
    if (regions.empty()) return fail(db.error());
    const std::string shown = printable(path);
    std::string listed;
    for (const ConflictRegion& r : regions) {
      listed += shown + ":" + std::to_string(r.first) + ": ";
      if (r.git)
        listed += "unresolved merge conflict left by git's own line merge" +
                  (r.last ? ", to line " + std::to_string(r.last) : "") + ": " +
                  settleGitConflict(shown);
      else if (r.stray)
        listed +=
            "a merge conflict's marker line outside any conflict: keep the "
            "side it belongs with, and delete the line";
      else if (r.last == 0)
        listed += std::string(
                      "unresolved merge conflict with no >>>>>>> "
                      "line to end it: ") +
                  kSettleConflict;
      else
        listed += "unresolved merge conflict, to line " +
                  std::to_string(r.last) + ": " + kSettleConflict;
      listed += "\n";
    }
    if (Result<> written = writeOut(out, listed); !written)
      return fail(written.error());
    return true;
  }

  std::vector<Finding> found;
  fromNotes(notes, found);
  fromRecords((*db)->contents(), lines, found);
  if ((*db)->hardLinks() > 1)
    found.push_back({1,
                     partedLinks((*db)->hardLinks()) +
                         " (W set): make the other names symbolic links",
                     true});
  fold(notes, found);
  // In order (what explains others first, then by line, each kind as
  // found), through a list of positions rather than moving the findings,
  // and written a piece at a time: a large deck can have a finding for
  // nearly every question.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i)
    order.emplace_back(std::uint64_t{!found[i].cause} << 32 | found[i].line,
                       static_cast<std::uint32_t>(i));
  std::sort(order.begin(), order.end());
  const std::string shown = printable(path);
  std::string text;
  for (const auto& [key, i] : order) {
    const Finding& f = found[i];
    text += shown + ":" + std::to_string(f.line) + ": " + textOf(f) + "\n";
    if (text.size() >= (std::size_t{1} << 20)) {
      if (Result<> written = writeOut(out, text); !written)
        return fail(written.error());
      text.clear();
    }
  }
  if (Result<> written = writeOut(out, text); !written)
    return fail(written.error());
  return !found.empty();
}

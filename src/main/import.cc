// recall --import FILE: the rows of a CSV or TSV file become questions. The
// file is read and every row judged before the deck is touched, so that a
// file with rows that cannot be taken changes nothing (unless --skip-bad);
// then the questions are added one by one, those whose text the deck holds
// already skipped, and the deck is written back once.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "main/cards.h"
#include "main/cards_detail.h"
#include "main/csv.h"
#include "printable.h"
#include "utf8.h"
#include "yamldb/file.h"
#include "yamldb/new_question.h"

using namespace cardsDetail;

namespace {

// The longest field taken: longer ones are most likely a quote left open.
constexpr std::size_t kFieldMost = 1 << 16;

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Utf8Char d = decodeUtf8(s, i);
    if (d.len == 0) return false;
    i += d.len;
  }
  return true;
}

enum class Column { question, clue, answer, tags, none };

// What a header's name says a column holds; none for a name no column has.
Column columnNamed(std::string_view name) {
  std::string n(trimSpace(name));
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (n == "question") return Column::question;
  if (n == "clue" || n == "clues") return Column::clue;
  if (n == "answer") return Column::answer;
  if (n == "tags" || n == "tag") return Column::tags;
  return Column::none;
}

// What each column of the file holds, and whether the first row named them.
struct Columns {
  std::vector<Column> named;  // from the header; empty without one
  bool header = false;
  bool tagsLast = false;  // without a header: the last column holds tags

  // What column k of a row of n fields holds.
  Column at(std::size_t k, std::size_t n) const {
    if (header) return k < named.size() ? named[k] : Column::none;
    if (k == 0) return Column::question;
    if (tagsLast && k + 1 == n) return Column::tags;
    return Column::clue;
  }

  // For --dry-run: which column became what.
  std::string words() const {
    if (!header)
      return std::string(
                 "no header: column 1 is the question, the others "
                 "clues") +
             (tagsLast ? ", and the last the tags (--tags-last)" : "");
    std::string out = "header:";
    for (std::size_t k = 0; k < named.size(); ++k) {
      out += (k == 0 ? " column " : ", column ") + std::to_string(k + 1);
      switch (named[k]) {
        case Column::question:
          out += " the question";
          break;
        case Column::clue:
          out += " a clue";
          break;
        case Column::answer:
          out += " the answer (kept as the last clue)";
          break;
        case Column::tags:
          out += " the tags";
          break;
        case Column::none:
          out += " ignored";
          break;
      }
    }
    return out;
  }
};

// Reads the header from the first row when it names the columns. A first
// row that names the question and others no column has is refused.
Result<Columns> columnsOf(const std::vector<CsvRow>& rows, bool tagsLast,
                          const std::string& shown) {
  Columns cols;
  cols.tagsLast = tagsLast;
  if (rows.empty()) return cols;
  std::vector<Column> named;
  std::size_t unknown = 0, questions = 0;
  std::string firstUnknown;
  for (const std::string& f : rows.front().fields) {
    named.push_back(columnNamed(f));
    if (named.back() == Column::question) ++questions;
    if (named.back() == Column::none && !f.empty() && unknown++ == 0)
      firstUnknown = f;
  }
  if (questions == 0) return cols;
  const std::string at = shown + ":" + std::to_string(rows.front().line) + ": ";
  if (unknown > 0)
    return fail(at + "the header names a column " + quoted(firstUnknown) +
                ", which no card has: the columns are question, clue, "
                "answer and tags");
  if (questions > 1)
    return fail(at + "the header names the question column twice");
  cols.named = std::move(named);
  cols.header = true;
  return cols;
}

// A row that can be taken, as the question it gives.
struct Card {
  std::uint32_t line = 0;
  ::Question question;
};

// The card of row, or why it cannot be taken.
Result<Card> cardOf(const CsvRow& row, const Columns& cols,
                    const CardOptions& o) {
  if (!row.problem.empty()) return fail(row.problem);
  std::string text;
  std::vector<std::string> clues, answers, tags;
  const std::size_t n = row.fields.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& f = row.fields[k];
    if (f.size() > kFieldMost)
      return fail("field " + std::to_string(k + 1) + " is " +
                  std::to_string(f.size()) + " bytes long, more than " +
                  std::to_string(kFieldMost) + " (a quote left open?)");
    if (o.strict && !isValidUtf8(f))
      return fail("field " + std::to_string(k + 1) +
                  " is not valid UTF-8 text (--strict)");
    switch (cols.at(k, n)) {
      case Column::question:
        text = f;
        break;
      case Column::clue:
        clues.push_back(f);
        break;
      case Column::answer:
        answers.push_back(f);
        break;
      case Column::tags:
        for (std::string& t : splitTags(f)) tags.push_back(std::move(t));
        break;
      case Column::none:
        if (!f.empty())
          return fail("field " + std::to_string(k + 1) +
                      " is past the columns the header names");
        break;
    }
  }
  clues.insert(clues.end(), answers.begin(), answers.end());
  Result<::Question> q = questionOf(text, clues, tags, o.tags, false);
  if (!q) return fail("the row has no question text");
  return Card{row.line, std::move(*q)};
}

// "N question(s)".
std::string questions(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " question" : " questions");
}

// The tags of what was added that no user of c is assigned, in the order
// first met.
std::vector<IDT> unassignedTags(const Contents& c,
                                const std::vector<::Question>& added) {
  std::set<IDT> assigned;
  for (const auto& [id, u] : c.Users)
    assigned.insert(u.Tags.Assignments.begin(), u.Tags.Assignments.end());
  std::vector<IDT> out;
  for (const ::Question& q : added)
    for (const IDT& t : q.Tags)
      if (!assigned.contains(t) &&
          std::find(out.begin(), out.end(), t) == out.end())
        out.push_back(t);
  return out;
}

}  // namespace

int Import(const CardOptions& o, std::FILE* out, std::FILE* err,
           const RunEnv& env) {
  const std::string& file = *o.operand;
  const std::string shown = printable(file);
  if (env.db && isDeckOrBackup(file, *env.db))
    return failed(err, Error{shown + " is the deck or its backup, not a "
                                     "file of cards: import a CSV or TSV "
                                     "file"});
  std::string text;
  struct stat st;
  if (Result<> read = readRegular(file, file, text, st); !read)
    return failed(err, read.error());
  // A spreadsheet's "Unicode text" is UTF-16: read as bytes, every text
  // would come in as mojibake with a NUL in each character.
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return failed(err,
                  Error{shown + " is UTF-16 text (its first two bytes say so), "
                                "which recall does not read: save it as UTF-8 "
                                "and import that; nothing was added"});
  const std::vector<CsvRow> rows = readCsv(text, separatorFor(file, text));
  Result<Columns> cols = columnsOf(rows, o.tagsLast, shown);
  if (!cols) return failed(err, cols.error());

  std::vector<Card> cards;
  std::string refusals;
  std::size_t refused = 0;
  for (std::size_t r = cols->header ? 1 : 0; r < rows.size(); ++r) {
    Result<Card> card = cardOf(rows[r], *cols, o);
    if (card) {
      cards.push_back(std::move(*card));
      continue;
    }
    ++refused;
    refusals += shown + ":" + std::to_string(rows[r].line) + ": " +
                card.error().text + "\n";
  }
  if (!refusals.empty()) say(err, refusals);
  if (refused > 0 && !o.skipBad && !o.dryRun) {
    say(out, "Nothing was added: " + std::to_string(refused) +
                 (refused == 1 ? " row" : " rows") + " of " + shown +
                 " cannot be taken. Mend them, or add the others with "
                 "--skip-bad.\n");
    return 1;
  }

  // A dry run looks at the deck as it is (a missing one is empty), and
  // writes nothing.
  std::unique_ptr<yamlDB> looked;
  AddingDeck deck;
  if (o.dryRun) {
    say(out, shown + ": " + cols->words() + "\n");
    Result<std::string> path = env.deckPath();
    if (!path) return failed(err, path.error());
    deck.path = *path;
    struct stat ds;
    if (::lstat(path->c_str(), &ds) != 0 && errno == ENOENT) {
      deck.db = yamlDB::holding(Contents{}, *path);
    } else {
      Result<std::unique_ptr<yamlDB>> db = yamlDB::open(*path);
      if (!db) return failed(err, db.error());
      deck.db = std::move(*db);
    }
  } else {
    Result<AddingDeck> opened = openForAdding(env, !cards.empty(), out);
    if (!opened) return failed(err, opened.error());
    deck = std::move(*opened);
  }
  yamlDB& db = *deck.db;
  const std::string deckShown = printable(deck.path);

  // Texts already in the deck, and those of the rows taken before.
  std::unordered_set<std::string> there;
  for (const auto& [id, q] : db.contents().Knowledge.Questions)
    there.emplace(trimSpace(q.Q));
  std::size_t skipped = 0;
  std::string planned;
  std::vector<::Question> taken;
  for (Card& c : cards) {
    if (!o.again && !there.emplace(trimSpace(c.question.Q)).second) {
      ++skipped;
      if (o.dryRun)
        planned += shown + ":" + std::to_string(c.line) +
                   ": already in the deck, skipped: " + quoted(c.question.Q) +
                   "\n";
      continue;
    }
    taken.push_back(c.question);
    if (o.dryRun) {
      // Made as addQuestion would, so that the plan shows the identifiers.
      IDQ id = db.addQuestion(c.question, o.again);
      planned += shown + ":" + std::to_string(c.line) + ": would add " + id +
                 ": " + quoted(c.question.Q) + "\n";
    }
  }
  if (o.dryRun) {
    say(out, planned + "Would add " + questions(taken.size()) + " to " +
                 deckShown + ", skip " + std::to_string(skipped) +
                 " already there, refuse " + std::to_string(refused) +
                 "; nothing was written (--dry-run).\n");
    return refused > 0 && !o.skipBad ? 1 : 0;
  }
  if (!taken.empty()) {
    if (Result<> may = mayRewrite(deck, o.rewrite, out); !may)
      return failed(err, may.error());
    for (const ::Question& q : taken) db.addQuestion(q, o.again);
    if (Result<> closed = db.Close(); !closed)
      return failed(err, forAdding(closed.error()));
  }
  // Those a deck saved meanwhile held already are skipped too.
  std::vector<::Question> added;
  std::vector<IDQ> ids;
  for (const yamlDB::NewQuestion& n : db.questionsAdded()) {
    if (n.id.empty()) {
      ++skipped;
      continue;
    }
    added.push_back(n.question);
    ids.push_back(n.id);
  }
  std::string report = "Added " + questions(added.size()) + " to " + deckShown;
  // The identifiers, the first few of many.
  constexpr std::size_t kNamed = 5;
  for (std::size_t k = 0; k < ids.size() && k < kNamed; ++k)
    report += (k == 0                                        ? " ("
               : k + 1 == ids.size() && ids.size() <= kNamed ? " and "
                                                             : ", ") +
              ids[k];
  if (ids.size() > kNamed)
    report += " and " + std::to_string(ids.size() - kNamed) + " more";
  if (!ids.empty()) report += ")";
  report += ", skipped " + std::to_string(skipped) +
            " already there, refused " + std::to_string(refused) + ".\n";
  std::size_t untagged = 0;
  if (std::string none = noCadenceNote(db, deck.path);
      !added.empty() && !none.empty())
    report += none + "\n";
  for (const ::Question& q : added) untagged += q.Tags.empty() ? 1 : 0;
  if (untagged > 0)
    report += questions(untagged) +
              (untagged == 1 ? " has no tag, so no one is asked it until it has"
                             : " have no tag, so no one is asked them until "
                               "they have") +
              " a tag a user is assigned.\n";
  if (std::vector<IDT> none = unassignedTags(db.contents(), added);
      !none.empty()) {
    report += "No user is assigned ";
    for (std::size_t k = 0; k < none.size(); ++k)
      report += (k == 0                 ? ""
                 : k + 1 == none.size() ? " or "
                                        : ", ") +
                quoted(none[k]);
    report += ", so no one is asked the questions that carry only " +
              std::string(none.size() == 1 ? "it" : "those") +
              ": assign tags under users: NAME: tags: assignments: in " +
              deckShown + ".\n";
  }
  say(out, report);
  return 0;
}

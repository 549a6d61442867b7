// Merging three (or two) versions of a deck record by record, and the
// written deck with marked regions for the conflicts.

#include "yamldb/merge.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "printable.h"
#include "yamldb/deck_file.h"
#include "yamldb/fastread.h"
#include "yamldb/file.h"
#include "yamldb/keyorder.h"
#include "yamldb/read.h"
#include "yamldb/records.h"
#include "yamldb/write.h"
#include "yamldb/writeback.h"
#include "yamldb/yamldb.h"

// Every identifier of a mapping is looked at on the two sides and in the
// base. A record found on both sides is walked field by field in the order
// of its layout table (records.h), so that a field added to a record needs
// no word here, and each value goes through pick(): equal sides agree, a
// side equal to the base did not change it, and anything else is a
// conflict. The merged records take our version of each conflict; each
// conflict also knows how to put their version in its place.
//
// The document on conflicts is the rendering of the merged records with
// each conflicting field's lines (or a question's whole entry) replaced by
// a marked region holding our lines and their lines. Both are found in the
// written form, whose layout is fixed: each conflicting record is rendered
// alone, once with our version and once with theirs, and split into its
// fields by their column; our rendering is found again in the whole
// document, where it stands byte for byte.

namespace {

std::string shown(const std::string& s) { return quoted(s); }
std::string shown(TextRef s) { return quoted(s); }

std::string shown(const std::vector<std::string>& list) {
  std::string out = "[";
  for (const std::string& s : list) {
    if (out.size() > 1) out += ", ";
    out += quoted(s);
  }
  return out + "]";
}

std::string shown(const std::vector<duration>& steps) {
  std::string out = "[";
  for (duration d : steps) {
    if (out.size() > 1) out += ", ";
    out += formatDuration(d);
  }
  return out + "]";
}

std::string shown(std::int64_t n) { return std::to_string(n); }
std::string shown(bool b) { return b ? "true" : "false"; }

template <class M, class V = typename M::mapped_type>
const V* find(const M& m, std::string_view id) {
  auto it = m.find(id);
  return it == m.end() ? nullptr : &it->second;
}

template <class M, class V = typename M::mapped_type>
const V* find(const M* m, std::string_view id) {
  return m ? find(*m, id) : nullptr;
}

// The identifiers of both mappings, in byte order.
template <class M>
std::vector<typename M::key_type> unionOf(const M& a, const M& b) {
  std::vector<typename M::key_type> ids;
  ids.reserve(a.size() + b.size());
  for (const auto& [id, v] : a) ids.push_back(id);
  for (const auto& [id, v] : b)
    if (!a.contains(id)) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The index of the entry for answer id in list, or -1.
long entryFor(const std::vector<HistoryEntry>& list, std::string_view id) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].A == id) return static_cast<long>(i);
  return -1;
}

// The four mappings and lists of the document, in its order.
enum class Part { questions, answers, users, cadence };

// One conflict: where its versions stand, what each says, and how to put
// their version into the merged records (which hold ours).
struct Conflict {
  Part in = Part::questions;
  // The question, answer or user whose record holds it; empty for the
  // cadence.
  std::string id;
  // The field of the record, as the indices in the layout tables of the
  // fields that lead to it: {1} a question's clues, {0, 0} a user's tags'
  // assignments, {1, 2} the pass of an entry of a user's history (then q
  // and a say which entry). Empty for the cadence, or for a whole question
  // on one side only.
  std::vector<std::size_t> path;
  std::string q, a;
  std::string ours, theirs;  // what each side's line says; empty: no line
  std::function<void(Contents&)> toTheirs;

  bool wholeQuestion() const { return in == Part::questions && path.empty(); }
};

// The number of fields of the records of part p; 0 for the cadence.
std::size_t fieldCount(Part p) {
  switch (p) {
    case Part::questions:
      return fieldCountOf<Question>;
    case Part::answers:
      return fieldCountOf<AnswerRecord>;
    case Part::users:
      return fieldCountOf<user>;
    case Part::cadence:
      break;
  }
  return 0;
}

// The field of a user's record that holds their history.
constexpr std::size_t kHistoryField = fieldIndexOf<&user::History>;

class Merger {
 public:
  Merger(const MergeSide* base, const MergeSide& ours, const MergeSide& theirs)
      : base_(base), ours_(ours), theirs_(theirs) {}

  Contents run() {
    Contents out;
    // The merged records keep texts of the sides.
    out.holdTextsOf(ours_.c);
    out.holdTextsOf(theirs_.c);
    if (base_) out.holdTextsOf(base_->c);
    questions(out.Knowledge.Questions);
    answers(out.Knowledge.Answers);
    users(out.Users);
    out.Cadence = cadence();
    return out;
  }

  std::vector<Conflict>& conflicts() { return found_; }

  // The parts and records of the merge one at a time, their conflicts going
  // to conflicts() as they are found.
  //
  // Every question, into out.
  void questions(IdMap<Question>& out) {
    const auto* b = base_ ? &base_->c.Knowledge.Questions : nullptr;
    const auto& o = ours_.c.Knowledge.Questions;
    const auto& t = theirs_.c.Knowledge.Questions;
    for (const std::string& id : unionOf(o, t)) {
      const Question *bq = find(b, id), *oq = find(o, id), *tq = find(t, id);
      if (oq && tq && *oq == *tq) {
        out[id] = *oq;  // nearly every question
        continue;
      }
      const std::string what = "question " + quoted(id);
      if (oq && tq) {
        pickFields(bq, *oq, *tq, out[id], what, conflictOf(Part::questions, id),
                   [id](Contents& c) -> Question& {
                     return c.Knowledge.Questions[id];
                   });
        continue;
      }
      // On one side only: added there, or removed on the other.
      const Question* kept = oq ? oq : tq;
      if (bq == nullptr) {
        out[id] = *kept;
      } else if (!(*bq == *kept)) {
        Conflict c = conflictOf(Part::questions, id);
        if (oq) {
          out[id] = *oq;
          c.ours = what +
                   " changed on our side since the base, but removed on "
                   "their side";
          c.toTheirs = [id](Contents& m) { m.Knowledge.Questions.erase(id); };
        } else {
          c.theirs = what +
                     " changed on their side since the base, but removed on "
                     "our side";
          c.toTheirs = [id, q = *tq](Contents& m) {
            m.Knowledge.Questions[id] = q;
          };
        }
        found_.push_back(std::move(c));
      }
    }
  }

  // The answer id found on both sides and different there; b is the base's,
  // or nullptr.
  AnswerRecord answer(TextRef id, const AnswerRecord* b, const AnswerRecord& o,
                      const AnswerRecord& t) {
    const std::string name = id.str();
    const std::string what = "answer " + quoted(id);
    auto record = [name](Contents& c) -> AnswerRecord& {
      return c.Knowledge.Answers.find(name)->second;
    };
    AnswerRecord out;
    pickFields(b, o, t, out, what, conflictOf(Part::answers, name), record);
    return out;
  }

  // The user id found on both sides; b is the base's, or nullptr.
  user userOf(const std::string& id, const user* b, const user& o,
              const user& t) {
    user out;
    pickFields(b, o, t, out, "user " + quoted(id), conflictOf(Part::users, id),
               [id](Contents& c) -> user& { return c.Users[id]; });
    return out;
  }

  std::vector<duration> cadence() {
    const std::vector<duration>* b = base_ ? &base_->c.Cadence : nullptr;
    Conflict c;
    c.in = Part::cadence;
    return pick(b, ours_.c.Cadence, theirs_.c.Cadence, "cadence", std::move(c),
                [](Contents& m, const auto& v) { m.Cadence = v; });
  }

 private:
  // The value of a field found on both sides; b is the base's, nullptr when
  // the base lacks it (or there is no base). On a conflict, c says where it
  // is and set puts a value in its place.
  template <class T, class Set>
  T pick(const T* b, const T& o, const T& t, const std::string& what,
         Conflict c, Set set) {
    if (o == t) return o;
    if (b && *b == o) return t;
    if (b && *b == t) return o;
    const char* why = base_ == nullptr
                          ? "different on the two sides, and no base tells "
                            "which changed"
                      : b ? "changed on both sides since the base"
                          : "added on both sides, differently";
    c.ours = what + " is " + shown(o) + " on our side, " + why;
    c.theirs = what + " is " + shown(t) + " on their side, " + why;
    c.toTheirs = [set, t](Contents& m) { set(m, t); };
    found_.push_back(std::move(c));
    return o;
  }

  static Conflict conflictOf(Part in, const std::string& id) {
    Conflict c;
    c.in = in;
    c.id = id;
    return c;
  }

  // Picks each field of record R from the two sides into out, in the order
  // of its layout; b is the base's record, or nullptr. c is a conflict in
  // the record, its path leading to it; at finds the record in contents. A
  // field is named in messages as what and its key; a record within the
  // record is walked field by field, and its own key is not named.
  template <class R, class At>
  void pickFields(const R* b, const R& o, const R& t, R& out,
                  const std::string& what, const Conflict& c, At at) {
    // The same on both sides: nothing to pick, and nothing to name.
    if (o == t) {
      out = o;
      return;
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (pickField<I>(b, o, t, out, what, c, at), ...);
    }
    (std::make_index_sequence<fieldCountOf<R>>{});
  }

  template <std::size_t I, class R, class At>
  void pickField(const R* b, const R& o, const R& t, R& out,
                 const std::string& what, const Conflict& c, At at) {
    static constexpr auto field = std::get<I>(LayoutOf<R>::fields);
    using T = std::remove_cvref_t<decltype(o.*field.member)>;
    const T* bv = b ? &(b->*field.member) : nullptr;
    Conflict here = c;
    here.path.push_back(I);
    auto place = [at](Contents& m) -> T& { return at(m).*field.member; };
    if constexpr (DocumentRecord<T>)
      pickFields(bv, o.*field.member, t.*field.member, out.*field.member, what,
                 here, place);
    else if constexpr (std::is_same_v<T, IdMap<std::vector<HistoryEntry>>>)
      out.*field.member =
          histories(bv, o.*field.member, t.*field.member, here, place);
    else
      out.*field.member =
          pick(bv, o.*field.member, t.*field.member,
               what + ": " + std::string(field.key), std::move(here),
               [place](Contents& m, const T& v) { place(m) = v; });
  }

  void answers(FlatMap<AnswerRecord>& out) {
    const auto* b = base_ ? &base_->c.Knowledge.Answers : nullptr;
    const auto& o = ours_.c.Knowledge.Answers;
    const auto& t = theirs_.c.Knowledge.Answers;
    for (TextRef id : unionOf(o, t)) {
      const AnswerRecord *oa = find(o, id), *ta = find(t, id);
      // On one side only, or the same on both: nothing to pick, which is
      // nearly every answer.
      if (!(oa && ta) || *oa == *ta) {
        out.emplace(id, oa ? *oa : *ta);
        continue;
      }
      out.emplace(id, answer(id, find(b, id), *oa, *ta));
    }
  }

  void users(IdMap<user>& out) {
    const auto* b = base_ ? &base_->c.Users : nullptr;
    const auto& o = ours_.c.Users;
    const auto& t = theirs_.c.Users;
    for (const std::string& id : unionOf(o, t)) {
      const user *bu = find(b, id), *ou = find(o, id), *tu = find(t, id);
      if (!(ou && tu)) {
        out[id] = ou ? *ou : *tu;
        continue;
      }
      out[id] = userOf(id, bu, *ou, *tu);
    }
  }

  // A user's history lists from both sides, each question's list merged by
  // history(); c is a conflict in them, at finds them in contents.
  template <class At>
  IdMap<std::vector<HistoryEntry>> histories(
      const IdMap<std::vector<HistoryEntry>>* b,
      const IdMap<std::vector<HistoryEntry>>& o,
      const IdMap<std::vector<HistoryEntry>>& t, const Conflict& c, At at) {
    IdMap<std::vector<HistoryEntry>> out;
    for (const std::string& q : unionOf(o, t))
      out[q] = history(q, find(b, q), find(o, q), find(t, q), c, at);
    return out;
  }

  // The entries of one list of a user's history from both sides (ol, tl;
  // bl the base's; each nullptr when that side has none), each answer once.
  template <class At>
  std::vector<HistoryEntry> history(const std::string& q,
                                    const std::vector<HistoryEntry>* bl,
                                    const std::vector<HistoryEntry>* ol,
                                    const std::vector<HistoryEntry>* tl,
                                    const Conflict& inHistory, At lists) {
    static const std::vector<HistoryEntry> none;
    std::vector<HistoryEntry> out = ol ? *ol : none;
    if (!tl) return out;
    std::vector<HistoryEntry> added;
    for (const HistoryEntry& e : *tl) {
      long at = ol ? entryFor(*ol, e.A) : -1;
      if (at < 0) {
        added.push_back(e);
        continue;
      }
      const std::size_t k = static_cast<std::size_t>(at);
      const HistoryEntry& mine = (*ol)[k];
      if (mine == e) continue;
      long inBase = bl ? entryFor(*bl, e.A) : -1;
      const HistoryEntry* be =
          inBase < 0 ? nullptr : &(*bl)[static_cast<std::size_t>(inBase)];
      const std::string what = "user " + quoted(inHistory.id) +
                               ": history of " + quoted(q) +
                               ": entry for answer " + quoted(e.A);
      Conflict c = inHistory;
      c.q = q;
      c.a = e.A.str();
      // The entry is found by its answer: entries added below move it.
      auto entry = [lists, q, a = c.a](Contents& m) -> HistoryEntry& {
        std::vector<HistoryEntry>& list = lists(m)[q];
        return list[static_cast<std::size_t>(entryFor(list, a))];
      };
      pickFields(be, mine, e, out[k], what, c, entry);
    }
    for (const HistoryEntry& e : added) insertInTimeOrder(out, e);
    return out;
  }

  const MergeSide* base_;
  const MergeSide& ours_;
  const MergeSide& theirs_;
  std::vector<Conflict> found_;
};

// --- The document with marked regions ---

// The lines of each part's entries when rendered alone: what comes before
// and after them in the document of that one record.
struct Frame {
  std::string_view head, tail;
};
Frame frameOf(Part p) {
  switch (p) {
    case Part::questions:
      return {"knowledge:\n  questions:\n",
              "  answers: {}\nusers: {}\ncadence: []\n"};
    case Part::answers:
      return {"knowledge:\n  questions: {}\n  answers:\n",
              "users: {}\ncadence: []\n"};
    case Part::users:
      return {"knowledge:\n  questions: {}\n  answers: {}\nusers:\n",
              "cadence: []\n"};
    case Part::cadence:
      return {"knowledge:\n  questions: {}\n  answers: {}\nusers: {}\n", ""};
  }
  return {};
}

// The column of the identifiers of part's entries.
std::size_t keyColumn(Part p) { return p == Part::users ? 2 : 4; }

// The lines of the record id of part in m as the document has them; empty
// when m has no such record.
std::string alone(const Contents& m, Part p, const std::string& id) {
  Contents one;
  one.texts = m.texts;
  switch (p) {
    case Part::questions:
      if (const Question* q = find(m.Knowledge.Questions, id))
        one.Knowledge.Questions.emplace(id, *q);
      else
        return {};
      break;
    case Part::answers: {
      auto it = m.Knowledge.Answers.find(id);
      if (it == m.Knowledge.Answers.end()) return {};
      one.Knowledge.Answers.try_emplace(it->first, it->second);
      break;
    }
    case Part::users:
      if (const user* u = find(m.Users, id))
        one.Users.emplace(id, *u);
      else
        return {};
      break;
    case Part::cadence:
      one.Cadence = m.Cadence;
      break;
  }
  std::string doc = render(one);
  const Frame f = frameOf(p);
  return doc.substr(f.head.size(), doc.size() - f.head.size() - f.tail.size());
}

// A stretch of bytes [from, to).
struct Span {
  std::size_t from = 0, to = 0;
};

// Where the parts' entries stand in a document in the written form.
struct Sections {
  std::size_t questions, answers, users, cadence, end;  // first bytes
  explicit Sections(const std::string& doc) {
    // Only the top-level keys and the cadence's items stand at column 0,
    // and below knowledge only its two keys at column 2.
    questions = doc.find('\n') + 1;
    answers = doc.find("\n  answers:") + 1;
    users = doc.find("\nusers:") + 1;
    cadence = doc.find("\ncadence:", users - 1) + 1;
    end = doc.size();
  }
  std::pair<std::size_t, std::size_t> entriesOf(const std::string& doc,
                                                Part p) const {
    auto past = [&](std::size_t keyLine) {
      return doc.find('\n', keyLine) + 1;
    };
    switch (p) {
      case Part::questions:
        return {past(questions), answers};
      case Part::answers:
        return {past(answers), users};
      case Part::users:
        return {past(users), cadence};
      case Part::cadence:
        return {cadence, end};
    }
    return {};
  }
  // The lines of part p, from its key's line to the next part's.
  Span of(Part p) const {
    switch (p) {
      case Part::questions:
        return {questions, answers};
      case Part::answers:
        return {answers, users};
      case Part::users:
        return {users, cadence};
      case Part::cadence:
        return {cadence, end};
    }
    return {};
  }
};

// The lines of part p of m's document.
std::string partOf(const Contents& m, Part p) {
  Contents only;
  only.texts = m.texts;
  switch (p) {
    case Part::questions:
      only.Knowledge.Questions = m.Knowledge.Questions;
      break;
    case Part::answers:
      only.Knowledge.Answers = m.Knowledge.Answers;
      break;
    case Part::users:
      only.Users = m.Users;
      break;
    case Part::cadence:
      only.Cadence = m.Cadence;
      break;
  }
  std::string doc = render(only);
  const Span at = Sections(doc).of(p);
  return doc.substr(at.from, at.to - at.from);
}

std::size_t indentOf(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Where the entry rec (a record's lines, its key at column col) stands in
// doc between from and to: at the start of a line, and followed by the next
// entry or the end. npos when it does not.
std::size_t locate(const std::string& doc, std::string_view rec,
                   std::size_t from, std::size_t to, std::size_t col) {
  for (std::size_t at = from;
       (at = doc.find(rec, at)) != std::string::npos && at + rec.size() <= to;
       ++at) {
    if (at > 0 && doc[at - 1] != '\n') continue;
    const std::size_t after = at + rec.size();
    if (after == to) return at;
    std::string_view next(doc.data() + after, to - after);
    const std::size_t ind = indentOf(next);
    if (ind <= col && ind < next.size() && next[ind] != '\n') return at;
  }
  return std::string::npos;
}

// The fields of one record's lines whose keys stand at column col: each
// from its key's line to the next one's. A field's further lines stand
// further right, its list items at col after "- ", and a blank line belongs
// to a literal block. After an explicit "? key", the first field follows
// ": " two columns to the left.
std::vector<Span> fieldsOf(std::string_view rec, std::size_t col) {
  std::vector<Span> out;
  // An explicit key's own lines stand at col too, up to its ": ".
  bool inKey =
      col >= 2 && rec.substr(std::min(rec.size(), col - 2)).starts_with("? ");
  for (std::size_t at = 0; at < rec.size();) {
    std::size_t nl = rec.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? rec.size() : nl + 1;
    std::string_view line = rec.substr(at, end - at);
    const std::size_t ind = indentOf(line);
    std::string_view rest = line.substr(ind);
    const bool first = col >= 2 && ind == col - 2 && rest.starts_with(": ");
    if (first) inKey = false;
    const bool key =
        first || (!inKey && ind == col && !rest.starts_with('\n') &&
                  !rest.starts_with("- "));
    if (key) {
      if (!out.empty()) out.back().to = at;
      out.push_back({at, rec.size()});
    }
    at = end;
  }
  return out;
}

// The span in s of the field that path leads to, the record's own fields
// (their keys at column col) being top: each further index picks a field of
// the record within, two columns further right; the field within the record
// whole where the record has no such field.
Span fieldSpan(std::string_view s, const std::vector<Span>& top,
               const std::vector<std::size_t>& path, std::size_t col) {
  Span at = top[path.front()];
  for (std::size_t k = 1; k < path.size(); ++k) {
    std::vector<Span> f =
        fieldsOf(s.substr(at.from, at.to - at.from), col + 2 * k);
    const Span in = path[k] < f.size() ? f[path[k]] : Span{0, at.to - at.from};
    at = {at.from + in.from, at.from + in.to};
  }
  return at;
}

// Each line of text, as a span.
std::vector<Span> linesOf(std::string_view text) {
  std::vector<Span> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back({at, end});
    at = end;
  }
  return out;
}

std::uint32_t linesIn(std::string_view s) {
  return static_cast<std::uint32_t>(std::count(s.begin(), s.end(), '\n'));
}

// A line of a message, at the line of a marked region's side: 0 ours, 1
// theirs, so many lines into it.
struct Mark {
  int side;
  std::uint32_t lineIn;
  std::string text;
};

// A marked region: the bytes [at, at + len) of the document, our version,
// replaced by both versions between marker lines.
struct Region {
  std::size_t at, len;
  std::string theirs;
  std::vector<Mark> marks;
};

// The line in text where the entry rec begins, counted from 0, or 0 when
// it is not there.
std::uint32_t lineOfEntry(std::string_view text, std::string_view rec) {
  if (rec.empty()) return 0;
  std::size_t at =
      text.starts_with(rec) ? 0 : text.find("\n" + std::string(rec));
  if (at == std::string_view::npos) return 0;
  return linesIn(text.substr(0, at == 0 ? 0 : at + 1));
}

// A document with its conflicts marked, and the line of each message in
// it, counted from 1, with its text (without the name in front).
struct Marked {
  std::string document;
  std::vector<std::pair<std::uint32_t, std::string>> lines;
};

// The messages of lines, sorted by line (stably), with name in front.
std::vector<std::string> messages(
    std::vector<std::pair<std::uint32_t, std::string>>& lines,
    const std::string& name) {
  std::stable_sort(
      lines.begin(), lines.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (auto& [n, text] : lines)
    out.push_back(name + ":" + std::to_string(n) + ": " + text);
  return out;
}

class Marker {
 public:
  Marker(Contents& merged, std::vector<Conflict>& conflicts)
      : m_(merged), conflicts_(conflicts) {}

  // The document of the merged records with every conflict marked, and the
  // lines of the messages.
  Marked run() {
    const std::string doc = render(m_);
    const Sections at(doc);

    // Our side's records of the conflicts, rendered before their versions
    // go in. A record is marked once, however many conflicts it holds.
    std::set<std::pair<Part, std::string>> records;
    for (const Conflict& c : conflicts_) records.insert({c.in, c.id});
    bool wholeQuestions = false;
    for (const Conflict& c : conflicts_) wholeQuestions |= c.wholeQuestion();
    std::vector<std::string> ourIDs;
    for (const auto& [id, q] : m_.Knowledge.Questions) ourIDs.push_back(id);
    struct Record {
      Part in;
      std::string id;
      std::string ours, theirs;
      std::size_t at = std::string::npos;  // in doc
    };
    std::vector<Record> list;
    for (const auto& [in, id] : records)
      list.push_back({in, id, alone(m_, in, id), {}, std::string::npos});
    // A question one side removed goes where the key order puts it: before
    // the next question our side has, or at the end of the questions.
    for (Record& r : list) {
      auto [from, to] = at.entriesOf(doc, r.in);
      if (!r.ours.empty()) {
        r.at = locate(doc, r.ours, from, to, keyColumn(r.in));
        continue;
      }
      std::vector<std::string_view> ids(ourIDs.begin(), ourIDs.end());
      ids.push_back(r.id);
      sortKeys(ids);
      auto self = std::find(ids.begin(), ids.end(), r.id);
      r.at = to;
      if (std::next(self) != ids.end()) {
        std::string next =
            alone(m_, Part::questions, std::string(*std::next(self)));
        r.at = locate(doc, next, from, to, keyColumn(r.in));
      }
    }
    // Without any question on one side, the whole list of questions is the
    // region: "questions: {}" is one line on that side. So is a part with a
    // record not found where the key order puts it, which the written form
    // never does; its conflicts are then still marked, only more widely.
    for (Conflict& c : conflicts_) c.toTheirs(m_);
    for (Record& r : list) r.theirs = alone(m_, r.in, r.id);
    std::set<Part> whole;
    if (wholeQuestions && (ourIDs.empty() || m_.Knowledge.Questions.empty()))
      whole.insert(Part::questions);
    for (const Record& r : list)
      if (r.at == std::string::npos) whole.insert(r.in);
    std::vector<std::pair<Part, std::string>> ourParts;
    for (Part p : whole) {
      const Span in = at.of(p);
      ourParts.emplace_back(p, doc.substr(in.from, in.to - in.from));
    }

    std::vector<Region> regions;
    for (const auto& [p, ours] : ourParts) {
      Region r{at.of(p).from, ours.size(), partOf(m_, p), {}};
      for (const Record& rec : list) {
        if (rec.in != p) continue;
        for (const Conflict* c : of(rec.in, rec.id)) {
          if (!c->ours.empty())
            r.marks.push_back({0, lineOfEntry(ours, rec.ours), c->ours});
          if (!c->theirs.empty())
            r.marks.push_back(
                {1, lineOfEntry(r.theirs, rec.theirs), c->theirs});
        }
      }
      regions.push_back(std::move(r));
    }
    for (const Record& r : list)
      if (!whole.contains(r.in))
        recordRegions(r.in, r.id, r.at, r.ours, r.theirs, regions);
    std::stable_sort(
        regions.begin(), regions.end(),
        [](const Region& a, const Region& b) { return a.at < b.at; });
    return assemble(doc, regions);
  }

 private:
  // The conflicts of the record id of part.
  std::vector<const Conflict*> of(Part in, const std::string& id) const {
    std::vector<const Conflict*> out;
    for (const Conflict& c : conflicts_)
      if (c.in == in && c.id == id) out.push_back(&c);
    return out;
  }

  static void add(std::vector<Region>& out, std::size_t at, Span o,
                  std::string_view theirs, Span t,
                  std::vector<const Conflict*> cs) {
    Region r{at + o.from,
             o.to - o.from,
             std::string(theirs.substr(t.from, t.to - t.from)),
             {}};
    for (const Conflict* c : cs) {
      if (!c->ours.empty()) r.marks.push_back({0, 0, c->ours});
      if (!c->theirs.empty()) r.marks.push_back({1, 0, c->theirs});
    }
    out.push_back(std::move(r));
  }

  // The regions of one record that stands at `at` in the document: ours and
  // theirs are its two renderings, alike but in the conflicting fields.
  void recordRegions(Part in, const std::string& id, std::size_t at,
                     const std::string& ours, const std::string& theirs,
                     std::vector<Region>& out) const {
    std::vector<const Conflict*> cs = of(in, id);
    const Span wholeOurs{0, ours.size()}, wholeTheirs{0, theirs.size()};
    if (in == Part::cadence || cs.front()->wholeQuestion()) {
      add(out, at, wholeOurs, theirs, wholeTheirs, cs);
      return;
    }
    // The record's fields, one span each; a user's history then has its
    // entries take one line for each field on both sides.
    const std::size_t col = keyColumn(in) + 2;
    std::vector<Span> fo = fieldsOf(ours, col), ft = fieldsOf(theirs, col);
    if (fo.size() != fieldCount(in) || ft.size() != fieldCount(in)) {
      add(out, at, wholeOurs, theirs, wholeTheirs, cs);
      return;
    }
    std::vector<const Conflict*> entries;
    for (const Conflict* c : cs) {
      if (in == Part::users && c->path.front() == kHistoryField)
        entries.push_back(c);
      else
        add(out, at, fieldSpan(ours, fo, c->path, col), theirs,
            fieldSpan(theirs, ft, c->path, col), {c});
    }
    if (entries.empty()) return;
    // The differing lines come in the document's order: the history's
    // questions in key order, each list's entries in order, ts before pass.
    const user& u = m_.Users.at(id);
    std::vector<std::string_view> qs;
    for (const auto& [q, list] : u.History) qs.push_back(q);
    sortKeys(qs);
    auto rank = [&](const Conflict* c) {
      const auto q = std::find(qs.begin(), qs.end(), c->q) - qs.begin();
      return std::tuple(q, entryFor(u.History.at(c->q), c->a), c->path.back());
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const Conflict* a, const Conflict* b) {
                       return rank(a) < rank(b);
                     });
    const Span fh = fo[kHistoryField], th = ft[kHistoryField];
    std::string_view ho(ours.data() + fh.from, fh.to - fh.from);
    std::string_view ht(theirs.data() + th.from, th.to - th.from);
    std::vector<Span> lo = linesOf(ho), lt = linesOf(ht);
    std::vector<std::size_t> differ;
    if (lo.size() == lt.size())
      for (std::size_t i = 0; i < lo.size(); ++i)
        if (ho.substr(lo[i].from, lo[i].to - lo[i].from) !=
            ht.substr(lt[i].from, lt[i].to - lt[i].from))
          differ.push_back(i);
    if (differ.size() != entries.size()) {
      add(out, at, fh, theirs, th, entries);
      return;
    }
    for (std::size_t k = 0; k < differ.size(); ++k) {
      const Span o = lo[differ[k]], t = lt[differ[k]];
      add(out, at, {fh.from + o.from, fh.from + o.to}, theirs,
          {th.from + t.from, th.from + t.to}, {entries[k]});
    }
  }

  static Marked assemble(const std::string& doc,
                         const std::vector<Region>& regions) {
    Marked out;
    auto& lines = out.lines;
    std::uint32_t line = 1;
    std::size_t done = 0;
    for (const Region& r : regions) {
      std::string_view before(doc.data() + done, r.at - done);
      std::string_view ours(doc.data() + r.at, r.len);
      out.document += before;
      line += linesIn(before);
      const std::uint32_t oursAt = line + 1;
      const std::uint32_t theirsAt = oursAt + linesIn(ours) + 1;
      out.document += "<<<<<<< ours\n";
      out.document += ours;
      out.document += "=======\n";
      out.document += r.theirs;
      out.document += ">>>>>>> theirs\n";
      for (const Mark& m : r.marks)
        lines.emplace_back((m.side == 0 ? oursAt : theirsAt) + m.lineIn,
                           m.text);
      line += 3 + linesIn(ours) + linesIn(r.theirs);
      done = r.at + r.len;
    }
    out.document.append(doc, done);
    return out;
  }

  Contents& m_;
  std::vector<Conflict>& conflicts_;
};

// --- The merge streamed from the sides' texts ---

// The document as pieces, each a slice of a side's text or of fresh, with
// the lines before each marked record counted as it goes in.
class Pieces {
 public:
  explicit Pieces(std::array<std::string_view, 2> texts) : texts_(texts) {}

  // Bytes [from, to) of side's text (0 ours, 1 theirs).
  void old(int side, std::size_t from, std::size_t to) { add(side, from, to); }
  // What write appends to fresh.
  template <class Write>
  void fresh(Write write) {
    const std::size_t from = fresh_->size();
    write(*fresh_);
    add(kFresh, from, fresh_->size());
  }

  // The line, counted from 1, that the next byte goes on.
  std::uint32_t line() {
    for (; counted_ < slices_.size(); ++counted_) {
      const Slice& s = slices_[counted_];
      const std::string_view v = view(s).substr(countedIn_);
      lines_ +=
          static_cast<std::uint32_t>(std::count(v.begin(), v.end(), '\n'));
      countedIn_ = 0;
      if (counted_ + 1 == slices_.size()) {
        // The last slice may grow: count on from its end next time.
        countedIn_ = s.size;
        break;
      }
    }
    return lines_ + 1;
  }

  MergedDeck done() {
    MergedDeck out;
    out.pieces.reserve(slices_.size());
    for (const Slice& s : slices_) out.pieces.push_back(view(s));
    out.fresh = std::move(fresh_);
    return out;
  }

 private:
  static constexpr int kFresh = -1;
  struct Slice {
    int side;
    std::size_t from, size;
  };
  // Bytes [from, to) of source side: the slice before grows when they
  // follow its bytes.
  void add(int side, std::size_t from, std::size_t to) {
    if (from >= to) return;
    if (!slices_.empty() && slices_.back().side == side &&
        slices_.back().from + slices_.back().size == from) {
      slices_.back().size += to - from;
    } else {
      slices_.push_back({side, from, to - from});
    }
  }
  std::string_view view(const Slice& s) const {
    return (s.side == kFresh ? std::string_view(*fresh_) : texts_[s.side])
        .substr(s.from, s.size);
  }

  std::array<std::string_view, 2> texts_;
  std::shared_ptr<std::string> fresh_ = std::make_shared<std::string>();
  std::vector<Slice> slices_;
  // The lines of slices_ before counted_, and of its first countedIn_
  // bytes.
  std::size_t counted_ = 0, countedIn_ = 0;
  std::uint32_t lines_ = 0;
};

// The bytes each entry of a laid-out side stands on in its text.
struct SideText {
  const MergeSide& side;
  const TextLayout& at;

  std::size_t answersEnd() const {
    return at.usersKey - (keyOf<&Contents::Users>.size() + 1);
  }
  Span answer(std::size_t i) const {
    return {at.answers[i],
            i + 1 < at.answers.size() ? at.answers[i + 1] : answersEnd()};
  }
  Span user(std::size_t j) const {
    return {at.users[j].start,
            j + 1 < at.users.size() ? at.users[j + 1].start : at.cadence};
  }
  Span list(std::size_t j, std::size_t x) const {
    const auto& lists = at.users[j].lists;
    return {lists[x].start,
            x + 1 < lists.size() ? lists[x + 1].start : user(j).to};
  }
  std::string_view bytes(Span s) const {
    return side.text.substr(s.from, s.to - s.from);
  }
  void release(std::size_t from, std::size_t to) const {
    if (side.release) side.release(from, to);
  }
};

// The answers are walked in the key order of all their identifiers, each
// side's found where its walk stands (or, should the two orders differ, as
// on a set of keys with cycles, by its identifier); an answer the same on
// both sides, or on one side only, is a slice of a text. Users are walked
// alike, and a user found on both sides and different is written anew but
// for the history lists one side has as they are merged. A record with a
// conflict is marked on its own, as in the whole document (by Marker, in a
// document holding only that record), and its lines are counted into the
// document where it stands.
class Streamer {
 public:
  Streamer(const MergeSide* base, const MergeSide& ours,
           const MergeSide& theirs)
      : base_(base),
        ours_{ours, *ours.layout},
        theirs_{theirs, *theirs.layout},
        merger_(base, ours, theirs),
        out_({ours.text, theirs.text}) {}

  MergedDeck run(const std::string& name) {
    questions();
    answers();
    users();
    cadence();
    MergedDeck out = out_.done();
    out.conflicts = messages(lines_, name);
    out.written = [o = ours_, t = theirs_](std::string_view done) {
      for (const SideText& s : {o, t}) {
        const char* p = s.side.text.data();
        if (done.data() >= p && done.data() < p + s.side.text.size()) {
          const auto from = static_cast<std::size_t>(done.data() - p);
          s.release(from, from + done.size());
        }
      }
    };
    return out;
  }

 private:
  // The conflicts the merger found since the last call.
  std::vector<Conflict> taken() {
    std::vector<Conflict> cs = std::move(merger_.conflicts());
    merger_.conflicts().clear();
    return cs;
  }

  // The records of one, with the conflicts cs marked: the document of one
  // alone, less its first head bytes and its last tail bytes (the frame of
  // the part, in which nothing is marked).
  void marked(Contents& one, std::vector<Conflict>& cs, std::string_view head,
              std::string_view tail) {
    Marked m = Marker(one, cs).run();
    const std::uint32_t headLines = linesIn(head);
    const std::uint32_t at = out_.line();
    for (auto& [n, text] : m.lines)
      lines_.emplace_back(at + n - 1 - headLines, std::move(text));
    out_.fresh([&](std::string& f) {
      f.append(m.document, head.size(),
               m.document.size() - head.size() - tail.size());
    });
  }

  // The questions, few, merged as records and written whole, from the
  // document's first byte to the line of "answers:".
  void questions() {
    Contents qs;
    merger_.questions(qs.Knowledge.Questions);
    std::vector<Conflict> cs = taken();
    marked(qs, cs, "", frameOf(Part::questions).tail);
    const bool none = ours_.side.c.Knowledge.Answers.empty() &&
                      theirs_.side.c.Knowledge.Answers.empty();
    out_.fresh([&](std::string& f) {
      f += "  ";
      f += keyOf<&knowledge::Answers>;
      f += none ? ": {}\n" : ":\n";
    });
  }

  // Where answer id stands among side's answers: at next when it is there,
  // which then moves on; found by its identifier otherwise. The size of the
  // answers when the side has none.
  static std::size_t positionOf(const FlatMap<AnswerRecord>& m,
                                std::size_t& next, std::string_view id) {
    if (next < m.size() && m.entryAt(next).first == id) return next++;
    const std::size_t p = m.position(id);
    if (p != m.size()) next = p + 1;
    return p;
  }

  // Every identifier of the answers of both sides, each once, as copies in
  // keys (so that the sort of them looks at no page of the texts). The two
  // sides are walked side by side in their order, the texts' pages given
  // back behind; an identifier of theirs met where ours has another is
  // looked for among ours (it is nearly always one ours lacks) and left to
  // ours when there.
  std::vector<std::string_view> unionOfKeys(std::string& keys) {
    const FlatMap<AnswerRecord>& o = ours_.side.c.Knowledge.Answers;
    const FlatMap<AnswerRecord>& t = theirs_.side.c.Knowledge.Answers;
    std::vector<std::pair<std::size_t, std::size_t>> at;  // in keys
    at.reserve(o.size() + t.size() / 16);
    std::size_t bytes = 0;
    for (const auto& e : o) bytes += e.first.size();
    keys.reserve(bytes + bytes / 16);
    auto add = [&](std::string_view k) {
      at.emplace_back(keys.size(), k.size());
      keys += k;
    };
    constexpr std::size_t kBehind = std::size_t{32} << 20;
    std::size_t i = 0, j = 0, oursDone = 0, theirsDone = 0;
    while (i < o.size() || j < t.size()) {
      if (j == t.size()) {
        add(o.entryAt(i++).first);
        continue;
      }
      const std::string_view c = t.entryAt(j).first;
      if (i < o.size()) {
        const std::string_view a = o.entryAt(i).first;
        if (a == c) {
          add(a);
          ++i, ++j;
        } else if (keyLess(c, a)) {
          if (!o.contains(c)) add(c);
          ++j;
        } else {
          add(a);
          ++i;
        }
      } else {
        if (!o.contains(c)) add(c);
        ++j;
      }
      if (i < o.size() && ours_.at.answers[i] > oursDone + kBehind) {
        ours_.release(oursDone, ours_.at.answers[i]);
        oursDone = ours_.at.answers[i];
      }
      if (j < t.size() && theirs_.at.answers[j] > theirsDone + kBehind) {
        theirs_.release(theirsDone, theirs_.at.answers[j]);
        theirsDone = theirs_.at.answers[j];
      }
    }
    ours_.release(oursDone, ours_.side.text.size());
    theirs_.release(theirsDone, theirs_.side.text.size());
    std::vector<std::string_view> ids;
    ids.reserve(at.size());
    for (const auto& [from, n] : at) ids.emplace_back(keys.data() + from, n);
    return ids;
  }

  void answers() {
    const FlatMap<AnswerRecord>& o = ours_.side.c.Knowledge.Answers;
    const FlatMap<AnswerRecord>& t = theirs_.side.c.Knowledge.Answers;
    const FlatMap<AnswerRecord>* b =
        base_ ? &base_->c.Knowledge.Answers : nullptr;
    // Every identifier of both sides once, in the order render gives the
    // merged answers.
    std::string keys;
    std::vector<std::string_view> ids = unionOfKeys(keys);
    sortKeys(ids);
    constexpr std::size_t kBehind = std::size_t{32} << 20;
    std::size_t oursDone = 0, theirsDone = 0;
    std::size_t nextO = 0, nextT = 0;
    for (std::string_view id : ids) {
      const std::size_t po = positionOf(o, nextO, id);
      const std::size_t pt = positionOf(t, nextT, id);
      const bool inO = po != o.size(), inT = pt != t.size();
      if (!inT) {
        Span s = ours_.answer(po);
        out_.old(0, s.from, s.to);
        continue;
      }
      const Span st = theirs_.answer(pt);
      if (!inO) {
        out_.old(1, st.from, st.to);
        continue;
      }
      const Span so = ours_.answer(po);
      if (ours_.bytes(so) == theirs_.bytes(st)) {
        out_.old(0, so.from, so.to);
      } else {
        const auto& [key, oa] = o.entryAt(po);
        const AnswerRecord& ta = t.entryAt(pt).second;
        const AnswerRecord* ba = nullptr;
        if (b)
          if (auto it = b->find(id); it != b->end()) ba = &it->second;
        AnswerRecord merged = merger_.answer(key, ba, oa, ta);
        std::vector<Conflict> cs = taken();
        if (!cs.empty()) {
          Contents one;
          one.Knowledge.Answers.emplace(key, merged);
          const Frame f = frameOf(Part::answers);
          marked(one, cs, f.head, f.tail);
        } else if (merged == oa) {
          out_.old(0, so.from, so.to);
        } else if (merged == ta) {
          out_.old(1, st.from, st.to);
        } else {
          out_.fresh(
              [&](std::string& f) { writeEntry::answer(f, id, merged); });
        }
      }
      if (so.to > oursDone + kBehind) {
        ours_.release(oursDone, so.from);
        oursDone = so.from;
      }
      if (st.to > theirsDone + kBehind) {
        theirs_.release(theirsDone, st.from);
        theirsDone = st.from;
      }
    }
    ours_.release(oursDone, ours_.at.usersKey);
    theirs_.release(theirsDone, theirs_.at.usersKey);
    // (The last stretch, and pages the walk's neighbours brought in.)
    ours_.release(0, ours_.at.usersKey);
    theirs_.release(0, theirs_.at.usersKey);
    // From the end of the answers to the line feed after "users:".
    const bool none =
        ours_.side.c.Users.empty() && theirs_.side.c.Users.empty();
    out_.fresh([&](std::string& f) {
      f += keyOf<&Contents::Users>;
      f += none ? ": {}\n" : ":\n";
    });
  }

  // Where each user stands in side's layout, by identifier.
  static std::unordered_map<std::string_view, std::size_t> usersOf(
      const SideText& s) {
    std::unordered_map<std::string_view, std::size_t> at;
    for (std::size_t j = 0; j < s.at.users.size(); ++j)
      at.emplace(s.at.users[j].entry->first, j);
    return at;
  }

  void users() {
    const IdMap<user>& o = ours_.side.c.Users;
    const IdMap<user>& t = theirs_.side.c.Users;
    const IdMap<user>* b = base_ ? &base_->c.Users : nullptr;
    std::vector<std::string_view> ids;
    for (const auto& [id, u] : o) ids.push_back(id);
    for (const auto& [id, u] : t)
      if (!o.contains(id)) ids.push_back(id);
    sortKeys(ids);
    const auto atO = usersOf(ours_), atT = usersOf(theirs_);
    for (std::string_view id : ids) {
      auto jo = atO.find(id), jt = atT.find(id);
      if (jt == atT.end()) {
        wholeUser(0, id, o.find(id)->second, jo->second);
        continue;
      }
      if (jo == atO.end()) {
        wholeUser(1, id, t.find(id)->second, jt->second);
        continue;
      }
      const Span so = ours_.user(jo->second), st = theirs_.user(jt->second);
      userBoth(id, o.find(id)->second, t.find(id)->second, jo->second,
               jt->second, b);
      // Their pages are looked at again only to be written.
      ours_.release(so.from, so.to);
      theirs_.release(st.from, st.to);
    }
  }

  // The user id found on both sides, standing at jo and jt in the two
  // layouts; b holds the base's users, or is nullptr.
  void userBoth(std::string_view id, const user& ou, const user& tu,
                std::size_t jo, std::size_t jt, const IdMap<user>* b) {
    const Span so = ours_.user(jo), st = theirs_.user(jt);
    {
      if (ours_.bytes(so) == theirs_.bytes(st)) {
        wholeUser(0, id, ou, jo);
        return;
      }
      const std::string key(id);
      const user* bu = nullptr;
      if (b)
        if (auto it = b->find(id); it != b->end()) bu = &it->second;
      user merged = merger_.userOf(key, bu, ou, tu);
      std::vector<Conflict> cs = taken();
      if (!cs.empty()) {
        Contents one;
        one.Users.emplace(key, std::move(merged));
        const Frame f = frameOf(Part::users);
        marked(one, cs, f.head, f.tail);
      } else if (merged == ou) {
        wholeUser(0, id, ou, jo);
      } else if (merged == tu) {
        wholeUser(1, id, tu, jt);
      } else {
        userAnew(id, merged, &ou, &tu, jo, jt);
      }
    }
  }

  // Whether the history lists of the user at j in s's layout stand there in
  // key order: then the user's bytes there are its rendering.
  static bool listsInOrder(const SideText& s, std::size_t j) {
    std::vector<std::string_view> keys;
    for (const TextLayout::List& l : s.at.users[j].lists)
      keys.push_back(l.entry->first);
    std::vector<std::string_view> sorted = keys;
    sortKeys(sorted);
    return sorted == keys;
  }

  // User u of side (0 ours, 1 theirs), at j in its layout, as it is there.
  void wholeUser(int side, std::string_view id, const user& u, std::size_t j) {
    const SideText& s = side == 0 ? ours_ : theirs_;
    if (listsInOrder(s, j)) {
      const Span at = s.user(j);
      out_.old(side, at.from, at.to);
    } else {
      userAnew(id, u, side == 0 ? &u : nullptr, side == 1 ? &u : nullptr, j, j);
    }
  }

  // A user merged from ou and tu (either nullptr when that side lacks it),
  // standing at jo and jt in the two layouts, written anew but for the
  // lists that are as one side has them.
  void userAnew(std::string_view id, const user& merged, const user* ou,
                const user* tu, std::size_t jo, std::size_t jt) {
    out_.fresh([&](std::string& f) { writeEntry::userHead(f, id, merged); });
    std::vector<std::pair<std::string_view, const std::vector<HistoryEntry>*>>
        lists;
    for (const auto& [q, list] : merged.History) lists.emplace_back(q, &list);
    sortByKey(lists, [](const auto& e) { return e.first; });
    auto listsOf = [](const SideText& s, std::size_t j) {
      std::unordered_map<std::string_view, std::size_t> at;
      const auto& ls = s.at.users[j].lists;
      for (std::size_t x = 0; x < ls.size(); ++x)
        at.emplace(ls[x].entry->first, x);
      return at;
    };
    const auto lo = ou ? listsOf(ours_, jo)
                       : std::unordered_map<std::string_view, std::size_t>{};
    const auto lt = tu ? listsOf(theirs_, jt)
                       : std::unordered_map<std::string_view, std::size_t>{};
    for (const auto& entry : lists) {
      const std::string_view q = entry.first;
      const std::vector<HistoryEntry>* list = entry.second;
      if (auto x = lo.find(q);
          x != lo.end() && ou->History.find(q)->second == *list) {
        const Span s = ours_.list(jo, x->second);
        out_.old(0, s.from, s.to);
      } else if (auto y = lt.find(q);
                 y != lt.end() && tu->History.find(q)->second == *list) {
        const Span s = theirs_.list(jt, y->second);
        out_.old(1, s.from, s.to);
      } else {
        out_.fresh([&, &q = q, &list = list](std::string& f) {
          writeEntry::historyList(f, q, *list);
        });
      }
    }
  }

  void cadence() {
    std::vector<duration> merged = merger_.cadence();
    std::vector<Conflict> cs = taken();
    Contents one;
    one.Cadence = std::move(merged);
    if (!cs.empty()) {
      marked(one, cs, frameOf(Part::cadence).head, "");
    } else if (one.Cadence == ours_.side.c.Cadence) {
      out_.old(0, ours_.at.cadence, ours_.side.text.size());
    } else {
      out_.fresh([&](std::string& f) { writeEntry::cadence(f, one); });
    }
  }

  const MergeSide* base_;
  SideText ours_, theirs_;
  Merger merger_;
  Pieces out_;
  std::vector<std::pair<std::uint32_t, std::string>> lines_;
};

}  // namespace

std::string MergedDeck::document() const {
  std::string out;
  std::size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  out.reserve(n);
  for (std::string_view p : pieces) out += p;
  return out;
}

MergedDeck mergeRecords(const MergeSide* base, const MergeSide& ours,
                        const MergeSide& theirs, const std::string& name) {
  Merger m(base, ours, theirs);
  Contents merged = m.run();
  Marked marked;
  if (m.conflicts().empty())
    marked.document = render(merged);
  else
    marked = Marker(merged, m.conflicts()).run();
  MergedDeck out;
  auto whole = std::make_shared<std::string>(std::move(marked.document));
  out.pieces.push_back(*whole);
  out.fresh = std::move(whole);
  out.conflicts = messages(marked.lines, name);
  return out;
}

MergedDeck mergeDecks(const MergeSide* base, const MergeSide& ours,
                      const MergeSide& theirs, const std::string& name) {
  if (!ours.layout || !theirs.layout)
    return mergeRecords(base, ours, theirs, name);
  return Streamer(base, ours, theirs).run(name);
}

std::optional<MergeSide> mapWrittenDeck(const std::string& path, bool laidOut) {
  Result<DeckPlace> place = deckPlaceOf(path);
  if (!place) return std::nullopt;
  std::shared_ptr<const MappedFile> file = MappedFile::map(place->file);
  if (!file) return std::nullopt;
  MergeSide s;
  // Comment lines on top are no part of the deck (the merged deck does not
  // keep them), as when a review opens it.
  const std::string_view text =
      file->text().substr(leadingCommentSize(file->text()));
  auto layout = std::make_shared<TextLayout>();
  if (!readWrittenForm(text, file, s.c, nullptr,
                       laidOut ? layout.get() : nullptr))
    return std::nullopt;
  s.text = text;
  if (laidOut) s.layout = std::move(layout);
  s.links = otherLinks(place->file, file->status());
  const std::size_t lead = file->text().size() - text.size();
  s.release = [file = file.get(), lead](std::size_t from, std::size_t to) {
    file->release(lead + from, lead + to);
  };
  file->release(0, file->text().size());
  malloc_trim(0);
  return s;
}

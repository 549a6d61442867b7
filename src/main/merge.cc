#include "main/merge.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>

#include "printable.h"
#include "yamldb/lock.h"
#include "yamldb/write.h"
#include "yamldb/writeback.h"
#include "yamldb/yamldb.h"

// Every identifier of a mapping is looked at on the two sides and in the
// base. A value found on both sides goes through pick(): equal sides agree,
// a side equal to the base did not change it, and anything else is a
// conflict. Conflicts are collected with the line of the ours side and
// written in that order, so they read from the top of the file down.

namespace {

std::string quoted(std::string_view s) { return "\"" + printable(s) + "\""; }

std::string shown(const std::string& s) { return quoted(s); }
std::string shown(textRef s) { return quoted(s); }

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
long entryFor(const std::vector<historyEntry>& list, std::string_view id) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].A == id) return static_cast<long>(i);
  return -1;
}

class merger {
 public:
  merger(const mergeSide* base, const mergeSide& ours, const mergeSide& theirs)
      : base_(base), ours_(ours), theirs_(theirs) {}

  contents run() {
    contents out;
    // The merged records keep texts of the sides.
    out.holdTextsOf(ours_.c);
    out.holdTextsOf(theirs_.c);
    if (base_) out.holdTextsOf(base_->c);
    questions(out.Knowledge.Questions);
    answers(out.Knowledge.Answers);
    users(out.Users);
    const std::vector<duration>* b = base_ ? &base_->c.Cadence : nullptr;
    out.Cadence =
        pick(b, ours_.c.Cadence, theirs_.c.Cadence, ours_.lines.cadenceKey,
             theirs_.lines.cadenceKey, "cadence");
    return out;
  }

  // Each conflict's lines, in the order of the ours side's lines.
  std::vector<std::string> conflicts() {
    std::stable_sort(
        found_.begin(), found_.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& [line, text] : found_) out.push_back(std::move(text));
    return out;
  }

 private:
  std::string where(const mergeSide& s, std::uint32_t line) const {
    return line ? s.path + ":" + std::to_string(line) : s.path;
  }

  // The value of a field found on both sides; b is the base's, nullptr when
  // the base lacks it (or there is no base).
  template <class T>
  T pick(const T* b, const T& o, const T& t, std::uint32_t oLine,
         std::uint32_t tLine, const std::string& what) {
    if (o == t) return o;
    if (b && *b == o) return t;
    if (b && *b == t) return o;
    const char* why = base_ == nullptr
                          ? "different on the two sides, and no base tells "
                            "which changed"
                      : b ? "changed on both sides since the base"
                          : "added on both sides, differently";
    add(oLine, where(ours_, oLine) + ": " + what + " is " + shown(o) +
                   " on our side, " + why);
    add(oLine, where(theirs_, tLine) + ": " + what + " is " + shown(t) +
                   " on their side, " + why);
    return o;
  }

  void add(std::uint32_t line, std::string text) {
    found_.emplace_back(line, std::move(text));
  }

  void questions(idMap<Question>& out) {
    const auto* b = base_ ? &base_->c.Knowledge.Questions : nullptr;
    const auto& o = ours_.c.Knowledge.Questions;
    const auto& t = theirs_.c.Knowledge.Questions;
    for (const std::string& id : unionOf(o, t)) {
      const Question *bq = find(b, id), *oq = find(o, id), *tq = find(t, id);
      const std::uint32_t oLine = lineOf(ours_.lines.questions, id);
      const std::uint32_t tLine = lineOf(theirs_.lines.questions, id);
      const std::string what = "question " + quoted(id);
      if (oq && tq) {
        Question& m = out[id];
        m.Q = pick(bq ? &bq->Q : nullptr, oq->Q, tq->Q, oLine, tLine,
                   what + ": q");
        m.Clues = pick(bq ? &bq->Clues : nullptr, oq->Clues, tq->Clues, oLine,
                       tLine, what + ": clues");
        m.Tags = pick(bq ? &bq->Tags : nullptr, oq->Tags, tq->Tags, oLine,
                      tLine, what + ": tags");
        continue;
      }
      // On one side only: added there, or removed on the other.
      const Question* kept = oq ? oq : tq;
      if (bq == nullptr) {
        out[id] = *kept;
      } else if (!(*bq == *kept)) {
        const mergeSide& here = oq ? ours_ : theirs_;
        const mergeSide& there = oq ? theirs_ : ours_;
        std::uint32_t line = oq ? oLine : tLine;
        add(oLine, where(here, line) + ": " + what + " changed on " +
                       (oq ? "our" : "their") +
                       " side since the base, but removed on the other (" +
                       there.path + ")");
      }
    }
  }

  void answers(flatMap<answerRecord>& out) {
    const auto* b = base_ ? &base_->c.Knowledge.Answers : nullptr;
    const auto& o = ours_.c.Knowledge.Answers;
    const auto& t = theirs_.c.Knowledge.Answers;
    for (textRef id : unionOf(o, t)) {
      const answerRecord *oa = find(o, id), *ta = find(t, id);
      // On one side only, or the same on both: nothing to pick, which is
      // nearly every answer.
      if (!(oa && ta) || *oa == *ta) {
        out.emplace(id, oa ? *oa : *ta);
        continue;
      }
      const answerRecord* ba = find(b, id);
      const std::uint32_t oLine = lineOf(ours_.lines.answers, id);
      const std::uint32_t tLine = lineOf(theirs_.lines.answers, id);
      const std::string what = "answer " + quoted(id);
      answerRecord& m = out.try_emplace(id).first->second;
      m.Q =
          pick(ba ? &ba->Q : nullptr, oa->Q, ta->Q, oLine, tLine, what + ": q");
      m.A =
          pick(ba ? &ba->A : nullptr, oa->A, ta->A, oLine, tLine, what + ": a");
      m.TS = pick(ba ? &ba->TS : nullptr, oa->TS, ta->TS, oLine, tLine,
                  what + ": ts");
      m.Author = pick(ba ? &ba->Author : nullptr, oa->Author, ta->Author, oLine,
                      tLine, what + ": author");
    }
  }

  void users(idMap<user>& out) {
    const auto* b = base_ ? &base_->c.Users : nullptr;
    const auto& o = ours_.c.Users;
    const auto& t = theirs_.c.Users;
    for (const std::string& id : unionOf(o, t)) {
      const user *bu = find(b, id), *ou = find(o, id), *tu = find(t, id);
      if (!(ou && tu)) {
        out[id] = ou ? *ou : *tu;
        continue;
      }
      const userLines* oLines = find(ours_.lines.users, id);
      const userLines* tLines = find(theirs_.lines.users, id);
      user& m = out[id];
      m.Tags.Assignments = pick(
          bu ? &bu->Tags.Assignments : nullptr, ou->Tags.Assignments,
          tu->Tags.Assignments, oLines ? oLines->key : 0,
          tLines ? tLines->key : 0, "user " + quoted(id) + ": assignments");
      for (const std::string& q : unionOf(ou->History, tu->History))
        m.History[q] = history(id, q, bu, *ou, *tu, oLines, tLines);
    }
  }

  // User u's entries for question q from both sides, each answer once.
  std::vector<historyEntry> history(const std::string& u, const std::string& q,
                                    const user* bu, const user& ou,
                                    const user& tu, const userLines* oLines,
                                    const userLines* tLines) {
    static const std::vector<historyEntry> none;
    const std::vector<historyEntry>* ol = find(ou.History, q);
    const std::vector<historyEntry>* tl = find(tu.History, q);
    const std::vector<historyEntry>* bl = bu ? find(bu->History, q) : nullptr;
    std::vector<historyEntry> out = ol ? *ol : none;
    if (!tl) return out;
    const historyLines* oh = oLines ? find(oLines->history, q) : nullptr;
    const historyLines* th = tLines ? find(tLines->history, q) : nullptr;
    std::vector<historyEntry> added;
    for (std::size_t i = 0; i < tl->size(); ++i) {
      const historyEntry& e = (*tl)[i];
      long at = ol ? entryFor(*ol, e.A) : -1;
      if (at < 0) {
        added.push_back(e);
        continue;
      }
      const std::size_t k = static_cast<std::size_t>(at);
      const historyEntry& mine = (*ol)[k];
      if (mine == e) continue;
      long inBase = bl ? entryFor(*bl, e.A) : -1;
      const historyEntry* be =
          inBase < 0 ? nullptr : &(*bl)[static_cast<std::size_t>(inBase)];
      auto lineIn = [](const historyLines* h, std::size_t n) -> std::uint32_t {
        return h && n < h->entries.size() ? h->entries[n] : 0;
      };
      const std::uint32_t oLine = lineIn(oh, k);
      const std::uint32_t tLine = lineIn(th, i);
      const std::string what = "user " + quoted(u) + ": history of " +
                               quoted(q) + ": entry for answer " + quoted(e.A);
      out[k].TS = pick(be ? &be->TS : nullptr, mine.TS, e.TS, oLine, tLine,
                       what + ": ts");
      out[k].Pass = pick(be ? &be->Pass : nullptr, mine.Pass, e.Pass, oLine,
                         tLine, what + ": pass");
    }
    for (const historyEntry& e : added) insertInTimeOrder(out, e);
    return out;
  }

  const mergeSide* base_;
  const mergeSide& ours_;
  const mergeSide& theirs_;
  std::vector<std::pair<std::uint32_t, std::string>> found_;
};

// A version of the deck read from path, as a review reads its deck. When
// kept, what the written result would drop from it is a failure.
Result<mergeSide> load(const std::string& path, bool kept) {
  mergeSide s;
  s.path = printable(path);  // as the messages name it
  std::vector<readNote> notes;
  Result<std::unique_ptr<yamlDB>> db = newYamlDB(path, {&s.lines, &notes});
  if (!db) return fail(db.error());
  s.c = std::move(static_cast<contents&>(**db));
  std::string lost;
  for (const readNote& n : notes)
    if (kept && lostByWriteBack(n))
      lost += s.path + ":" + std::to_string(n.line) + ": " + describe(n) + "\n";
  if (!lost.empty())
    return fail(s.path +
                ": not merged: the merged deck would drop what these lines "
                "hold:\n" +
                lost + "Correct them, then merge again.");
  return s;
}

}  // namespace

contents mergeContents(const mergeSide* base, const mergeSide& ours,
                       const mergeSide& theirs,
                       std::vector<std::string>& conflicts) {
  merger m(base, ours, theirs);
  contents out = m.run();
  for (std::string& c : m.conflicts()) conflicts.push_back(std::move(c));
  return out;
}

Result<bool> Merge(const std::optional<std::string>& base,
                   const std::string& ours, const std::string& theirs,
                   std::FILE* err) {
  // Held from reading OURS to writing it, so that a review writing the same
  // deck back waits, or is waited for.
  Result<storeLock> lock = storeLock::take(followLinks(ours));
  if (!lock) return fail(lock.error());
  std::optional<mergeSide> b;
  if (base) {
    Result<mergeSide> read = load(*base, false);
    if (!read) return fail(read.error());
    b = std::move(*read);
  }
  Result<mergeSide> o = load(ours, true);
  if (!o) return fail(o.error());
  Result<mergeSide> t = load(theirs, true);
  if (!t) return fail(t.error());

  std::vector<std::string> conflicts;
  contents merged = mergeContents(b ? &*b : nullptr, *o, *t, conflicts);
  if (!conflicts.empty()) {
    for (const std::string& c : conflicts) std::fprintf(err, "%s\n", c.c_str());
    std::fflush(err);
    return false;
  }
  Result<> written = replaceFile(ours, render(merged));
  if (!written) return fail(written.error());
  return true;
}

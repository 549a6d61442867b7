// The writer follows the store's fixed layout directly: each record type
// has its own small function that appends its fields, in field order, to
// one reserved string, with the column of every key known from the layout.
// Mappings keyed by identifiers are written in key order (sortByKey); each
// text is styled by text_style.h. A key too long or not fit for the simple
// form is written "? key" and ": value", the value's first line then
// following ": " on the same line.
#include "yamldb/write.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "duration/duration.h"
#include "yamldb/keyorder.h"
#include "yamldb/parallel.h"
#include "yamldb/text_style.h"

namespace {

// The key of entry i of a list of entries, or of the answers in their map's
// order.
template <class E>
std::string_view keyAt(const std::vector<const E*>& list, std::size_t i) {
  return list[i]->first;
}
std::string_view keyAt(const FlatMap<AnswerRecord>& m, std::size_t i) {
  return FlatMap<AnswerRecord>::const_iterator(&m, i)->first;
}

// The positions of list's entries in key order.
template <class List>
std::vector<std::uint32_t> orderOf(const List& list) {
  if (list.size() == 0) return {};
  return keyOrderDetail::order(
      list.size(),
      [](const void* c, std::size_t i) {
        return keyAt(*static_cast<const List*>(c), i);
      },
      &list);
}

class Writer {
 public:
  // With a sink, the document goes to it in pieces as it is written; with
  // an order, each mapping's entries are written in it instead of in key
  // order.
  explicit Writer(std::string& out, const PieceSink* sink = nullptr,
                  const EntryOrder* order = nullptr,
                  DocumentPart part = DocumentPart::whole)
      : out_(out), sink_(sink), order_(order), part_(part) {}

  // Hands what is written so far to the sink, if there is one; false when
  // the sink wants no more.
  bool flush() {
    if (sink_ && !stopped_ && !out_.empty()) {
      stopped_ = !(*sink_)(out_.view());
      out_.clear();
    }
    return !stopped_;
  }

  void document(const Contents& c) {
    // Sorting keys takes several times their memory for a while: the
    // histories' keys, written last, are sorted before anything is written
    // rather than when the document is nearly whole.
    if (order_ != nullptr) {
      documentInOrder(c);
      return;
    }
    for (const auto& [id, u] : c.Users)
      histories_.emplace(&u, sorted(u.History));
    if (part_ != DocumentPart::rest) {
      key(0, keyOf<&Contents::Knowledge>);
      out_ += '\n';
      idMapping(2, keyOf<&knowledge::Questions>, c.Knowledge.Questions,
                [this](int c, const ::Question& q) { question(c, q); });
      if (stopped_) return;
      idMapping(2, keyOf<&knowledge::Answers>, c.Knowledge.Answers,
                [this](int c, const AnswerRecord& a) { answer(c, a); });
      if (stopped_ || part_ == DocumentPart::knowledge) return;
    }
    idMapping(0, keyOf<&Contents::Users>, c.Users,
              [this](int c, const user& u) { userRecord(c, u); });
    if (stopped_) return;
    cadenceUnit(c);
  }

  // The document, or part_ of it, with each mapping's entries in order_'s
  // order: its units (below) one after the other.
  void documentInOrder(const Contents& c) {
    if (part_ != DocumentPart::rest) {
      headUnit(c);
      if (stopped_) return;
      answersUnit(c, 0, c.Knowledge.Answers.size());
      if (stopped_ || part_ == DocumentPart::knowledge) return;
    }
    usersKeyUnit(c);
    for (std::size_t j = 0; j < order_->users.size() && !stopped_; ++j) {
      userHeadUnit(*order_->users[j]);
      if (!stopped_)
        listsUnit(order_->histories[j], 0, order_->histories[j].size());
    }
    if (!stopped_) cadenceUnit(c);
  }

  // The units of the document in order_'s order, each of which can be
  // written on its own; one after the other, as documentInOrder puts them,
  // they are the document.
  //
  // From the first byte to the line feed after "answers:", or its " {}".
  void headUnit(const Contents& c) {
    key(0, keyOf<&Contents::Knowledge>);
    out_ += '\n';
    idMapping(2, keyOf<&knowledge::Questions>, c.Knowledge.Questions,
              [this](int c, const ::Question& q) { question(c, q); });
    if (stopped_) return;
    mappingKey(2, keyOf<&knowledge::Answers>, c.Knowledge.Answers);
  }
  // The answers from..to - 1 of the map's order, whole entries.
  void answersUnit(const Contents& c, std::size_t from, std::size_t to) {
    const FlatMap<AnswerRecord>& m = c.Knowledge.Answers;
    // In the map's own order: its blocks one after the other.
    std::size_t first = 0;  // the map's index of the block's first entry
    for (std::size_t b = 0; b < m.blockCount() && first < to && !stopped_;
         ++b) {
      const auto* begin = m.begin(b);
      const std::size_t n = static_cast<std::size_t>(m.end(b) - begin);
      if (first + n > from) {
        const std::size_t lo = from > first ? from - first : 0;
        const std::size_t hi = std::min(n, to - first);
        entries(2, std::span(begin + lo, begin + hi),
                [this](int c, const AnswerRecord& a) { answer(c, a); });
      }
      first += n;
    }
  }
  // "users:" and its line feed, or its " {}".
  void usersKeyUnit(const Contents& c) {
    mappingKey(0, keyOf<&Contents::Users>, c.Users);
  }
  // A user's key and record up to the line feed after "history:", or its
  // " {}".
  void userHeadUnit(const IdMap<user>::value_type& e) {
    if (idKey(2, e.first)) {
      out_ += ' ';
      inline_ = true;
    } else {
      out_ += '\n';
    }
    userHead(4, e.second);
  }
  // The history lists from..to - 1 of lists, one user's.
  void listsUnit(const EntryList<IdMap<std::vector<HistoryEntry>>>& lists,
                 std::size_t from, std::size_t to) {
    histories(4, std::span(lists.data() + from, lists.data() + to));
  }
  // From "cadence:" to the end.
  void cadenceUnit(const Contents& c) {
    key(0, keyOf<&Contents::Cadence>);
    if (c.Cadence.empty()) {
      out_ += " []\n";
    } else {
      out_ += '\n';
      for (duration d : c.Cadence) {
        indent(0);
        out_ += "- ";
        text(formatDuration(d), 2, 2);
      }
    }
  }

  // A user's key and record up to the line feed after "history:", or its
  // " {}", for a user held apart from any mapping.
  void userHeadOf(std::string_view k, const user& u) {
    if (idKey(2, k)) {
      out_ += ' ';
      inline_ = true;
    } else {
      out_ += '\n';
    }
    userHead(4, u);
  }
  // One answer entry, key and record.
  void answerEntry(std::string_view k, const AnswerRecord& a) {
    const std::vector<std::pair<std::string_view, const AnswerRecord*>> one{
        {k, &a}};
    entries(2, one, [this](int c, const AnswerRecord& r) { answer(c, r); });
  }
  // One history list of a user, key and entries.
  void historyEntry(std::string_view q, const std::vector<HistoryEntry>& l) {
    const std::vector<
        std::pair<std::string_view, const std::vector<HistoryEntry>*>>
        one{{q, &l}};
    histories(4, one);
  }

  // A piece of the document: bytes of the text (fresh false) or of out_.
  struct Slice {
    bool fresh;
    std::size_t from, size;
  };

  // The document of c as slices of text, which is laid out as at, and of
  // what is written into out_ (see renderSpliced). Each entry written anew
  // goes through the same functions, at the same columns, as in document().
  std::vector<Slice> spliced(const Contents& c, std::string_view text,
                             const TextLayout& at) {
    std::vector<Slice> out;
    auto add = [&out](bool fresh, std::size_t from, std::size_t to) {
      if (from >= to) return;
      if (!out.empty() && out.back().fresh == fresh &&
          out.back().from + out.back().size == from) {
        out.back().size += to - from;
        return;
      }
      out.push_back({fresh, from, to - from});
    };
    auto old = [&](std::size_t from, std::size_t to) { add(false, from, to); };
    auto fresh = [&](auto write) {
      const std::size_t from = out_.size();
      write();
      add(true, from, out_.size());
    };
    // A mapping's line feed after its key, or its " {}": from the text when
    // the mapping had entries there already.
    auto opening = [&](bool empty, std::size_t key, const auto& starts,
                       std::size_t first) {
      if (empty)
        fresh([&] { out_ += " {}\n"; });
      else if (starts.empty())
        fresh([&] { out_ += '\n'; });
      else
        old(key, first);
    };

    old(0, at.answersKey);
    const FlatMap<AnswerRecord>& answers = c.Knowledge.Answers;
    const std::size_t answersEnd =
        at.usersKey - (keyOf<&Contents::Users>.size() + 1);  // "users:"
    opening(answers.empty(), at.answersKey, at.answers,
            at.answers.empty() ? 0 : at.answers.front());
    {
      // Sorted as sorted() does: the order depends on the set of keys alone.
      std::vector<std::pair<std::string_view, std::uint32_t>> items;
      items.reserve(answers.size());
      // The answers the text holds are the first of the map, in its order;
      // the new ones follow.
      const std::size_t known = at.answers.size();
      std::vector<const FlatMap<AnswerRecord>::value_type*> added;
      std::uint32_t i = 0;
      for (const auto& e : answers) {
        if (i >= known) added.push_back(&e);
        items.emplace_back(e.first, i++);
      }
      sortByKey(items, [](const std::pair<std::string_view, std::uint32_t>& e) {
        return e.first;
      });
      std::vector<const FlatMap<AnswerRecord>::value_type*> one(1);
      for (const auto& [k, n] : items) {
        if (n < known) {
          old(at.answers[n], n + 1 < known ? at.answers[n + 1] : answersEnd);
          continue;
        }
        one[0] = added[n - known];
        fresh([&] {
          entries(2, one,
                  [this](int c, const AnswerRecord& a) { answer(c, a); });
        });
      }
    }
    old(answersEnd, at.usersKey);
    opening(c.Users.empty(), at.usersKey, at.users,
            at.users.empty() ? 0 : at.users.front().start);
    std::unordered_map<const user*, std::size_t> known;
    for (std::size_t j = 0; j < at.users.size(); ++j)
      known.emplace(&at.users[j].entry->second, j);
    for (const auto& entry : sorted(c.Users)) {
      const std::string_view k = entry.first;
      const user* u = entry.second;
      auto found = known.find(u);
      if (found == known.end()) {
        fresh([&] { userEntry(k, *u); });
        continue;
      }
      const std::size_t j = found->second;
      const TextLayout::UserAt& was = at.users[j];
      const std::size_t end =
          j + 1 < at.users.size() ? at.users[j + 1].start : at.cadence;
      bool same = u->History.size() == was.lists.size();
      for (const TextLayout::List& l : was.lists)
        same = same && l.entry->second.size() == l.size;
      if (same) {
        old(was.start, end);
        continue;
      }
      // Its lists in key order: the ones that gained, and new ones, anew.
      old(was.start, was.historyKey);
      opening(false, was.historyKey, was.lists,
              was.lists.empty() ? 0 : was.lists.front().start);
      std::unordered_map<const std::vector<HistoryEntry>*, std::size_t> lists;
      for (std::size_t x = 0; x < was.lists.size(); ++x)
        lists.emplace(&was.lists[x].entry->second, x);
      for (const auto& item : sorted(u->History)) {
        const std::vector<HistoryEntry>* list = item.second;
        auto l = lists.find(list);
        if (l != lists.end() && list->size() == was.lists[l->second].size) {
          const std::size_t x = l->second;
          old(was.lists[x].start,
              x + 1 < was.lists.size() ? was.lists[x + 1].start : end);
          continue;
        }
        fresh([&] {
          const std::vector<
              std::pair<std::string_view, const std::vector<HistoryEntry>*>>
              one{item};
          histories(4, one);
        });
      }
    }
    old(at.cadence, text.size());
    return out;
  }

 private:
  // Indentation of a line at column c; nothing when the line is already
  // there (the first key of a record after "- " or after ": ").
  void indent(int c) {
    if (inline_) {
      inline_ = false;
      return;
    }
    out_.append(static_cast<std::size_t>(c), ' ');
  }

  // A record key at column c, with its colon and then tail: one piece,
  // since a store has millions of them.
  void key(int c, std::string_view k, std::string_view tail = {}) {
    if (inline_) {
      inline_ = false;
      c = 0;
    }
    const std::size_t n =
        static_cast<std::size_t>(c) + k.size() + 1 + tail.size();
    out_.room(n);
    char* p = out_.at();
    std::memset(p, ' ', static_cast<std::size_t>(c));
    p += c;
    DocBuffer::copy(p, k.data(), k.size());
    p += k.size();
    *p++ = ':';
    DocBuffer::copy(p, tail.data(), tail.size());
    out_.wrote(n);
  }

  // A text that starts at column col, continuation lines at cont; ends the
  // line.
  void text(std::string_view t, int col, int cont) {
    appendValue(out_, t, textStyle(t), col, cont);
  }

  void textField(int c, std::string_view k, std::string_view v) {
    key(c, k, " ");
    text(v, c + static_cast<int>(k.size()) + 2, c + 2);
  }

  void intField(int c, std::string_view k, std::int64_t v) {
    key(c, k);
    out_.room(22);
    char* p = out_.at();
    *p++ = ' ';
    auto r = std::to_chars(p, p + 20, v);
    *r.ptr++ = '\n';
    out_.wrote(static_cast<std::size_t>(r.ptr - out_.at()));
  }

  void textList(int c, std::string_view k,
                const std::vector<std::string>& items) {
    key(c, k);
    if (items.empty()) {
      out_ += " []\n";
      return;
    }
    out_ += '\n';
    for (const std::string& t : items) {
      indent(c);
      out_ += "- ";
      text(t, c + 2, c + 2);
    }
  }

  void question(int c, const ::Question& q) {
    textField(c, keyOf<&::Question::Q>, q.Q);
    textList(c, keyOf<&::Question::Clues>, q.Clues);
    textList(c, keyOf<&::Question::Tags>, q.Tags);
  }

  void answer(int c, const AnswerRecord& a) {
    textField(c, keyOf<&AnswerRecord::Q>, a.Q);
    textField(c, keyOf<&AnswerRecord::A>, a.A);
    intField(c, keyOf<&AnswerRecord::TS>, a.TS);
    textField(c, keyOf<&AnswerRecord::Author>, a.Author);
  }

  // A history list: items at column c (simple key) or c + 2 (explicit key,
  // where the first "- " follows ": ").
  void historyList(int c, bool explicitKey,
                   const std::vector<HistoryEntry>& list) {
    if (list.empty()) {
      out_ += " []\n";
      return;
    }
    if (explicitKey) {
      out_ += ' ';
      inline_ = true;
      c += 2;
    } else {
      out_ += '\n';
    }
    for (const HistoryEntry& h : list) {
      indent(c);
      out_ += "- ";
      inline_ = true;
      textField(c + 2, keyOf<&HistoryEntry::A>, h.A);
      intField(c + 2, keyOf<&HistoryEntry::TS>, h.TS);
      key(c + 2, keyOf<&HistoryEntry::Pass>, h.Pass ? " true\n" : " false\n");
    }
  }

  // A user record up to the line feed after "history:", or its " {}".
  void userHead(int c, const user& u) {
    key(c, keyOf<&user::Tags>);
    out_ += '\n';
    textList(c + 2, keyOf<&tags::Assignments>, u.Tags.Assignments);
    key(c, keyOf<&user::History>);
    out_ += u.History.empty() ? std::string_view(" {}\n") : "\n";
  }

  // A user record, its history lists in key order: document() sorted every
  // user's histories ahead.
  void userRecord(int c, const user& u) {
    userHead(c, u);
    if (!u.History.empty())
      histories(c, std::move(histories_.find(&u)->second));
  }

  // A whole user entry, key and record, as the users mapping writes it.
  void userEntry(std::string_view k, const user& u) {
    histories_.emplace(&u, sorted(u.History));
    const std::vector<std::pair<std::string_view, const user*>> one{{k, &u}};
    entries(0, one, [this](int c, const user& r) { userRecord(c, r); });
  }

  template <class Items>
  void histories(int c, const Items& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Ask for the entries ahead, the lists of the ones nearer, and the
      // texts of the nearest.
      if (i + 16 < items.size()) {
        const auto [k, list] = entryOf(items[i + 16]);
        __builtin_prefetch(list);
        prefetchText(k);
      }
      if (i + 8 < items.size())
        __builtin_prefetch(entryOf(items[i + 8]).second->data());
      if (i + 4 < items.size())
        for (const HistoryEntry& h : *entryOf(items[i + 4]).second)
          prefetchText(h.A);
      const auto [k, list] = entryOf(items[i]);
      bool explicitKey = idKey(c + 2, k);
      historyList(c + 2, explicitKey, *list);
      if (out_.size() >= kPiece && !flush()) return;
    }
  }

  // Asks for the bytes of t ahead of writing it: its first and last are
  // looked at first, and every one of a short text.
  static void prefetchText(std::string_view t) {
    const char* p = t.data();
    const std::size_t n = std::min<std::size_t>(t.size(), 512);
    for (std::size_t k = 0; k < n; k += 64) __builtin_prefetch(p + k);
    if (!t.empty()) __builtin_prefetch(p + t.size() - 1);
  }

  // Asks for the texts of a record ahead of writing it.
  static void prefetchTexts(const AnswerRecord& a) {
    prefetchText(a.Q);
    prefetchText(a.A);
    prefetchText(a.Author);
  }
  static void prefetchTexts(const ::Question& q) { prefetchText(q.Q); }
  static void prefetchTexts(const user&) {}

  // The key of an identifier-keyed entry at column c, up to its colon.
  // Returns true when it took the explicit form.
  bool idKey(int c, std::string_view k) {
    TextStyle s = textStyle(k);
    indent(c);
    if (fitsSimpleKey(k, s)) {
      appendSimpleKey(out_, k, s);
      out_ += ':';
      return false;
    }
    out_ += "? ";
    appendValue(out_, k, s, c + 2, c + 2);
    out_.append(static_cast<std::size_t>(c), ' ');
    out_ += ':';
    return true;
  }

  // A mapping keyed by identifiers whose values are records, under the
  // record key k at column c; the entries stand at c + 2.
  template <class M, class F>
  void idMapping(int c, std::string_view k, const M& m, F record) {
    if (!mappingKey(c, k, m)) return;
    if (order_ == nullptr) {
      entries(c, sorted(m), record);
    } else if constexpr (std::is_same_v<M, IdMap<::Question>>) {
      entries(c, order_->questions, record);
    }
  }

  // The record key k of a mapping m at column c, and " {}" when m is empty
  // or the line feed its entries follow; false when it is empty.
  template <class M>
  bool mappingKey(int c, std::string_view k, const M& m) {
    key(c, k);
    if (m.empty()) {
      out_ += " {}\n";
      return false;
    }
    out_ += '\n';
    return true;
  }

  // The entries of a mapping, in the order of items.
  template <class Items, class F>
  void entries(int c, const Items& items, F record) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Records and keys lie scattered in memory: ask for the next ones
      // ahead.
      if (i + 8 < items.size()) {
        const auto [id, v] = entryOf(items[i + 8]);
        __builtin_prefetch(v);
        prefetchText(id);
      }
      if (i + 4 < items.size()) prefetchTexts(*entryOf(items[i + 4]).second);
      const auto [id, v] = entryOf(items[i]);
      if (idKey(c + 2, id)) {
        out_ += ' ';
        inline_ = true;
      } else {
        out_ += '\n';
      }
      record(c + 4, *v);
      // A record may have flushed, and been refused, on its own.
      if (stopped_ || (out_.size() >= kPiece && !flush())) return;
    }
  }

  // An entry, as its key and its value.
  template <class V>
  static std::pair<std::string_view, const V*> entryOf(
      const std::pair<std::string_view, const V*>& e) {
    return e;
  }
  template <class K, class V>
  static std::pair<std::string_view, const V*> entryOf(
      const std::pair<K, V>* e) {
    return {e->first, &e->second};
  }
  template <class K, class V>
  static std::pair<std::string_view, const V*> entryOf(
      const std::pair<K, V>& e) {
    return {e.first, &e.second};
  }

  // The entries of m in key order.
  template <class M, class V = typename M::mapped_type>
  static std::vector<std::pair<std::string_view, const V*>> sorted(const M& m) {
    std::vector<std::pair<std::string_view, const V*>> items;
    items.reserve(m.size());
    // Bucket by bucket rather than along the map's one chain of entries:
    // the entries of buckets further on can then be fetched from memory
    // while the ones at hand are taken.
    constexpr std::size_t kAhead = 24;
    const std::size_t nb = rangeCount(m);
    for (std::size_t b = 0; b < nb; ++b) {
      if (b + kAhead < nb) {
        auto ahead = m.begin(b + kAhead);
        if (ahead != m.end(b + kAhead)) __builtin_prefetch(&*ahead);
      }
      for (auto it = m.begin(b); it != m.end(b); ++it)
        items.emplace_back(it->first, &it->second);
    }
    sortByKey(items, [](const std::pair<std::string_view, const V*>& e) {
      return e.first;
    });
    return items;
  }

  using HistoryItems = std::vector<
      std::pair<std::string_view, const std::vector<HistoryEntry>*>>;

  // The size of the pieces handed to a sink: small enough to stay in the
  // cache, large enough that handing them over costs nothing.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  DocBuffer out_;
  const PieceSink* sink_;
  const EntryOrder* order_;
  DocumentPart part_;
  bool stopped_ = false;  // the sink wants no more
  bool inline_ = false;
  std::unordered_map<const user*, HistoryItems> histories_;  // sorted ahead
};

// A guess at the size of the document from the number of records alone
// (texts are not looked at, so the guess costs nothing): the string is
// reserved once and grows only for stores of unusually long texts.
std::size_t estimate(const Contents& c) {
  std::size_t n = 256 + c.Cadence.size() * 16 +
                  c.Knowledge.Questions.size() * 256 +
                  c.Knowledge.Answers.size() * 192;
  for (const auto& [k, u] : c.Users) n += 256 + u.History.size() * 160;
  return n;
}

// A document of many megabytes is written into fresh memory, and taking it
// a small page at a time from the system costs more than writing it: ask for
// large pages over the reserved room. Only advice; nothing changes if the
// system ignores it.
void adviseLargePages(std::string& out) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  if (out.capacity() < 2 * kLarge) return;
  auto from = reinterpret_cast<std::uintptr_t>(out.data());
  std::uintptr_t to = from + out.capacity();
  from = (from + kLarge - 1) & ~(kLarge - 1);
  to &= ~(kLarge - 1);
  if (from < to)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)out;
#endif
}

}  // namespace

std::string render(const Contents& c, std::size_t sizeHint) {
  std::string out;
  // Pages reserved but never written cost no memory: err on the large side.
  out.reserve(std::max(estimate(c), sizeHint + sizeHint / 16 + 4096));
  adviseLargePages(out);
  Writer(out).document(c);
  return out;
}

bool writeDetail::renderInPieces(const Contents& c, const PieceSink& sink) {
  std::string out;
  out.reserve(std::size_t{3} << 20);
  Writer w(out, &sink);
  w.document(c);
  return w.flush();
}

std::vector<std::string_view> renderSpliced(const Contents& c,
                                            std::string_view text,
                                            const TextLayout& at,
                                            std::string& fresh) {
  // The text's records are still c's, which have only gained.
  assert(at.answersKey <= at.usersKey && at.usersKey <= at.cadence &&
         at.cadence <= text.size());
  assert(at.answers.size() <= c.Knowledge.Answers.size());
  assert(at.users.size() <= c.Users.size());
  fresh.clear();
  std::vector<std::string_view> pieces;
  std::vector<Writer::Slice> slices;
  {
    Writer w(fresh);
    slices = w.spliced(c, text, at);
  }
  pieces.reserve(slices.size());
  for (const Writer::Slice& s : slices)
    pieces.emplace_back(
        (s.fresh ? std::string_view(fresh) : text).substr(s.from, s.size));
  return pieces;
}

void writeEntry::answer(std::string& out, std::string_view id,
                        const AnswerRecord& a) {
  Writer(out).answerEntry(id, a);
}

void writeEntry::userHead(std::string& out, std::string_view id,
                          const user& u) {
  Writer(out).userHeadOf(id, u);
}

void writeEntry::historyList(std::string& out, std::string_view q,
                             const std::vector<HistoryEntry>& list) {
  Writer(out).historyEntry(q, list);
}

void writeEntry::cadence(std::string& out, const Contents& c) {
  Writer(out).cadenceUnit(c);
}

namespace {

// Each list of an order that part takes holds every entry of its mapping
// once.
[[maybe_unused]] bool ordersAll(const Contents& c, const EntryOrder& order,
                                DocumentPart part) {
  return (part == DocumentPart::rest ||
          order.questions.size() == c.Knowledge.Questions.size()) &&
         (part == DocumentPart::knowledge ||
          (order.users.size() == c.Users.size() &&
           order.histories.size() == c.Users.size()));
}

}  // namespace

bool renderInOrder(const Contents& c, const EntryOrder& order,
                   const PieceSink& sink, DocumentPart part) {
  assert(ordersAll(c, order, part));
  std::string out;
  out.reserve(std::size_t{3} << 20);
  Writer w(out, &sink, &order, part);
  w.document(c);
  return w.flush();
}

namespace {

// A unit of the document in an order, to be written on its own (see
// Writer::headUnit), and the bytes of the text it must give.
struct UnitTask {
  enum class UnitKind : std::uint8_t {
    head,
    answers,
    usersKey,
    user,
    lists,
    cadence
  };
  UnitKind k;
  std::size_t a = 0, b = 0, c = 0;  // which entries: see makeTasks
  std::size_t from = 0, to = 0;     // its bytes in the text
};

// The units of part, in the document's order; false when at does not lay
// out as many entries as c and order hold, or its places do not follow
// one another from the part's first byte to its last.
bool makeTasks(const Contents& c, const EntryOrder& order, const TextLayout& at,
               std::size_t size, DocumentPart part,
               std::vector<UnitTask>& tasks) {
  using UnitKind = UnitTask::UnitKind;
  // Entries to a unit: a few hundred kilobytes of text.
  constexpr std::size_t kAnswers = 2048, kLists = 512;
  auto add = [&](UnitKind k, std::size_t a, std::size_t b, std::size_t e,
                 std::size_t from, std::size_t to) {
    tasks.push_back({k, a, b, e, from, to});
  };
  if (part != DocumentPart::rest) {
    const std::size_t n = c.Knowledge.Answers.size();
    if (at.answers.size() != n) return false;
    add(UnitKind::head, 0, 0, 0, 0, n == 0 ? at.answersEnd : at.answers[0]);
    for (std::size_t i = 0; i < n; i += kAnswers) {
      const std::size_t e = std::min(n, i + kAnswers);
      add(UnitKind::answers, i, e, 0, at.answers[i],
          e < n ? at.answers[e] : at.answersEnd);
    }
  }
  // The rest starts at "users:", which ends the answers. Where the rest
  // stands is not looked at for the knowledge alone: the two may be read
  // at the same time.
  const std::size_t usersLine =
      part == DocumentPart::knowledge
          ? 0
          : at.usersKey -
                std::min(at.usersKey, keyOf<&Contents::Users>.size() + 1);
  if (part != DocumentPart::knowledge) {
    const std::size_t users = order.users.size();
    if (at.users.size() != users || order.histories.size() != users)
      return false;
    add(UnitKind::usersKey, 0, 0, 0, usersLine,
        users == 0 ? at.cadence : at.users[0].start);
    for (std::size_t j = 0; j < users; ++j) {
      const TextLayout::UserAt& u = at.users[j];
      const std::size_t lists = u.lists.size();
      if (u.entry != order.users[j] || order.histories[j].size() != lists)
        return false;
      const std::size_t end =
          j + 1 < users ? at.users[j + 1].start : at.cadence;
      add(UnitKind::user, j, 0, 0, u.start,
          lists == 0 ? end : u.lists[0].start);
      for (std::size_t x = 0; x < lists; x += kLists) {
        const std::size_t e = std::min(lists, x + kLists);
        add(UnitKind::lists, j, x, e, u.lists[x].start,
            e < lists ? u.lists[e].start : end);
      }
    }
    add(UnitKind::cadence, 0, 0, 0, at.cadence, size);
  }
  std::size_t next = part == DocumentPart::rest ? usersLine : 0;
  for (const UnitTask& t : tasks) {
    if (t.from != next || t.to < t.from || t.to > size) return false;
    next = t.to;
  }
  return next == (part == DocumentPart::knowledge ? at.answersEnd : size);
}

}  // namespace

bool rendersInOrderAs(const Contents& c, const EntryOrder& order,
                      const TextLayout& at, std::string_view text,
                      DocumentPart part, std::size_t threads) {
  std::vector<UnitTask> tasks;
  if (!makeTasks(c, order, at, text.size(), part, tasks)) return false;
  std::atomic<bool> differs{false};
  parallelFor(tasks.size(), threads, [&](std::size_t i) {
    if (differs.load(std::memory_order_relaxed)) return;
    const UnitTask& t = tasks[i];
    std::size_t pos = t.from;
    const PieceSink sink = [&](std::string_view piece) {
      if (piece.size() > t.to - pos ||
          std::memcmp(piece.data(), text.data() + pos, piece.size()) != 0)
        return false;
      pos += piece.size();
      return true;
    };
    std::string out;
    out.reserve(std::min<std::size_t>(t.to - t.from, std::size_t{1} << 20) +
                4096);
    Writer w(out, &sink, &order);
    using UnitKind = UnitTask::UnitKind;
    switch (t.k) {
      case UnitKind::head:
        w.headUnit(c);
        break;
      case UnitKind::answers:
        w.answersUnit(c, t.a, t.b);
        break;
      case UnitKind::usersKey:
        w.usersKeyUnit(c);
        break;
      case UnitKind::user:
        w.userHeadUnit(*order.users[t.a]);
        break;
      case UnitKind::lists:
        w.listsUnit(order.histories[t.a], t.b, t.c);
        break;
      case UnitKind::cadence:
        w.cadenceUnit(c);
        break;
    }
    if (!w.flush() || pos != t.to)
      differs.store(true, std::memory_order_relaxed);
  });
  return !differs.load();
}

namespace {

// True when list is in key order: sorting its keys leaves them where they
// are. The sort itself decides, since on a set with cycles no comparison of
// neighbours could tell which of the orders they allow it picks.
template <class List>
bool listInKeyOrder(const List& list) {
  const std::vector<std::uint32_t> order = orderOf(list);
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] != i) return false;
  return true;
}

}  // namespace

bool inKeyOrder(const Contents& c, const EntryOrder& order, DocumentPart part) {
  assert(ordersAll(c, order, part));
  if (part != DocumentPart::rest && (!listInKeyOrder(order.questions) ||
                                     !listInKeyOrder(c.Knowledge.Answers)))
    return false;
  if (part == DocumentPart::knowledge) return true;
  if (!listInKeyOrder(order.users)) return false;
  for (const auto& list : order.histories)
    if (!listInKeyOrder(list)) return false;
  return true;
}

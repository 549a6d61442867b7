// The reader of the written form walks the text with the writer's own
// layout in hand: each record type has its function, which expects its keys
// in field order at the columns the writer puts them, and each text is
// decoded by undoing what the writer does for its style (quotes, escapes,
// folds, literal lines, base64). Wherever the bytes are not what the writer
// would have put there, it declines at once.
//
// Decoding only undoes the writer's own steps, and does not try to be a
// YAML reader: whether the records it built are exactly what the text holds
// is settled afterwards, by rendering them with each mapping's entries in
// the order the text has them, and comparing the rendering with the text
// piece by piece. Why that is enough:
// - The writer's document, with its entries in key order, is what the YAML
//   reader reads back to the very records it was written from.
// - An accepted text differs from that document at most in the order of the
//   entries within mappings: each entry, rendered on its own, gave back its
//   text, and everything between the entries is the writer's.
// - The order of a mapping's entries does not change what a YAML reader
//   reads from it, as long as its keys are unique: a key given twice (as
//   decoded, whatever its quoting) makes the reading decline, since the YAML
//   reader keeps the later entry. And the writer never writes a key that
//   means more than its text, such as a plain "<<".
// So an accepted text holds exactly the records the YAML reader would build
// from it. Whether its order is the writer's own only decides whether the
// text can stand for the rendering of its records (the dump, the
// write-back); telling that takes a sort of every mapping's keys, which is
// done beside the comparison rather than inside it.
#include "yamldb/fastread.h"

#include <string.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "duration/duration.h"
#include "utf8.h"
#include "yamldb/base64.h"
#include "yamldb/parallel.h"
#include "yamldb/write.h"

namespace {

class FastReader {
 public:
  // Copies of texts go to store; the entries of every mapping but the
  // answers (whose mapping keeps them in the order they came) go into
  // order, as the text has them.
  // Where the entries stand goes into layout.
  // It reads from byte from of text on.
  FastReader(std::string_view text, TextStore& store, EntryOrder& order,
             TextLayout& layout, std::size_t from = 0)
      : p_(text.data() + from),
        begin_(text.data()),
        end_(text.data() + text.size()),
        store_(store),
        order_(order),
        at_(layout) {}

  // The document's knowledge, from its first byte up to "users:", which
  // ends the answers, is read by knowledgeInPieces (below); then the rest,
  // from there to the last byte. The records of the one and of the other
  // are apart: what the rest fills (the users, the cadence, their lists in
  // the order and the layout) is none of what the knowledge fills, nor what
  // is read of it.
  bool restPart(Contents& db) {
    return keyThen(keyOf<&Contents::Users>, ":") &&
           (at_.usersKey = offset(), true) &&
           mapping(2, db.Users, &order_.users,
                   [this](int c, user& u) { return userRecord(c, u); }) &&
           (at_.cadence = offset(), true) &&
           keyThen(keyOf<&Contents::Cadence>, ":") && cadence(db.Cadence) &&
           p_ == end_;
  }

  // The knowledge, the answers read in pieces side by side: up to the first
  // answer here, then the answers from there to end (the "users:" line)
  // cut into about pieces pieces at lines where an entry seems to start;
  // the first piece is read here, the others each on a thread of its own
  // (when threaded) into a list of entries, which then go into the mapping
  // in order. Should a cut fall elsewhere, its pieces do not meet and the
  // text is declined.
  bool knowledgeInPieces(Contents& db, std::size_t end, std::size_t pieces,
                         bool threaded);

 private:
  // The answers of a piece read on its own: each entry's key and record,
  // the hash of its key, where it starts; a key given twice is told when
  // they go into the mapping. In blocks, each let go once its entries are
  // in the mapping.
  struct AnswerPiece {
    using key_type = TextRef;
    using mapped_type = AnswerRecord;
    using value_type = std::pair<TextRef, AnswerRecord>;
    static constexpr std::size_t kBlock = 4096;
    std::vector<std::unique_ptr<value_type[]>> blocks;
    std::vector<std::uint64_t> hashes;
    std::vector<std::size_t> starts;
    std::size_t size = 0;
    std::shared_ptr<TextStore> texts = std::make_shared<TextStore>();
    std::size_t end = 0;  // where its reading stopped

    static std::uint64_t hashOf(std::string_view k) {
      return FlatMap<AnswerRecord>::hashOf(k);
    }
    void prefetch(std::uint64_t) const {}
    bool emplaceHashed(TextRef k, std::uint64_t h, AnswerRecord&& v) {
      if (size % kBlock == 0)
        blocks.push_back(std::make_unique<value_type[]>(kBlock));
      blocks.back()[size % kBlock] = value_type(k, std::move(v));
      hashes.push_back(h);
      ++size;
      return true;
    }
  };

  // Reads the answers of a piece, from p_ up to end_.
  bool answersOf(AnswerPiece& piece) {
    return entries(
               4, piece, nullptr,
               [this](int c, AnswerRecord& a) { return answer(c, a); },
               &piece.starts) &&
           (piece.end = offset(), true);
  }

  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // Takes s when the text goes on with it.
  bool lit(std::string_view s) {
    if (left() < s.size() || std::memcmp(p_, s.data(), s.size()) != 0)
      return false;
    p_ += s.size();
    return true;
  }

  // True when the text at p_ starts with n spaces.
  bool hasSpaces(int n) const {
    static const std::string kSpaces(256, ' ');
    const std::size_t k = static_cast<std::size_t>(n);
    if (left() < k) return false;
    if (k <= kSpaces.size()) return std::memcmp(p_, kSpaces.data(), k) == 0;
    for (std::size_t i = 0; i < k; ++i)
      if (p_[i] != ' ') return false;
    return true;
  }

  // Takes a record key k and what follows it when the text goes on with
  // them.
  bool keyThen(std::string_view k, std::string_view after) {
    return lit(k) && lit(after);
  }

  bool spaces(int n) {
    if (!hasSpaces(n)) return false;
    p_ += n;
    return true;
  }

  // The indentation of a key at column c, or nothing right after "- " or
  // ": ", where the writer puts the first key of a record on the same line.
  bool indent(int c) {
    if (inline_) {
      inline_ = false;
      return true;
    }
    return spaces(c);
  }

  // True when the line at p_ is indented by exactly c spaces.
  bool lineAt(int c) const {
    return hasSpaces(c) && left() > static_cast<std::size_t>(c) &&
           p_[c] != ' ' && p_[c] != '\n';
  }

  // True when the line at p_ is an item "- " at column c.
  bool itemAt(int c) const {
    const std::size_t k = static_cast<std::size_t>(c);
    return hasSpaces(c) && left() > k + 1 && p_[k] == '-' && p_[k + 1] == ' ';
  }

  // The line at p_, without its line feed; p_ moves past the line feed.
  bool line(std::string_view& out) {
    const void* nl = std::memchr(p_, '\n', left());
    if (nl == nullptr) return false;
    const char* e = static_cast<const char*>(nl);
    out = std::string_view(p_, static_cast<std::size_t>(e - p_));
    p_ = e + 1;
    return true;
  }

  // A text written as a value from p_ to the end of its last line;
  // continuation and content lines are indented by cont.
  bool text(int cont, std::string& out) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return doubleQuoted(cont, out) && lit("\n");
      case '\'':
        return singleQuoted(cont, out) && lit("\n");
      case '|':
        return literal(cont, out);
      case '!':
        return binary(cont, out);
      default:
        return plain(cont, out);
    }
  }

  // A text as a record keeps it: a view of the input where the text stands
  // there as it reads (plain on one line, quoted with no escape or fold),
  // otherwise a copy.
  bool text(int cont, TextRef& out) {
    const char* from = p_;
    if (p_ < end_ && *p_ != '"' && *p_ != '\'' && *p_ != '|' && *p_ != '!') {
      // Plain, and most often on one line: then the line is the text.
      std::string_view s;
      if (!line(s)) return false;
      if (!lineAt(cont)) {
        out = TextRef::viewOf(s);
        return true;
      }
      p_ = from;  // folded lines follow
    }
    if (!text(cont, scratch_)) return false;
    out = put(from, scratch_);
    return true;
  }

  // s, read from the text starting at from: a view of the input when the
  // bytes there (past an opening quote) are s, else a copy. A text decoded
  // again (the same response, given again) is copied once.
  TextRef put(const char* from, std::string_view s) {
    const char* at = from + (*from == '"' || *from == '\'' ? 1 : 0);
    if (static_cast<std::size_t>(end_ - at) >= s.size() &&
        std::memcmp(at, s.data(), s.size()) == 0)
      return TextRef::viewOf({at, s.size()});
    auto it = copies_.find(s);
    if (it == copies_.end()) it = copies_.insert(store_.keep(s)).first;
    return TextRef::viewOf(*it);
  }

  bool plain(int cont, std::string& out) {
    std::string_view s;
    if (!line(s)) return false;
    out.assign(s);
    // Folded lines follow at cont; nothing else the writer puts after a
    // text is indented that far.
    while (lineAt(cont)) {
      p_ += cont;
      if (!line(s)) return false;
      out += ' ';
      out.append(s);
    }
    return true;
  }

  bool hex(int digits, char32_t& c) {
    if (left() < static_cast<std::size_t>(digits)) return false;
    c = 0;
    for (int i = 0; i < digits; ++i) {
      char h = p_[i];
      int v = h >= '0' && h <= '9'   ? h - '0'
              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                     : -1;
      if (v < 0) return false;
      c = c << 4 | static_cast<char32_t>(v);
    }
    p_ += digits;
    return c <= 0x10FFFF;
  }

  // A double-quoted text, up to its closing quote. A fold is a line feed and
  // cont spaces standing for one space; cont < 0 allows none (a key).
  bool doubleQuoted(int cont, std::string& out) {
    ++p_;
    out.clear();
    for (;;) {
      const char* s = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && *p_ != '\n') ++p_;
      out.append(s, static_cast<std::size_t>(p_ - s));
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c == '\n') {
        if (cont < 0 || !spaces(cont)) return false;
        out += ' ';
        continue;
      }
      if (p_ == end_) return false;
      const char e = *p_++;
      char32_t u = 0;
      switch (e) {
        case '0':
          out += '\0';
          break;
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'v':
          out += '\v';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case 'e':
          out += '\x1B';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case ' ':
          out += ' ';
          break;
        case 'N':
          appendUtf8(out, 0x85);
          break;
        case 'L':
          appendUtf8(out, 0x2028);
          break;
        case 'P':
          appendUtf8(out, 0x2029);
          break;
        case 'x':
        case 'u':
        case 'U':
          if (!hex(e == 'x' ? 2 : e == 'u' ? 4 : 8, u)) return false;
          appendUtf8(out, u);
          break;
        default:
          return false;
      }
    }
  }

  // U+2028 or U+2029 at p_: characters that end a line where the writer
  // puts them as they are.
  bool separatorAt() const {
    return left() >= 3 && p_[0] == '\xE2' && p_[1] == '\x80' &&
           (p_[2] == '\xA8' || p_[2] == '\xA9');
  }

  // Spaces of the text written as they are or folded (a line feed and cont
  // spaces), from p_ up to e.
  bool flowSpaces(const char* e, int cont, std::string& out) {
    while (p_ < e) {
      if (*p_ == ' ') {
        ++p_;
      } else {
        ++p_;  // a line feed
        if (e - p_ < cont || !spaces(cont)) return false;
      }
      out += ' ';
    }
    return true;
  }

  // A single-quoted text, up to its closing quote; cont < 0: a key, which
  // is never folded. After a U+2028 or U+2029 the writer puts the
  // indentation of continuation lines before the next character other than
  // a space, that separator or a fold.
  bool singleQuoted(int cont, std::string& out) {
    ++p_;
    out.clear();
    for (;;) {
      const char* s = p_;
      while (p_ < end_ && *p_ != '\'' && *p_ != '\n' && *p_ != '\xE2') ++p_;
      out.append(s, static_cast<std::size_t>(p_ - s));
      if (p_ == end_) return false;
      if (*p_ == '\'') {
        if (left() >= 2 && p_[1] == '\'') {
          out += '\'';
          p_ += 2;
          continue;
        }
        ++p_;
        return true;
      }
      if (*p_ == '\n') {
        ++p_;
        if (cont < 0 || !spaces(cont)) return false;
        out += ' ';
        continue;
      }
      if (!separatorAt()) {
        out += *p_++;
        continue;
      }
      if (cont < 0) return false;
      out.append(p_, 3);
      p_ += 3;
      // The spaces and folds that follow, then the indentation, unless a
      // separator comes next.
      const char* e = p_;
      while (e < end_ && (*e == ' ' || *e == '\n')) ++e;
      const char* save = p_;
      p_ = e;
      const bool another = separatorAt();
      p_ = save;
      if (!another) {
        if (e - p_ < cont) return false;
        e -= cont;
        for (const char* q = e; q < e + cont; ++q)
          if (*q != ' ') return false;
      }
      if (!flowSpaces(e, cont, out)) return false;
      if (!another) p_ += cont;
    }
  }

  // A literal block: its header, then its lines at cont. A line ends with a
  // line feed, or after a U+2028 or U+2029, which the writer puts as they
  // are.
  bool literal(int cont, std::string& out) {
    ++p_;
    lit("2");
    char chomp = ' ';
    if (lit("-"))
      chomp = '-';
    else if (lit("+"))
      chomp = '+';
    if (!lit("\n")) return false;
    out.clear();
    for (;;) {
      // At the start of a line.
      if (p_ == end_) break;
      if (*p_ == '\n') {
        out += '\n';
        ++p_;
        continue;
      }
      if (separatorAt()) {
        out.append(p_, 3);
        p_ += 3;
        continue;
      }
      if (!hasSpaces(cont) || left() == static_cast<std::size_t>(cont) ||
          p_[cont] == '\n')
        break;
      p_ += cont;
      for (;;) {
        const char* s = p_;
        while (p_ < end_ && *p_ != '\n' && *p_ != '\xE2') ++p_;
        out.append(s, static_cast<std::size_t>(p_ - s));
        if (p_ == end_) return false;
        if (*p_ == '\n') {
          out += '\n';
          ++p_;
          break;
        }
        if (separatorAt()) {
          out.append(p_, 3);
          p_ += 3;
          break;
        }
        out += *p_++;
      }
    }
    if (chomp == '-') {
      if (out.empty() || out.back() != '\n') return false;
      out.pop_back();
    }
    return true;
  }

  // "!!binary " and the base64 form, on the line or as a literal block.
  bool binary(int cont, std::string& out) {
    if (!lit("!!binary ")) return false;
    std::string_view s;
    if (lit("|\n")) {
      buf_.clear();
      while (lineAt(cont)) {
        p_ += cont;
        if (!line(s)) return false;
        buf_.append(s);
      }
      return decodeBase64(buf_, out);
    }
    return line(s) && decodeBase64(s, out);
  }

  // The key of an identifier-keyed entry at p_ (its line indented by c),
  // with its colon. explicitKey: it took the "? " form.
  bool key(int c, std::string& out, bool& explicitKey) {
    explicitKey = false;
    if (lit("? ")) {
      explicitKey = true;
      return text(c + 2, out) && spaces(c) && lit(":");
    }
    switch (*p_) {
      case '"':
        return doubleQuoted(-1, out) && lit(":");
      case '\'':
        return singleQuoted(-1, out) && lit(":");
      case '!': {
        if (!lit("!!binary ")) return false;
        const void* colon = std::memchr(p_, ':', left());
        if (colon == nullptr) return false;
        const char* e = static_cast<const char*>(colon);
        std::string_view s(p_, static_cast<std::size_t>(e - p_));
        p_ = e + 1;
        return decodeBase64(s, out);
      }
      default:
        break;
    }
    // A plain key ends at the first colon followed by a space or a line
    // feed; it holds no line feed itself.
    for (const char* q = p_;;) {
      const void* colon =
          std::memchr(q, ':', static_cast<std::size_t>(end_ - q));
      if (colon == nullptr) return false;
      const char* e = static_cast<const char*>(colon);
      if (e + 1 < end_ && (e[1] == ' ' || e[1] == '\n')) {
        if (std::memchr(p_, '\n', static_cast<std::size_t>(e - p_)))
          return false;
        out.assign(p_, static_cast<std::size_t>(e - p_));
        p_ = e + 1;
        return true;
      }
      q = e + 1;
    }
  }

  // A mapping keyed by identifiers whose values are records, right after
  // its record key's colon; its keys stand at column c, their records at
  // c + 2. Its entries go into list, when given, in the text's order.
  // The offset of each entry's first byte goes into starts, when given.
  template <class M, class F>
  bool mapping(int c, M& m, EntryList<M>* list, F record,
               std::vector<std::size_t>* starts = nullptr) {
    if (lit(" {}\n")) return true;
    if (!lit("\n") || !lineAt(c)) return false;
    return entries(c, m, list, record, starts);
  }

  // The entries of such a mapping from p_ on, up to a line further left or
  // the end of the text.
  template <class M, class F>
  bool entries(int c, M& m, EntryList<M>* list, F record,
               std::vector<std::size_t>* starts = nullptr) {
    std::string k;
    while (lineAt(c)) {
      if (stopped()) return false;
      const std::size_t start = offset();
      if (starts != nullptr) starts->push_back(start);
      p_ += c;
      const char* from = p_;
      bool explicitKey;
      if (!key(c, k, explicitKey)) return false;
      if (explicitKey) {
        if (!lit(" ")) return false;
        inline_ = true;
      } else if (!lit("\n")) {
        return false;
      }
      if constexpr (std::is_same_v<typename M::key_type, TextRef>) {
        // The entry's slot is asked for from memory while its record is
        // read, and the record put in once read.
        const TextRef id = put(from + (explicitKey ? 2 : 0), k);
        const std::uint64_t h = M::hashOf(id);
        m.prefetch(h);
        typename M::mapped_type v{};
        if (!record(c + 2, v) || !m.emplaceHashed(id, h, std::move(v)))
          return false;
      } else {
        auto [it, fresh] = m.try_emplace(std::move(k));
        if (!fresh) return false;
        if (list != nullptr) list->push_back(&*it);
        if constexpr (std::is_same_v<typename M::mapped_type, user>)
          at_.users.push_back({&*it, start, 0, {}});
        if (!record(c + 2, it->second)) return false;
      }
      k.clear();
    }
    // A mapping ends at a line further left. A merge's conflict marker
    // line there ("<<<<<<< ours") is no part of any document: declined, so
    // that the YAML reader says what it is.
    return !conflictMarkerAt();
  }

  // Whether the line at p_ starts with seven of a conflict marker's
  // characters.
  bool conflictMarkerAt() const {
    if (left() < 7 || std::strchr("<|=>", *p_) == nullptr || *p_ == '\0')
      return false;
    for (int i = 1; i < 7; ++i)
      if (p_[i] != *p_) return false;
    return true;
  }

  // "key: text" at column c.
  template <class T>
  bool textField(int c, std::string_view k, T& out) {
    return indent(c) && keyThen(k, ": ") && text(c + 2, out);
  }

  bool intField(int c, std::string_view k, std::int64_t& out) {
    if (!indent(c) || !keyThen(k, ": ")) return false;
    std::string_view s;
    if (!line(s)) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  }

  // A list of texts after its key's colon, its items at column c.
  bool textList(int c, std::vector<std::string>& out) {
    if (lit(" []\n")) return true;
    if (!lit("\n") || !itemAt(c)) return false;
    while (itemAt(c)) {
      p_ += c + 2;
      out.emplace_back();
      if (!text(c + 2, out.back())) return false;
    }
    return true;
  }

  bool question(int c, ::Question& q) {
    return textField(c, keyOf<&::Question::Q>, q.Q) && indent(c) &&
           keyThen(keyOf<&::Question::Clues>, ":") && textList(c, q.Clues) &&
           indent(c) && keyThen(keyOf<&::Question::Tags>, ":") &&
           textList(c, q.Tags);
  }

  bool answer(int c, AnswerRecord& a) {
    return textField(c, keyOf<&AnswerRecord::Q>, a.Q) &&
           textField(c, keyOf<&AnswerRecord::A>, a.A) &&
           intField(c, keyOf<&AnswerRecord::TS>, a.TS) &&
           textField(c, keyOf<&AnswerRecord::Author>, a.Author);
  }

  // A history list after its key's colon; items at c, or at c + 2 after an
  // explicit key, where the first "- " follows ": " on its line.
  bool historyList(int c, bool explicitKey, std::vector<HistoryEntry>& list) {
    if (lit(" []\n")) return true;
    if (explicitKey) {
      if (!lit(" ")) return false;
      inline_ = true;
      c += 2;
    } else if (!lit("\n") || !itemAt(c)) {
      return false;
    }
    // Gathered in a list kept for the next one, then moved into a list of
    // exactly their number: a list grown entry by entry keeps up to twice
    // the room it needs, and there are hundreds of thousands of entries.
    std::vector<HistoryEntry>& got = historyScratch_;
    got.clear();
    do {
      if (!indent(c) || !lit("- ")) return false;
      inline_ = true;
      HistoryEntry& h = got.emplace_back();
      if (!textField(c + 2, keyOf<&HistoryEntry::A>, h.A) ||
          !intField(c + 2, keyOf<&HistoryEntry::TS>, h.TS) || !indent(c + 2) ||
          !keyThen(keyOf<&HistoryEntry::Pass>, ": "))
        return false;
      if (lit("true\n"))
        h.Pass = true;
      else if (!lit("false\n"))
        return false;
    } while (itemAt(c));
    list.assign(std::make_move_iterator(got.begin()),
                std::make_move_iterator(got.end()));
    return true;
  }

  bool userRecord(int c, user& u) {
    auto& lists = order_.histories.emplace_back();
    if (!indent(c) || !keyThen(keyOf<&user::Tags>, ":\n") || !spaces(c + 2) ||
        !keyThen(keyOf<&tags::Assignments>, ":") ||
        !textList(c + 2, u.Tags.Assignments) || !spaces(c) ||
        !keyThen(keyOf<&user::History>, ":"))
      return false;
    TextLayout::UserAt& at = at_.users.back();
    at.historyKey = offset();
    if (lit(" {}\n")) return true;
    if (!lit("\n") || !lineAt(c + 2)) return false;
    std::string k;
    while (lineAt(c + 2)) {
      if (stopped()) return false;
      const std::size_t start = offset();
      p_ += c + 2;
      bool explicitKey;
      if (!key(c + 2, k, explicitKey)) return false;
      auto [it, fresh] = u.History.try_emplace(std::move(k));
      if (!fresh) return false;
      lists.push_back(&*it);
      if (!historyList(c + 2, explicitKey, it->second)) return false;
      at.lists.push_back({&*it, start, it->second.size()});
      k.clear();
    }
    return true;
  }

  bool cadence(std::vector<duration>& out) {
    if (lit(" []\n")) return true;
    if (!lit("\n") || !itemAt(0)) return false;
    std::string t;
    while (itemAt(0)) {
      p_ += 2;
      if (!text(2, t)) return false;
      Result<duration> d = parseDuration(t);
      if (!d) return false;
      out.push_back(*d);
    }
    return true;
  }

  // Whether another part of the reading declined the text already, so
  // that this one need not go on.
  bool stopped() const {
    return stop_ != nullptr && stop_->load(std::memory_order_relaxed);
  }

 public:
  // The flag another part of the reading sets when it declines.
  void stopWhen(const std::atomic<bool>* stop) { stop_ = stop; }

 private:
  const char* p_;
  const char* begin_;
  const char* end_;
  const std::atomic<bool>* stop_ = nullptr;
  bool inline_ = false;  // the next key follows on the current line
  std::string buf_;      // base64 lines
  std::vector<HistoryEntry> historyScratch_;  // see historyList
  std::string scratch_;                       // a text being read
  TextStore& store_;
  std::unordered_set<std::string_view> copies_;  // texts in store_
  EntryOrder& order_;
  TextLayout& at_;
};

}  // namespace

namespace {

// Texts from this size on are read with help from other threads; smaller
// ones, the same way on this one.
constexpr std::size_t kThreaded = std::size_t{1} << 20;

// f() on a thread of its own, or when no thread can be had, on the one that
// asks for the result.
template <class F>
std::future<bool> later(bool threaded, F f) {
  if (threaded) {
    try {
      return std::async(std::launch::async, f);
    } catch (const std::system_error&) {
    }
  }
  return std::async(std::launch::deferred, f);
}

// Where the first line "users:" of text starts; text.size() when there is
// none. Looked for in pieces side by side by up to threads threads.
std::size_t firstUsersLine(std::string_view text, std::size_t threads) {
  static constexpr std::string_view kLine = "\nusers:";
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  const std::size_t pieces = text.size() / kPiece + 1;
  std::vector<std::size_t> found(pieces, text.size());
  parallelFor(pieces, threads, [&](std::size_t i) {
    // Each piece looks at the lines that start within it.
    const std::size_t from = i * kPiece;
    const std::size_t to =
        std::min(text.size(), from + kPiece + kLine.size() - 1);
    const void* at =
        ::memmem(text.data() + from, to - from, kLine.data(), kLine.size());
    if (at != nullptr)
      found[i] =
          static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) +
          1;
  });
  for (std::size_t f : found)
    if (f != text.size()) return f;
  return text.size();
}

}  // namespace

namespace {

bool FastReader::knowledgeInPieces(Contents& db, std::size_t end,
                                   std::size_t pieces, bool threaded) {
  // The answers are most of the document: room in the mapping's table for
  // them up front, so that it need not grow on the way. An answer and its
  // history entry take some 270 bytes; spare room costs two slots of 8
  // bytes each, and the guess errs low, since growing once costs little.
  db.Knowledge.Answers.reserve(static_cast<std::size_t>(end_ - p_) / 300);
  if (!(keyThen(keyOf<&Contents::Knowledge>, ":\n") && spaces(2) &&
        keyThen(keyOf<&knowledge::Questions>, ":") &&
        mapping(4, db.Knowledge.Questions, &order_.questions,
                [this](int c, ::Question& q) { return question(c, q); }) &&
        spaces(2) && keyThen(keyOf<&knowledge::Answers>, ":") &&
        (at_.answersKey = offset(), true)))
    return false;
  if (lit(" {}\n")) return (at_.answersEnd = offset(), true);
  if (!lit("\n") || !lineAt(4)) return false;
  // The cuts: past each mark, the first line at column 4 that starts with
  // neither a space nor the ':' of an explicit key's value.
  const std::size_t first = offset();
  if (first >= end) return false;
  std::vector<std::size_t> cuts{first};
  if (end > first && pieces > 1) {
    const std::size_t step = (end - first) / pieces;
    for (std::size_t i = 1; i < pieces; ++i) {
      std::size_t at = std::max(cuts.back(), first + i * step);
      for (;;) {
        const void* nl = std::memchr(begin_ + at, '\n', end - at);
        if (nl == nullptr) {
          at = end;
          break;
        }
        at =
            static_cast<std::size_t>(static_cast<const char*>(nl) - begin_) + 1;
        if (end - at > 5 && std::memcmp(begin_ + at, "    ", 4) == 0 &&
            begin_[at + 4] != ' ' && begin_[at + 4] != ':')
          break;
      }
      if (at >= end) break;
      if (at > cuts.back()) cuts.push_back(at);
    }
  }
  cuts.push_back(end);
  // The pieces after the first, each read on its own; futures go before
  // what they read.
  std::vector<AnswerPiece> got(cuts.size() - 2);
  std::atomic<bool> failed{false};  // a piece was declined: the others stop
  std::vector<std::future<bool>> reading;
  reading.reserve(got.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    reading.push_back(later(threaded, [this, i, &got, &cuts, &failed] {
      EntryOrder none;
      TextLayout unused;
      FastReader r(std::string_view(begin_, cuts[i + 2]), *got[i].texts, none,
                   unused, cuts[i + 1]);
      r.stopWhen(&failed);
      const bool read = r.answersOf(got[i]);
      if (!read) failed.store(true);
      return read;
    }));
  // The first piece here, straight into the mapping.
  const char* const whole = end_;
  end_ = begin_ + cuts[1];
  bool ok = entries(
      4, db.Knowledge.Answers, nullptr,
      [this](int c, AnswerRecord& a) { return answer(c, a); }, &at_.answers);
  ok = ok && p_ == end_;
  if (!ok) failed.store(true);
  end_ = whole;
  // Then each other piece, in order, once read: each must start where the
  // one before ended. The places of the answers take exactly their room.
  std::size_t reached = offset();
  for (std::size_t i = 0; i < got.size() && ok; ++i) ok = reading[i].get();
  if (ok) {
    std::size_t total = at_.answers.size();
    for (const AnswerPiece& piece : got) total += piece.size;
    at_.answers.reserve(total);
  }
  for (std::size_t i = 0; i < got.size() && ok; ++i) {
    AnswerPiece& piece = got[i];
    if (cuts[i + 1] != reached) ok = false;
    reached = piece.end;
    if (!ok) continue;
    FlatMap<AnswerRecord>& m = db.Knowledge.Answers;
    for (std::size_t b = 0; b < piece.blocks.size() && ok; ++b) {
      const std::size_t n =
          std::min(AnswerPiece::kBlock, piece.size - b * AnswerPiece::kBlock);
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t e = b * AnswerPiece::kBlock + j;
        if (e + 8 < piece.size) m.prefetch(piece.hashes[e + 8]);
        auto& entry = piece.blocks[b][j];
        if (!m.emplaceHashed(entry.first, piece.hashes[e],
                             std::move(entry.second))) {
          ok = false;  // a key given twice
          break;
        }
      }
      piece.blocks[b].reset();
    }
    at_.answers.insert(at_.answers.end(), piece.starts.begin(),
                       piece.starts.end());
    store_.hold(std::move(piece.texts));
  }
  if (!ok || reached != end) return false;
  p_ = begin_ + end;
  at_.answersEnd = end;
  return !conflictMarkerAt();
}

}  // namespace

bool readWrittenForm(std::shared_ptr<const std::string> input, Contents& db,
                     bool* rendering, TextLayout* layout) {
  const std::string_view text = *input;
  return readWrittenForm(text, std::move(input), db, rendering, layout);
}

bool readWrittenForm(std::string_view text, std::shared_ptr<const void> input,
                     Contents& db, bool* rendering, TextLayout* layout) {
  if (!db.Knowledge.Questions.empty() || !db.Knowledge.Answers.empty() ||
      !db.Users.empty() || !db.Cadence.empty())
    return false;
  // The records' views lead into the input, and their copies into a store
  // of their own, kept by db only once all is read and found the same.
  auto texts = std::make_shared<TextStore>();
  EntryOrder read;
  TextLayout laid;
  bool same = false, keyOrdered = false;
  // The rest's copies of texts, which it reads on a thread of its own.
  auto restTexts = std::make_shared<TextStore>();
  {
    const bool threaded = text.size() >= kThreaded;
    const std::size_t threads = threaded ? workThreads() : 1;
    // The knowledge is read here, and the rest at the same time on a
    // thread of its own, from the first line "users:" on: in the writer's
    // form the only one, since every other line before the cadence is
    // indented. Should the text be otherwise, the two do not meet where the
    // answers end, and the text is declined. Once each is read, its
    // rendering is compared with its bytes of the text, and its keys are
    // sorted to tell whether they are in key order, on threads of their
    // own. The two readings fill records, lists and places apart from each
    // other's, and the work on each only reads what its reading filled.
    // What a thread raises (out of memory) comes out of get() here, as it
    // would on one thread, and on every way out each one still running is
    // waited for (the futures go before what they read).
    std::atomic<bool> declined{false};  // the knowledge was: stop the rest
    // A text that does not even start as the written form does (say, with
    // a comment) is declined before any thread is started.
    const std::size_t split = text.starts_with("knowledge:\n")
                                  ? firstUsersLine(text, threads)
                                  : text.size();
    bool restOrdered = false;
    std::future<bool> restRead, knowledgeSame, knowledgeSorted;
    if (split != text.size())
      restRead = later(threaded, [&]() -> bool {
        FastReader rest(text, *restTexts, read, laid, split);
        rest.stopWhen(&declined);
        if (!rest.restPart(db) || declined.load()) return false;
        std::future<bool> sorted;
        if (rendering != nullptr)
          sorted = later(threaded, [&] {
            return inKeyOrder(db, read, DocumentPart::rest);
          });
        const bool same =
            rendersInOrderAs(db, read, laid, text, DocumentPart::rest, threads);
        if (sorted.valid()) restOrdered = sorted.get();
        return same;
      });
    FastReader reader(text, *texts, read, laid);
    // Small texts are cut too, so that the cutting is always tried.
    const bool knowledgeRead =
        restRead.valid() &&
        reader.knowledgeInPieces(db, split, threaded ? threads : 3, threaded);
    if (knowledgeRead) {
      knowledgeSame = later(threaded, [&] {
        return rendersInOrderAs(db, read, laid, text, DocumentPart::knowledge,
                                threads);
      });
      if (rendering != nullptr)
        knowledgeSorted = later(threaded, [&] {
          return inKeyOrder(db, read, DocumentPart::knowledge);
        });
    } else {
      declined.store(true);
    }
    const bool restSame = restRead.valid() && restRead.get();
    same = knowledgeRead && knowledgeSame.get() && restSame &&
           split == laid.answersEnd;
    if (knowledgeSorted.valid())
      keyOrdered = knowledgeSorted.get() && restOrdered;
    if (rendering != nullptr) *rendering = keyOrdered;
  }
  // Without the question of the order, the layout is the text's whatever
  // its order.
  if (same && (keyOrdered || rendering == nullptr) && layout != nullptr)
    *layout = std::move(laid);
  if (!same) {
    db.Knowledge = {};
    db.Users = {};
    db.Cadence = {};
    return false;
  }
  texts->hold(std::move(input));
  texts->hold(std::move(restTexts));
  db.store().hold(std::move(texts));
  return true;
}

// The parser hands over the whole first document as a flat array of nodes in
// document order. The reader walks it once, from the root, with one
// overload of value() per field type of the store, so every node lands
// directly in its record: no intermediate tree, no copies. A record's keys
// are matched to its fields by its layout table (records.h). An alias is read
// by walking its anchored subtree again in place, which gives a fresh copy
// wherever it is used.
//
// The record types nest only a few levels deep, so the recursion of value()
// is bounded by the layout. The one construct that nests without bound into
// the same record, merge keys (through chains of aliases, too), is walked
// with an explicit stack of frames in entries(). Values of the wrong kind are
// never descended into, nor are values under keys no record has, so deep
// nesting elsewhere costs nothing.
//
// Values of the wrong kind are noted and reading goes on; fatal errors set
// fatal_ and unwind at once (St::Stop).
//
// When the text is the caller's to consume, the memory of what has been read
// is given back to the system as the reading goes (see releaseBefore), so the
// records do not sit beside the whole text and its tree at the end.

#include "yamldb/read.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "duration/duration.h"
#include "printable.h"
#include "yamldb/base64.h"
#include "yamldb/hints.h"
#include "yamldb/parse.h"
#include "yamldb/scalar.h"

namespace {

// Gives the whole pages within [begin, end) back to the system; they read as
// zeros afterwards. Returns the end of what was given back (begin when
// nothing was).
const char* releasePages(const char* begin, const char* end) {
  static const std::uintptr_t page =
      static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  std::uintptr_t b =
      (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  std::uintptr_t e = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (e <= b) return begin;
  ::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
  return reinterpret_cast<const char*>(e);
}

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

enum class St { Stop, Skip, Ok };  // Skip: a value of the wrong kind, noted

enum class TagKind {
  None,
  Str,
  Binary,
  Int,
  Float,
  Bool,
  Null,
  Timestamp,
  Merge,
  Other
};

TagKind tagKind(std::string_view tag) {
  if (tag.empty()) return TagKind::None;
  if (!tag.starts_with(kCoreTagPrefix)) return TagKind::Other;
  std::string_view t = tag.substr(kCoreTagPrefix.size());
  if (t == "str") return TagKind::Str;
  if (t == "binary") return TagKind::Binary;
  if (t == "int") return TagKind::Int;
  if (t == "float") return TagKind::Float;
  if (t == "bool") return TagKind::Bool;
  if (t == "null") return TagKind::Null;
  if (t == "timestamp") return TagKind::Timestamp;
  if (t == "merge") return TagKind::Merge;
  return TagKind::Other;
}

// "tag:yaml.org,2002:int" is written "!!int"; other tags as given.
std::string shortTag(std::string_view tag) {
  if (tag.starts_with(kCoreTagPrefix))
    return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  return std::string(tag);
}

const char* kindTag(PlainKind k) {
  switch (k) {
    case PlainKind::Null:
      return "!!null";
    case PlainKind::Bool:
      return "!!bool";
    case PlainKind::Int:
    case PlainKind::Uint:
      return "!!int";
    case PlainKind::Float:
      return "!!float";
    case PlainKind::Timestamp:
      return "!!timestamp";
    case PlainKind::Merge:
      return "!!merge";
    case PlainKind::Text:
      break;
  }
  return "!!str";
}

bool isNullWord(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// The share of nodes read inside aliases that is still allowed, given the
// number of nodes read in all.
double allowedAliasRatio(std::uint64_t read) {
  if (read <= 400000) return 0.99;
  if (read >= 4000000) return 0.10;
  return 0.99 - 0.89 * (static_cast<double>(read - 400000) / 3600000.0);
}

// A text of decimal digits alone, with no leading zero (a YAML 1.1 octal),
// that fits an int64, into out.
bool plainDecimal(std::string_view s, std::int64_t& out) {
  if (s.empty() || s.size() > 19 || (s[0] == '0' && s.size() > 1)) return false;
  std::uint64_t v = 0;  // 19 digits fit 64 bits unsigned
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

// The names of the expected types in reports of values of the wrong kind.
const char* typeName(ValueKind k) {
  switch (k) {
    case ValueKind::Text:
    case ValueKind::Step:  // a step is read as text
      return "string";
    case ValueKind::Number:
      return "int64";
    case ValueKind::Flag:
      return "bool";
    case ValueKind::Texts:
      return "[]string";
    case ValueKind::Steps:
      return "[]duration";
    case ValueKind::Attempts:
      return "[]History";
    case ValueKind::Questions:
      return "map[IDQ]Question";
    case ValueKind::Answers:
      return "map[IDA]Answer";
    case ValueKind::Users:
      return "map[IDU]user";
    case ValueKind::Histories:
      return "map[IDQ][]History";
    case ValueKind::Document:
      return "yamlDB";
    case ValueKind::Knowledge:
      return "knowledge";
    case ValueKind::Question:
      return "Question";
    case ValueKind::Answer:
      return "Answer";
    case ValueKind::Attempt:
      return "History";
    case ValueKind::Tags:
      return "tags";
    case ValueKind::User:
      return "user";
  }
  return "";
}

// The kind of what out holds.
template <class T>
constexpr ValueKind kindIn(const T&) {
  return kindOf<T>;
}

// A record as notes on its keys name it.
const char* recordName(ValueKind k) {
  switch (k) {
    case ValueKind::Document:
      return "the top level";
    case ValueKind::Knowledge:
      return "knowledge";
    case ValueKind::Question:
      return "a question";
    case ValueKind::Answer:
      return "an answer";
    case ValueKind::User:
      return "a user";
    case ValueKind::Tags:
      return "a user's tags";
    case ValueKind::Attempt:
      return "a history entry";
    default:
      return "";
  }
}

// The names of the mappings keyed by identifiers, for notes on repeats: the
// keys they stand under (literals, so their views end in a NUL).
const char* mapName(const IdMap<Question>&) {
  return keyOf<&knowledge::Questions>.data();
}
const char* mapName(const FlatMap<AnswerRecord>&) {
  return keyOf<&knowledge::Answers>.data();
}
const char* mapName(const IdMap<user>&) {
  return keyOf<&Contents::Users>.data();
}
const char* mapName(const IdMap<std::vector<HistoryEntry>>&) {
  return keyOf<&user::History>.data();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The edit distance of a and b (insertions, deletions, substitutions and
// swaps of neighbours), letters compared without regard to case; a and b
// are short keys.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> d((a.size() + 1) * (b.size() + 1));
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
    return d[i * (b.size() + 1) + j];
  };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      std::size_t v = std::min(
          {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1]))
        v = std::min(v, at(i - 2, j - 2) + 1);
      at(i, j) = v;
    }
  return at(a.size(), b.size());
}

// The key of fields that name most likely stands for.
std::string_view nearMiss(std::string_view name,
                          std::span<const FieldInfo> fields) {
  std::string_view best;
  std::size_t bestDistance = 3;
  for (const FieldInfo& f : fields)
    if (std::size_t d = slipDistance(name, f.key); d < bestDistance) {
      best = f.key;
      bestDistance = d;
    }
  return best;
}

}  // namespace

std::size_t slipDistance(std::string_view name, std::string_view known) {
  constexpr std::size_t kFar = 3;
  if (name.size() > 40 || known.size() > 40) return kFar;
  const std::size_t allowed = known.size() >= 5 ? 2 : 1;
  const std::size_t d = editDistance(name, known);
  // A one-letter key is only ever the same letter in another case.
  if (d > allowed || (known.size() == 1 && d > 0)) return kFar;
  return d;
}

namespace {

class Reader {
 public:
  // consume: the tree and its input are of no use once read, and their
  // memory may be given back on the way.
  Reader(const Tree& t, bool consume, ReadExtras extras)
      : t_(t),
        lines_(extras.lines),
        notes_(extras.notes),
        hints_(extras.hints),
        consume_(consume && t.names.empty()),
        nodesDone_(reinterpret_cast<const char*>(t.nodes.data())),
        inputDone_(t.input.data()) {
    tagKinds_.reserve(t.tags.size());
    for (const std::string& tag : t.tags) tagKinds_.push_back(tagKind(tag));
  }

  Result<> run(Contents& c) {
    store_ = &c.store();
    read(0, c);
    if (notes_) tidyNotes();
    if (fatal_) return fail(std::move(*fatal_));
    if (wrong_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& w : wrong_) {
      text += "\n  ";
      text += w;
    }
    return fail(std::move(text));
  }

 private:
  // One mapping whose entries are being applied, or the list of merge
  // sources still to apply (from its last item back to its first).
  struct Frame {
    std::uint32_t next;   // mapping: index of the next key
    std::uint32_t left;   // children (mapping) or sources (list) still to go
    std::uint32_t start;  // list: where its sources begin in sources_
    bool isList;
    bool viaAlias;  // reached through an alias: aliasDepth_ drops on pop
  };

  const Node& node(std::uint32_t i) const { return t_.nodes[i]; }

  // The index of the node after i's subtree.
  std::uint32_t after(std::uint32_t i) const {
    const Node& n = node(i);
    return n.kind == NodeKind::Sequence || n.kind == NodeKind::Mapping ? n.a
                                                                       : i + 1;
  }

  St fatal(std::string text) {
    fatal_ = Error{std::move(text)};
    // The values of the wrong kind noted so far are not reported now.
    if (hints_) hints_->clear();
    return St::Stop;
  }

  St selfContained(const Node& alias) {
    return fatal("yaml: anchor '" + t_.names[alias.b] +
                 "' value contains itself");
  }

  St badMerge() {
    return fatal(
        "yaml: map merge requires map or sequence of maps as the value");
  }

  // Counts one node read (n, when given, is that node); stops the reading
  // when aliases expand too far. Besides their share of the nodes, the bytes
  // of texts read inside aliases are bounded: every such text is a copy,
  // and one long text under many aliases is few nodes but would fill memory.
  bool count(const Node* n = nullptr) {
    ++read_;
    if (aliasDepth_ > 0) {
      ++inAlias_;
      if (n && n->kind == NodeKind::Scalar) inAliasBytes_ += n->b;
    }
    if ((inAlias_ > 100 && read_ > 1000 &&
         static_cast<double>(inAlias_) / static_cast<double>(read_) >
             allowedAliasRatio(read_)) ||
        inAliasBytes_ > (std::uint64_t{16} << 20) + 16 * t_.input.size()) {
      fatal("yaml: document contains excessive aliasing");
      return false;
    }
    return true;
  }

  // The kind of a scalar node: explicit tags first, then the plain rules.
  // Fails (false) when a tag of a kind does not fit the scalar.
  bool classify(const Node& n, Plain& p) {
    std::string_view s = t_.text(n);
    TagKind tk = tagKinds_[n.tag];
    p = Plain{};
    switch (tk) {
      case TagKind::None:
        if (n.style == ScalarStyle::Plain) p = resolvePlain(s);
        return true;
      case TagKind::Int:
      case TagKind::Float:
      case TagKind::Bool:
      case TagKind::Null:
      case TagKind::Timestamp:
        break;
      default:
        return true;  // text
    }
    p = resolvePlain(s);
    bool fits = false;
    switch (tk) {
      case TagKind::Int:
        fits = p.kind == PlainKind::Int || p.kind == PlainKind::Uint;
        break;
      case TagKind::Float:
        if (p.kind == PlainKind::Int) p.f = static_cast<double>(p.i);
        if (p.kind == PlainKind::Uint) p.f = static_cast<double>(p.u);
        if (p.kind == PlainKind::Int || p.kind == PlainKind::Uint)
          p.kind = PlainKind::Float;
        fits = p.kind == PlainKind::Float;
        break;
      case TagKind::Bool:
        fits = p.kind == PlainKind::Bool;
        break;
      case TagKind::Null:
        fits = p.kind == PlainKind::Null;
        break;
      default:
        fits = p.kind == PlainKind::Timestamp;
        break;
    }
    if (fits) return true;
    fatal("yaml: cannot decode " + std::string(kindTag(p.kind)) + " `" +
          printable(s) + "` as a " + shortTag(t_.tag(n)));
    return false;
  }

  // The text a text field takes from a scalar: its own text, decoded for
  // !!binary, empty for a null. buf holds decoded bytes.
  bool scalarText(const Node& n, std::string_view& out, std::string& buf) {
    std::string_view s = t_.text(n);
    switch (tagKinds_[n.tag]) {
      case TagKind::None:
        out = n.style == ScalarStyle::Plain && isNullWord(s)
                  ? std::string_view()
                  : s;
        return true;
      case TagKind::Binary:
        if (!decodeBase64(s, buf)) {
          fatal("yaml: !!binary value contains invalid base64 data");
          return false;
        }
        out = buf;
        return true;
      case TagKind::Int:
      case TagKind::Float:
      case TagKind::Bool:
      case TagKind::Null:
      case TagKind::Timestamp: {
        Plain p;
        if (!classify(n, p)) return false;
        out = p.kind == PlainKind::Null ? std::string_view() : s;
        return true;
      }
      default:
        out = s;
        return true;
    }
  }

  // Notes node i as a value of the wrong kind for a field of the given
  // type; p is the scalar's kind. The value's first bytes are quoted with
  // control characters, and a character cut in two, escaped.
  St wrong(std::uint32_t i, ValueKind type, const Plain* p = nullptr) {
    const Node& n = node(i);
    std::string w = "line " + std::to_string(n.line) + ": cannot unmarshal ";
    if (n.kind == NodeKind::Sequence) {
      w += "!!seq";
    } else if (n.kind == NodeKind::Mapping) {
      w += "!!map";
    } else {
      w += n.tag ? shortTag(t_.tag(n))
                 : std::string(kindTag(p ? p->kind : PlainKind::Text));
      std::string_view s = t_.text(n);
      w += " `";
      if (s.size() > 10) {
        w += printable(s.substr(0, 7));
        w += "...";
      } else {
        w += printable(s);
      }
      w += "`";
    }
    w += " into ";
    w += typeName(type);
    wrong_.push_back(std::move(w));
    // Each hint walks from the root to find its place, so only the first
    // values of the wrong kind get one: a deck with thousands of them
    // would otherwise cost time in the square of its size.
    if (hints_ && hints_->size() < kMaxHints && wrong_.size() <= kMaxHints) {
      // A hint once: the report already lists every place.
      ReadHint hint = wrongHint(i, type);
      bool known = false;
      for (const ReadHint& h : *hints_) known = known || h.text == hint.text;
      if (!known) hints_->push_back(std::move(hint));
    }
    return St::Skip;
  }

  // Where node i stands, for hints: the key whose value it is, or whose
  // value is the list it is an item of. Found by a walk from the root, which
  // is fine on the way to a failure.
  struct Place {
    std::string_view field;
    bool item = false;          // an item of a list
    bool key = false;           // a mapping's key
    std::uint32_t keyLine = 0;  // of the key whose value it is
  };
  Place placeOf(std::uint32_t i) const {
    Place pl;
    std::string_view field;
    for (std::uint32_t p = 0; i > p;) {
      const Node& n = node(p);
      if (n.kind != NodeKind::Mapping && n.kind != NodeKind::Sequence)
        return pl;
      const bool map = n.kind == NodeKind::Mapping;
      std::uint32_t c = p + 1;
      std::string_view key;
      std::uint32_t keyLine = 0;
      bool descended = false;
      for (std::uint32_t k = 0; k < n.b && !descended; k++, c = after(c)) {
        const bool atKey = map && k % 2 == 0;
        if (atKey) {
          key = node(c).kind == NodeKind::Scalar ? t_.text(node(c)) : "";
          keyLine = node(c).line;
        }
        if (i < c || i >= after(c)) continue;
        if (c == i) {
          pl.field = map && !atKey ? key : field;
          pl.item = !map;
          pl.key = atKey;
          pl.keyLine = map && !atKey ? keyLine : 0;
          return pl;
        }
        if (map) field = atKey ? std::string_view() : key;
        p = c;
        descended = true;
      }
      if (!descended) return pl;
    }
    return pl;
  }

  // How to mend node i, a value of the wrong kind for a place of kind type.
  ReadHint wrongHint(std::uint32_t i, ValueKind type) const {
    const Node& n = node(i);
    WrongValue w;
    w.expected = type;
    w.got = n.kind == NodeKind::Sequence  ? "a list"
            : n.kind == NodeKind::Mapping ? "a mapping"
                                          : "a single value";
    // Memory given back behind the reading reads as zeros: the place is
    // not known then, and the hint names no field.
    w.placeKnown =
        nodesDone_ == reinterpret_cast<const char*>(t_.nodes.data()) &&
        inputDone_ == t_.input.data();
    if (!w.placeKnown) return {n.line, wrongKindHint(w)};
    const Place pl = placeOf(i);
    w.field = printable(pl.field);
    w.item = pl.item;
    w.key = pl.key;
    // A field of the record above, dedented to where the identifiers
    // stand, reads as a record of that name: its key's line is the slip.
    if (!pl.item && !pl.key && pl.keyLine != 0 &&
        (type == ValueKind::Question || type == ValueKind::Answer ||
         type == ValueKind::User))
      for (const FieldInfo& f : fieldsOf(type))
        if (f.key == pl.field) {
          w.dedentedField = true;
          return {pl.keyLine, wrongKindHint(w)};
        }
    // A plain "Hint: it is B" is read as a mapping of one key.
    if (n.kind == NodeKind::Mapping && n.b == 2) {
      const Node& k = node(i + 1);
      const Node& v = node(after(i + 1));
      if (k.kind == NodeKind::Scalar && v.kind == NodeKind::Scalar &&
          k.style == ScalarStyle::Plain && v.style == ScalarStyle::Plain &&
          k.line == n.line && v.line == n.line) {
        w.meant = std::string(t_.text(k)) + ": " + std::string(t_.text(v));
        // Written as an item of a block list ("- Hint: ...") or in
        // brackets ("[a, Hint: ...]"): the example follows suit.
        w.lead = w.field + ": ";
        if (pl.item) {
          w.lead.clear();
          std::string_view in = t_.input;
          for (std::size_t at = k.a; k.a < in.size() && at-- > 0;) {
            if (in[at] == ' ') continue;
            if (in[at] == '-') w.lead = "- ";
            break;
          }
        }
      }
    }
    return {n.line, wrongKindHint(w)};
  }

  // A scalar where a collection or record is expected: a null empties out,
  // anything else is a value of the wrong kind.
  template <class T>
  St scalarForCollection(std::uint32_t i, T& out) {
    Plain p;
    if (!classify(node(i), p)) return St::Stop;
    if (p.kind != PlainKind::Null) return wrong(i, kindIn(out), &p);
    out = T{};
    return St::Ok;
  }

  // Reads node i (which may be an alias) into out.
  template <class T>
  St read(std::uint32_t i, T& out) {
    const Node& n = node(i);
    if (!count(&n)) return St::Stop;
    if (n.kind != NodeKind::Alias) return value(i, out);
    if (n.a == Node::kSelf) return selfContained(n);
    ++aliasDepth_;
    St s = count(&node(n.a)) ? value(n.a, out) : St::Stop;
    --aliasDepth_;
    return s;
  }

  // Applies the entries of mapping m, merge keys included, calling
  // f(key, value, direct) for every ordinary entry in the order they take
  // effect; direct: the entry stands in m itself rather than being merged in.
  template <class F>
  St entries(std::uint32_t m, F&& f) {
    const size_t base = frames_.size();
    frames_.push_back({m + 1, node(m).b, 0, false, false});
    St s = St::Ok;
    while (frames_.size() > base && s != St::Stop) {
      Frame& fr = frames_.back();
      if (fr.left == 0) {
        pop();
      } else if (fr.isList) {
        --fr.left;
        s = pushSource(sources_[fr.start + fr.left], false);
      } else {
        std::uint32_t k = fr.next, v = after(k);
        fr.next = after(v);
        fr.left -= 2;
        // fr may move from here on: f and pushSource push frames.
        const bool direct = frames_.size() == base + 1;
        s = isMerge(k) ? pushSource(v, true) : f(k, v, direct);
      }
    }
    while (frames_.size() > base) pop();
    return s == St::Stop ? St::Stop : St::Ok;
  }

  void pop() {
    const Frame& fr = frames_.back();
    if (fr.viaAlias) --aliasDepth_;
    if (fr.isList) {
      sources_.resize(fr.start);
      --lists_;
    }
    frames_.pop_back();
  }

  bool isMerge(std::uint32_t k) const {
    const Node& n = node(k);
    if (n.kind != NodeKind::Scalar || t_.text(n) != "<<") return false;
    TagKind tk = tagKinds_[n.tag];
    return tk == TagKind::Merge ||
           (tk == TagKind::None && n.style == ScalarStyle::Plain);
  }

  // Makes the value of a merge key (or one item of a list of them) the next
  // thing entries() applies.
  St pushSource(std::uint32_t v, bool listAllowed) {
    const Node& n = node(v);
    if (n.kind == NodeKind::Sequence && listAllowed) {
      const std::uint32_t start = static_cast<std::uint32_t>(sources_.size());
      std::uint32_t c = v + 1;
      for (std::uint32_t k = 0; k < n.b; k++, c = after(c))
        sources_.push_back(c);
      frames_.push_back({0, n.b, start, true, false});
      ++lists_;
      return St::Ok;
    }
    if (n.kind == NodeKind::Mapping) {
      if (!count()) return St::Stop;
      frames_.push_back({v + 1, n.b, 0, false, false});
      return St::Ok;
    }
    if (n.kind != NodeKind::Alias) return badMerge();
    if (n.a == Node::kSelf) return selfContained(n);
    const Node& target = node(n.a);
    if (target.kind != NodeKind::Mapping) return badMerge();
    if (!count()) return St::Stop;
    ++aliasDepth_;  // until the frame is popped
    frames_.push_back({n.a + 1, target.b, 0, false, true});
    return count() ? St::Ok : St::Stop;
  }

  // The text of a record key, in a view valid until the next key.
  St keyName(std::uint32_t k, std::string_view& name) {
    const Node* n = &node(k);
    if (!count(n)) return St::Stop;
    if (n->kind == NodeKind::Alias) {
      if (n->a == Node::kSelf) return selfContained(*n);
      ++aliasDepth_;
      bool ok = count(&node(n->a));
      --aliasDepth_;
      if (!ok) return St::Stop;
      k = n->a;
      n = &node(k);
    }
    if (n->kind != NodeKind::Scalar) return wrong(k, ValueKind::Text);
    return scalarText(*n, name, keyBuf_) ? St::Ok : St::Stop;
  }

  // A mapping read into a record: each key names a field, others are
  // ignored with their values.
  template <DocumentRecord R>
  St record(std::uint32_t i, R& out) {
    // The lines of the keys given directly in i, by field.
    std::uint32_t firstLines[std::tuple_size_v<
        std::remove_const_t<decltype(LayoutOf<R>::fields)>>] = {};
    return entries(i, [&](std::uint32_t k, std::uint32_t v, bool direct) {
      std::string_view name;
      St s = keyName(k, name);
      if (s != St::Ok) return s;
      if (notes_) noteKey(kindOf<R>, name, k, direct, firstLines);
      keyLine_ = node(k).line;
      return field(out, name, v);
    });
  }

  // Notes the key name at node k of a record of kind r when the record has
  // no such key, or when it was given before in the same mapping.
  void noteKey(ValueKind r, std::string_view name, std::uint32_t k, bool direct,
               std::uint32_t* firstLines) {
    const std::uint32_t line = node(k).line;
    const std::span<const FieldInfo> fields = fieldsOf(r);
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].key != name) continue;
      if (!direct) return;
      if (firstLines[f] == 0)
        firstLines[f] = line;
      else
        addNote({ReadNote::Kind::RepeatedKey, line, firstLines[f],
                 std::string(name), recordName(r)});
      return;
    }
    addNote({ReadNote::Kind::UnknownKey, line, 0, std::string(name),
             recordName(r), nearMiss(name, fields), keyList(r).c_str()});
  }

  // Keeps a note; the fields left out are empty.
  struct NoteFields {
    ReadNote::Kind kind;
    std::uint32_t line, firstLine;
    std::string key;
    const char* where;
    std::string_view suggestion = {};
    const char* known = "";
  };
  void addNote(NoteFields f) {
    ReadNote n;
    n.kind = f.kind;
    n.line = f.line;
    n.firstLine = f.firstLine;
    n.key = std::move(f.key);
    n.where = f.where;
    n.suggestion = f.suggestion;
    n.known = f.known;
    notes_->push_back(std::move(n));
  }

  // Reads node v into the list out, keeping each item's line in lines when
  // lines are asked for.
  template <class E>
  St listWithLines(std::uint32_t v, std::vector<E>& out,
                   std::vector<std::uint32_t>* lines) {
    itemLines_ = lines_ ? lines : nullptr;
    St s = read(v, out);
    itemLines_ = nullptr;
    return s;
  }

  // Puts notes in document order, each place once (a value read through
  // several aliases is noted at its one line each time).
  void tidyNotes() {
    std::vector<ReadNote>& n = *notes_;
    std::stable_sort(
        n.begin(), n.end(),
        [](const ReadNote& a, const ReadNote& b) { return a.line < b.line; });
    n.erase(std::unique(n.begin(), n.end(),
                        [](const ReadNote& a, const ReadNote& b) {
                          return a.line == b.line && a.kind == b.kind &&
                                 a.key == b.key;
                        }),
            n.end());
  }

  // The field of out that the key name stands for reads node v; a key no
  // field has is passed over.
  template <DocumentRecord R>
  St field(R& out, std::string_view name, std::uint32_t v) {
    St s = St::Ok;
    std::apply(
        [&](const auto&... f) {
          (void)((f.key == name && (s = fieldValue(out, f.member, v), true)) ||
                 ...);
        },
        LayoutOf<R>::fields);
    return s;
  }
  template <class R, class T>
  St fieldValue(R& out, T R::*member, std::uint32_t v) {
    return read(v, out.*member);
  }
  // The cadence and a user's assignments keep where their items stand.
  St fieldValue(Contents& c, std::vector<duration> Contents::*member,
                std::uint32_t v) {
    if (lines_) lines_->cadenceKey = keyLine_;
    return listWithLines(v, c.*member, lines_ ? &lines_->cadence : nullptr);
  }
  St fieldValue(tags& t, std::vector<IDT> tags::*member, std::uint32_t v) {
    return listWithLines(v, t.*member,
                         userAt_ ? &userAt_->assignments : nullptr);
  }

  // The top level: a null document assigns nothing, the path included.
  St value(std::uint32_t i, Contents& c) {
    const Node& n = node(i);
    if (n.kind == NodeKind::Mapping) return record(i, c);
    if (n.kind == NodeKind::Sequence) return wrong(i, kindIn(c));
    Plain p;
    if (!classify(n, p)) return St::Stop;
    return p.kind == PlainKind::Null ? St::Ok : wrong(i, kindIn(c), &p);
  }

  template <DocumentRecord R>
  St value(std::uint32_t i, R& out) {
    const Node& n = node(i);
    if (n.kind == NodeKind::Mapping) return record(i, out);
    if (n.kind == NodeKind::Sequence) return wrong(i, kindIn(out));
    return scalarForCollection(i, out);
  }

  // A list replaces the list whole; items of the wrong kind are left out.
  template <class E>
  St value(std::uint32_t i, std::vector<E>& out) {
    // The lines of this list's items, when asked for; not of lists within.
    std::vector<std::uint32_t>* lines = std::exchange(itemLines_, nullptr);
    const Node& n = node(i);
    if (n.kind == NodeKind::Mapping) return wrong(i, kindIn(out));
    if (lines) lines->clear();
    if (n.kind == NodeKind::Scalar) return scalarForCollection(i, out);
    out.clear();
    out.reserve(n.b);
    std::uint32_t c = i + 1;
    for (std::uint32_t k = 0; k < n.b; k++, c = after(c)) {
      out.emplace_back();
      St s = read(c, out.back());
      if (s == St::Stop) return s;
      if (s == St::Skip) out.pop_back();
      if (s == St::Ok && lines) lines->push_back(node(c).line);
    }
    return St::Ok;
  }

  // A mapping adds its entries; each value is read from an empty one and
  // replaces an entry of the same identifier.
  template <class M, class V = typename M::mapped_type>
  requires(std::is_same_v<M, IdMap<V>> || std::is_same_v<M, FlatMap<V>>) St
      value(std::uint32_t i, M& out) {
    const Node& n = node(i);
    if (n.kind == NodeKind::Sequence) return wrong(i, kindIn(out));
    if (n.kind == NodeKind::Scalar) return scalarForCollection(i, out);
    out.reserve(out.size() + n.b / 2);  // one growth for the 500000 answers
    // With notes asked for: the entry (its key, which stays put in out) of
    // each identifier given directly in i, with its line. Two alike are a
    // repeat; sorting them afterwards finds those at little cost.
    std::vector<std::pair<const typename M::key_type*, std::uint32_t>> direct;
    // Only a mapping where some identifier found an entry already can hold
    // a repeat.
    bool replaced = false;
    St s = entries(i, [&](std::uint32_t k, std::uint32_t v, bool isDirect) {
      releaseBefore(k);
      // The key of a flat mapping is kept as a view until its copy in the
      // store is made; an answer record holds no mapping keyed by
      // identifiers, so nothing of the text is given back meanwhile, and a
      // key decoded from !!binary gets its own copy first.
      std::conditional_t<std::is_same_v<M, FlatMap<V>>, std::string_view,
                         std::string>
          id;
      std::string own;
      St s = read(k, id);
      if (s != St::Ok) return s;
      if constexpr (std::is_same_v<decltype(id), std::string_view>) {
        if (id.data() == valueBuf_.data()) id = own = id;
        // The slot of the key is fetched from memory while the record is
        // read: with hundreds of thousands of answers the table is far
        // larger than the caches.
        out.prefetch(M::hashOf(id));
      }
      V entry{};
      s = lines_ ? entryWithLines(k, v, id, entry) : read(v, entry);
      if (s != St::Ok) return s;
      auto [it, fresh] = put(out, std::move(id), std::move(entry));
      replaced = replaced || !fresh;
      if (notes_ && isDirect) direct.emplace_back(&it->first, node(k).line);
      return s;
    });
    if (replaced && !direct.empty()) noteRepeats(direct, mapName(out));
    return s;
  }

  // The entry id of out now holds entry; it replaces an earlier one (then
  // false). The key of a new entry of a flat mapping is a copy in the
  // contents' store.
  template <class V>
  auto put(IdMap<V>& out, std::string&& id, V&& entry) {
    return out.insert_or_assign(std::move(id), std::move(entry));
  }
  template <class V>
  auto put(FlatMap<V>& out, std::string_view id, V&& entry) {
    // One lookup: a new entry is placed under a view of id, then given its
    // copy in the store (the same bytes); an old one takes entry.
    auto r = out.try_emplace(TextRef::viewOf(id), std::move(entry));
    if (r.second)
      r.first->first = store_->keep(id);
    else
      r.first->second = std::move(entry);
    return r;
  }

  // Notes each identifier of direct (entries and lines, in document order)
  // that comes again, at each later line.
  template <class K>
  void noteRepeats(std::vector<std::pair<const K*, std::uint32_t>>& direct,
                   const char* where) {
    std::stable_sort(direct.begin(), direct.end(),
                     [](const auto& a, const auto& b) {
                       return std::less<const K*>{}(a.first, b.first);
                     });
    for (std::size_t at = 1; at < direct.size(); ++at) {
      std::size_t first = at - 1;
      while (at < direct.size() && direct[at].first == direct[first].first) {
        addNote({ReadNote::Kind::RepeatedID, direct[at].second,
                 direct[first].second,
                 std::string(std::string_view(*direct[at].first)), where});
        ++at;
      }
    }
  }

  // Reads the value v of the entry id (key k) of a mapping keyed by
  // identifiers, and keeps where it was read in lines_.
  template <class V>
  St entryWithLines(std::uint32_t k, std::uint32_t v, std::string_view id,
                    V& entry) {
    const std::uint32_t line = node(k).line;
    St s;
    if constexpr (std::is_same_v<V, user>) {
      UserLines here;
      here.key = line;
      UserLines* outer = std::exchange(userAt_, &here);
      s = read(v, entry);
      userAt_ = outer;
      if (s == St::Ok)
        lines_->users.insert_or_assign(std::string(id), std::move(here));
    } else if constexpr (std::is_same_v<V, std::vector<HistoryEntry>>) {
      HistoryLines here;
      here.key = line;
      s = listWithLines(v, entry, &here.entries);
      if (s == St::Ok && userAt_)
        userAt_->history.insert_or_assign(std::string(id), std::move(here));
    } else {
      s = read(v, entry);
      if (s == St::Ok)
        (std::is_same_v<V, Question> ? lines_->questions : lines_->answers)
            .insert_or_assign(std::string(id), line);
    }
    return s;
  }

  // A text in a view valid until the next text (an identifier).
  St value(std::uint32_t i, std::string_view& out) {
    return textOf(i, ValueKind::Text, out);
  }

  St value(std::uint32_t i, std::string& out) {
    std::string_view s;
    St st = textOf(i, kindIn(out), s);
    if (st == St::Ok) out.assign(s);
    return st;
  }

  // A text of a lean record, copied into the contents' store.
  St value(std::uint32_t i, TextRef& out) {
    std::string_view s;
    St st = textOf(i, kindIn(out), s);
    if (st == St::Ok) out = store_->keep(s);
    return st;
  }

  // The text of node i into s (valid until the next text), for a value of
  // the kind called type.
  St textOf(std::uint32_t i, ValueKind type, std::string_view& s) {
    const Node& n = node(i);
    if (n.kind != NodeKind::Scalar) return wrong(i, type);
    if (!scalarText(n, s, valueBuf_)) return St::Stop;
    // "q: !Note the rest" reads as the text "the rest": what looks like
    // the text's first word is gone, and with it from a rewritten file.
    if (notes_ && tagKinds_[n.tag] == TagKind::Other)
      addNote({ReadNote::Kind::DroppedTag, n.line, 0,
               std::string(t_.tags[n.tag]), ""});
    if (notes_ && n.style == ScalarStyle::Plain && n.b > 0) {
      if (n.a < t_.input.size()) noteCutByComment(n);
      noteUnusedAnchor(i, s);
    }
    return St::Ok;
  }

  // A plain text led by a word "&C" that is an anchor no alias uses: read
  // silently without it.
  void noteUnusedAnchor(std::uint32_t i, std::string_view text) {
    const auto& anchored = t_.anchoredScalars;
    auto at = std::lower_bound(
        anchored.begin(), anchored.end(), i,
        [](const auto& a, std::uint32_t node) { return a.first < node; });
    if (at == anchored.end() || at->first != i) return;
    if (std::find(t_.names.begin(), t_.names.end(), at->second) !=
        t_.names.end())
      return;
    std::string whole = "'&" + at->second + " ";
    for (char c : text)
      whole += c == '\'' ? std::string("''") : std::string(1, c);
    ReadNote note;
    note.kind = ReadNote::Kind::UnusedAnchor;
    note.line = node(i).line;
    note.key = at->second;
    note.whole = whole + "'";
    notes_->push_back(std::move(note));
  }

  // A plain text on one line cut by a " #" that looks like part of the
  // text ("(element #6)?": the # followed by more than a space, or a
  // bracket left open before it): read silently as less.
  void noteCutByComment(const Node& n) {
    const std::string_view in = t_.input;
    const std::size_t start = n.a, end = n.a + n.b;
    const std::size_t nl =
        start == 0 ? std::string_view::npos : in.rfind('\n', start - 1);
    const std::size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t lineEnd = std::min(in.find('\n', end), in.size());
    if (lineEnd > end && in[lineEnd - 1] == '\r') --lineEnd;
    const std::string_view text = in.substr(start, n.b);
    if (text.find('\n') != std::string_view::npos) return;
    auto single = [](std::string_view t) {
      std::string q = "'";
      for (char c : t) q += c == '\'' ? std::string("''") : std::string(1, c);
      return q + "'";
    };
    // What leads the text on its line: its key or dash, after the
    // indentation.
    auto lead = [&](std::size_t upTo) {
      std::string_view l = in.substr(lineStart, upTo - lineStart);
      l.remove_prefix(std::min(l.find_first_not_of(' '), l.size()));
      return std::string(l);
    };
    std::string_view after = in.substr(end, lineEnd - end);
    const std::size_t hash = after.find_first_not_of(" \t");
    if (hash != std::string_view::npos && after[hash] == '#') {
      std::string_view comment = after.substr(hash);
      while (!comment.empty() &&
             (comment.back() == ' ' || comment.back() == '\t'))
        comment.remove_suffix(1);
      auto open = [&](char o, char c) {
        return std::count(text.begin(), text.end(), o) >
               std::count(text.begin(), text.end(), c);
      };
      const bool partOfText =
          (comment.size() > 1 && comment[1] != ' ' && comment[1] != '\t') ||
          open('(', ')') || open('[', ']') || open('{', '}');
      if (partOfText) {
        ReadNote note;
        note.kind = ReadNote::Kind::CutByComment;
        note.line = n.line;
        note.key = std::string(text);
        note.whole =
            lead(start) +
            single(in.substr(start, end + hash + comment.size() - start));
        notes_->push_back(std::move(note));
      }
    }
  }

  // ts: an integer, or a float truncated toward zero, in the signed 64-bit
  // range.
  St value(std::uint32_t i, std::int64_t& out) {
    const Node& n = node(i);
    if (n.kind != NodeKind::Scalar) return wrong(i, kindIn(out));
    // The writer's form of every ts first, a plain decimal of digits alone,
    // which reads as that integer by the rules below too.
    if (n.tag == 0 && n.style == ScalarStyle::Plain &&
        plainDecimal(t_.text(n), out))
      return St::Ok;
    Plain p;
    if (!classify(n, p)) return St::Stop;
    switch (p.kind) {
      case PlainKind::Null:
        out = 0;
        return St::Ok;
      case PlainKind::Int:
        out = p.i;
        return St::Ok;
      case PlainKind::Float:
        // 2^63 itself is out of range; NaN fails both comparisons.
        if (p.f >= -9223372036854775808.0 && p.f < 9223372036854775808.0) {
          out = static_cast<std::int64_t>(p.f);
          if (notes_ && std::trunc(p.f) != p.f)
            addNote({ReadNote::Kind::FractionalTS, n.line, 0,
                     std::string(t_.text(n)), ""});
          return St::Ok;
        }
        break;
      default:
        break;
    }
    return wrong(i, kindIn(out), &p);
  }

  St value(std::uint32_t i, bool& out) {
    const Node& n = node(i);
    if (n.kind != NodeKind::Scalar) return wrong(i, kindIn(out));
    Plain p;
    if (!classify(n, p)) return St::Stop;
    if (p.kind == PlainKind::Null) {
      out = false;
      return St::Ok;
    }
    if (p.kind != PlainKind::Bool) return wrong(i, kindIn(out), &p);
    out = p.b;
    return St::Ok;
  }

  // A cadence entry: null is a zero step, any other scalar is a step text.
  St value(std::uint32_t i, duration& out) {
    const Node& n = node(i);
    if (n.kind != NodeKind::Scalar) return wrong(i, kindIn(out));
    Plain p;
    if (!classify(n, p)) return St::Stop;
    if (p.kind == PlainKind::Null) {
      out = duration{};
      return St::Ok;
    }
    std::string_view s;
    if (!scalarText(n, s, valueBuf_)) return St::Stop;
    if (p.kind == PlainKind::Text && tagKinds_[n.tag] != TagKind::Binary &&
        (s == "null" || s == "~"))
      return wrong(i, kindIn(out), &p);
    Result<duration> d = parseDuration(s);
    if (!d) {
      // A step too long to count is well formed: the form is not what
      // needs mending then.
      const bool tooLong = d.error().text.ends_with("is out of range");
      fatal(std::move(d.error().text));
      if (hints_) hints_->push_back({n.line, refusedStepHint(s, tooLong)});
      return St::Stop;
    }
    out = *d;
    return St::Ok;
  }

  // Gives back the memory of the nodes before k and of the input before k's
  // text, in steps of a few megabytes. Reading goes forward through the
  // document but for two things: an alias goes back to its anchor (so
  // nothing is given back in a document with aliases) and a list of merge
  // sources is applied from its last item back (so nothing is while one is
  // being applied). Texts in the input follow document order.
  void releaseBefore(std::uint32_t k) {
    if (!consume_ || lists_ > 0) return;
    constexpr std::ptrdiff_t kStep = std::ptrdiff_t{1} << 22;
    const char* nodes = reinterpret_cast<const char*>(t_.nodes.data() + k);
    if (nodes - nodesDone_ >= kStep)
      nodesDone_ = releasePages(nodesDone_, nodes);
    const Node& n = node(k);
    if (n.kind != NodeKind::Scalar || n.b == 0 || n.a == 0 ||
        n.a >= t_.input.size())
      return;
    const char* text = t_.input.data() + n.a - 1;  // a quote may precede it
    if (text - inputDone_ >= kStep) inputDone_ = releasePages(inputDone_, text);
  }

  const Tree& t_;
  StoreLines* const lines_;             // where records were read, when asked
  std::vector<ReadNote>* const notes_;  // notes, when asked
  std::vector<ReadHint>* const hints_;  // hints on a failure, when asked
  static constexpr std::size_t kMaxHints = 20;
  std::uint32_t keyLine_ = 0;    // the line of the record key being read
  UserLines* userAt_ = nullptr;  // lines_ of the user being read
  // Where the next list read keeps the lines of its items (lines_ only).
  std::vector<std::uint32_t>* itemLines_ = nullptr;
  const bool consume_;
  const char* nodesDone_;          // nodes before this were given back
  const char* inputDone_;          // and input bytes before this
  int lists_ = 0;                  // lists of merge sources being applied
  std::vector<TagKind> tagKinds_;  // by index into t_.tags
  std::vector<std::string> wrong_;
  std::optional<Error> fatal_;
  std::uint64_t read_ = 0;          // nodes read
  std::uint64_t inAlias_ = 0;       // of which inside aliases
  std::uint64_t inAliasBytes_ = 0;  // bytes of the texts read inside aliases
  int aliasDepth_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::uint32_t> sources_;
  std::string keyBuf_, valueBuf_;  // decoded !!binary texts
  TextStore* store_ = nullptr;     // of the contents being filled
};

}  // namespace

namespace {

// Where a later document begins at line later without a "---" line, when
// the deck's first key stands indented: that key's line, whose mapping the
// first key at the first column ends; 0 otherwise.
std::uint32_t indentedTopLine(std::string_view text, std::uint32_t later) {
  std::uint32_t n = 0, first = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (++n > later) break;
    const std::size_t lead = line.find_first_not_of(" \r");
    if (lead == std::string_view::npos || line[lead] == '#') continue;
    if (first == 0) {
      if (lead == 0) return 0;  // the deck starts at the first column
      first = n;
    } else if (n == later) {
      return lead == 0 && !line.starts_with("---") && !line.starts_with("...")
                 ? first
                 : 0;
    }
  }
  return 0;
}

Result<> readText(std::string_view text, Contents& c, bool consume,
                  ReadExtras extras) {
  ParseContext context;
  Result<Tree> tree = parseDocument(text, &context);
  if (!tree) {
    if (extras.hints)
      *extras.hints =
          withConflictHint(text, syntaxHints(text, tree.error().text, context));
    return fail(tree.error());
  }
  if (extras.notes && tree->laterDocumentLine) {
    ReadNote n;
    n.kind = ReadNote::Kind::LaterDocument;
    n.line = tree->laterDocumentLine;
    n.firstLine = indentedTopLine(text, n.line);
    extras.notes->push_back(std::move(n));
  }
  if (tree->nodes.empty()) return {};
  return Reader(*tree, consume, extras).run(c);
}

}  // namespace

namespace {

// "key \"q\" given again in a question", for a note of a repeat.
std::string repeated(const ReadNote& note) {
  return std::string(note.kind == ReadNote::Kind::RepeatedKey ? "key "
                                                              : "identifier ") +
         quoted(note.key) + " given again in " + note.where;
}

}  // namespace

std::string describeFirst(const ReadNote& note) {
  switch (note.kind) {
    case ReadNote::Kind::RepeatedKey:
      return repeated(note) + " on line " + std::to_string(note.line) +
             ": this earlier value does not count";
    case ReadNote::Kind::RepeatedID:
      return repeated(note) + " on line " + std::to_string(note.line) +
             ": this earlier entry does not count";
    default:
      return {};
  }
}

std::string describe(const ReadNote& note) {
  const std::string key = quoted(note.key);
  switch (note.kind) {
    case ReadNote::Kind::UnknownKey:
      if (std::string invisible = invisibleInKey(note.key); !invisible.empty())
        return "unknown key " + key + " in " + note.where +
               ", ignored with its value: " + invisible;
      if (!note.suggestion.empty())
        return "unknown key " + key + " in " + note.where +
               ", ignored with its value: did you mean \"" +
               std::string(note.suggestion) + "\"?";
      return "unknown key " + key + " in " + note.where +
             ", ignored with its value: " + note.where + " has only " +
             note.known;
    case ReadNote::Kind::RepeatedKey:
      return repeated(note) + " (first on line " +
             std::to_string(note.firstLine) +
             "): only this later value counts; remove one of them";
    case ReadNote::Kind::RepeatedID:
      return repeated(note) + " (first on line " +
             std::to_string(note.firstLine) +
             "): only this later entry counts; rename or remove one of them";
    case ReadNote::Kind::FractionalTS:
      return "ts " + key +
             " is not a whole number of nanoseconds: it is read cut to one";
    case ReadNote::Kind::LaterDocument:
      if (note.firstLine != 0)
        return "the deck's first key is indented (line " +
               std::to_string(note.firstLine) +
               "), so this line, at the first column, begins a second YAML "
               "document, which is not read: remove the indentation of line " +
               std::to_string(note.firstLine);
      return "a second YAML document begins here, and only the first is "
             "read: remove the \"---\" that starts it, or keep this part "
             "in another file";
    case ReadNote::Kind::CutByComment:
      return "the text " + key +
             " stops at \" #\", which YAML reads as the start of a comment, "
             "and what follows is left out of it: put the whole text in "
             "quotes, as in " +
             printable(note.whole);
    case ReadNote::Kind::UnusedAnchor:
      return quoted("&" + note.key) +
             " at the start of this text is read as a YAML anchor and left "
             "out of the text: put the whole text in quotes, as in " +
             printable(note.whole);
    case ReadNote::Kind::DroppedTag:
      return key +
             " before this text is read as a YAML tag and left out of "
             "the text: put the whole text in quotes to keep it";
  }
  return {};
}

bool lostByWriteBack(const ReadNote& note) {
  // A text YAML read short is read so by any reader: the write-back keeps
  // what was read.
  return note.kind != ReadNote::Kind::FractionalTS &&
         note.kind != ReadNote::Kind::CutByComment &&
         note.kind != ReadNote::Kind::UnusedAnchor;
}

std::size_t leadingCommentSize(std::string_view text) {
  std::size_t size = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', size);
    if (nl == std::string_view::npos) return size;
    const std::string_view line = text.substr(size, nl - size);
    if (!line.empty() && line[0] != '#') return size;
    for (char ch : line)
      if ((ch < 0x20 || ch > 0x7E) && ch != '\t') return 0;
    size = nl + 1;
  }
}

Result<> readStore(std::string_view text, Contents& c, ReadExtras extras) {
  return readText(text, c, false, extras);
}

Result<> readStoreConsuming(std::string& text, Contents& c, ReadExtras extras) {
  Result<> r = readText(text, c, true, extras);
  text.clear();
  text.shrink_to_fit();
  return r;
}

// The YAML parser: libyaml's event stream turned into the node tree of the
// first document.
//
// Events arrive in document order, so each node is appended to one array as
// its event comes; a collection's node is finished (its end index and child
// count filled in) when its end event comes. Anchors map to node indexes, so
// an alias is only a reference: aliases are expanded later, by the reader,
// under its own bounds. A scalar's text is looked up in the input at the
// event's position and kept as a view when the input holds it verbatim (the
// common case of plain and simple quoted texts); texts changed by escapes,
// folding or a non-UTF-8 encoding are copied into the arena. libyaml's own
// copy of each text is freed with its event, so the tree is the only copy.

#include "yamldb/parse.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "utf8.h"

namespace {

constexpr std::size_t kMaxDepth = 10000;

// Hands the text to libyaml. libyaml decodes (and checks) every byte it has
// been given, so bytes of a following document given along with the end of
// the first would fail the reading. A line that begins with "---" or "..."
// goes in one byte at a time up to the character after the marker; libyaml
// then decodes no further than its scanner looks, and a following document
// is never decoded. Elsewhere the text goes in as libyaml asks for it.
class Feed {
 public:
  explicit Feed(std::string_view text) : text_(text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
      unit_ = 2;  // UTF-16: a marker's characters stand two bytes apart
      dashes_ = std::string_view("-\0-\0-", 5);
      dots_ = std::string_view(".\0.\0.", 5);
    }
    dash_ = nextMarker(dashes_, 0);
    dot_ = nextMarker(dots_, 0);
  }

  static int read(void* self, unsigned char* buf, std::size_t size,
                  std::size_t* got) {
    *got = static_cast<Feed*>(self)->next(buf, size);
    return 1;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  // Where the next marker at the start of a line begins, at or after from.
  // The byte before a marker's first character is the last byte of a line
  // break (line feed, carriage return, or the 1.1 breaks U+0085, U+2028 and
  // U+2029), or there is none but a byte-order mark.
  std::size_t nextMarker(std::string_view marker, std::size_t from) const {
    for (std::size_t at = text_.find(marker, from); at != npos;
         at = text_.find(marker, at + 1)) {
      // In UTF-16 from the byte before, the zero byte of a big-endian "-".
      std::size_t start = at - std::min(at, unit_ - 1);
      if (start <= 3) return start;
      unsigned char before = static_cast<unsigned char>(text_[at - unit_]);
      if (before == '\n' || before == '\r' || before == 0x85 ||
          before == (unit_ == 1 ? 0xA8 : 0x28) ||
          before == (unit_ == 1 ? 0xA9 : 0x29))
        return start;
    }
    return npos;
  }

  std::size_t next(unsigned char* buf, std::size_t size) {
    if (pos_ >= text_.size() || size == 0) return 0;
    if (dash_ < pos_) dash_ = nextMarker(dashes_, pos_);
    if (dot_ < pos_) dot_ = nextMarker(dots_, pos_);
    std::size_t marker = std::min(dash_, dot_);
    if (marker <= pos_) {
      // The marker, then the character after it, of up to four bytes.
      slowEnd_ = std::max(slowEnd_, marker + (unit_ == 1 ? 7 : 11));
    } else if (marker != npos) {
      size = std::min(size, marker - pos_);
    }
    if (pos_ < slowEnd_) size = 1;
    size = std::min(size, text_.size() - pos_);
    std::memcpy(buf, text_.data() + pos_, size);
    pos_ += size;
    return size;
  }

  std::string_view text_;
  std::size_t unit_ = 1;
  std::string_view dashes_ = "---", dots_ = "...";
  std::size_t pos_ = 0;
  std::size_t slowEnd_ = 0;  // bytes before this go in one at a time
  std::size_t dash_, dot_;   // the next markers from pos_ on, or npos
};

class Parser {  // one libyaml parser over a text, freed on every way out
 public:
  explicit Parser(std::string_view text)
      : feed_(text), ok_(yaml_parser_initialize(&parser_) != 0) {
    if (ok_) yaml_parser_set_input(&parser_, &Feed::read, &feed_);
  }
  ~Parser() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event into e, which the caller must free with yaml_event_delete.
  // Fails with libyaml's description of the problem.
  Result<> next(yaml_event_t& e) {
    if (!ok_) return fail("yaml: out of memory");
    if (yaml_parser_parse(&parser_, &e)) return {};
    return fail(problem());
  }

  // What the parser was reading at its failure.
  parseContext context() const {
    parseContext c;
    if (parser_.context) {
      c.what = parser_.context;
      c.line = static_cast<std::uint32_t>(parser_.context_mark.line + 1);
    }
    return c;
  }

  // Where the first document's "%YAML" directive stands, by the scanner's
  // tokens (events do not keep a directive's position); use on a fresh
  // parser instead of next().
  yaml_mark_t versionMark() {
    yaml_mark_t at{};
    for (bool more = ok_; more;) {
      yaml_token_t t;
      if (!yaml_parser_scan(&parser_, &t)) break;
      more = t.type != YAML_DOCUMENT_START_TOKEN &&
             t.type != YAML_STREAM_END_TOKEN;
      if (t.type == YAML_VERSION_DIRECTIVE_TOKEN)
        at = t.start_mark, more = false;
      yaml_token_delete(&t);
    }
    return at;
  }

 private:
  std::string problem() const {
    std::string what = parser_.problem ? parser_.problem : "out of memory";
    // Errors of the encoding have no useful position.
    if (parser_.error == YAML_READER_ERROR || parser_.error == YAML_MEMORY_ERROR)
      return "yaml: " + what;
    return "yaml: line " + std::to_string(parser_.problem_mark.line + 1) + ": " + what;
  }

  Feed feed_;
  yaml_parser_t parser_;
  bool ok_;
};

// Where, in line breaks from the start of rest, more than document
// markers, comments and white space begins: at the marker ("---") that
// starts it, or at its first line when it has none. -1 when nothing more
// comes: a "---" closing a file, say, starts a document of nothing.
long linesBeforeMore(std::string_view rest) {
  long marker = -1;
  for (long breaks = 0; !rest.empty(); ++breaks) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("---") || line.starts_with("...")) {
      line.remove_prefix(3);
      marker = breaks;
    }
    std::size_t at = line.find_first_not_of(" \t\r");
    if (at != std::string_view::npos && line[at] != '#')
      return marker >= 0 ? marker : breaks;
  }
  return -1;
}

struct Event {  // frees the event on every way out
  yaml_event_t e{};
  ~Event() { yaml_event_delete(&e); }
};

ScalarStyle styleOf(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

std::string lineError(const yaml_mark_t& m, const std::string& what) {
  return "yaml: line " + std::to_string(m.line + 1) + ": " + what;
}

class Builder {
 public:
  Builder(std::string_view text, parseContext* context) : context_(context) {
    tree_.input = text;
    tree_.tags.emplace_back();
    // Room for the nodes of a typical document at once, so that the array
    // is not copied as it grows: a copy would hold the tree twice. Pages of
    // the room left unused are never touched and so cost no memory.
    try {
      tree_.nodes.reserve(text.size() / 8 + 64);
    } catch (const std::bad_alloc&) {
      // Then the array grows as it goes.
    }
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) utf8_ = false;
    if (text.starts_with("\xEF\xBB\xBF")) bomSize_ = bytes_ = 3;
  }

  Result<Tree> build() {
    Parser parser(tree_.input);
    for (;;) {
      Event ev;
      if (Result<> r = parser.next(ev.e); !r) {
        if (context_) *context_ = parser.context();
        return fail(r.error());
      }
      const yaml_event_t& e = ev.e;
      switch (e.type) {
        case YAML_DOCUMENT_START_EVENT:
          if (const yaml_version_directive_t* v = e.data.document_start.version_directive;
              v && (v->major != 1 || v->minor != 1))
            return fail(lineError(Parser(tree_.input).versionMark(),
                                  "found incompatible YAML document"));
          break;
        case YAML_SCALAR_EVENT:
          if (Result<> r = scalar(e); !r) return fail(r.error());
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          if (Result<> r = open(e); !r) return fail(r.error());
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          close();
          break;
        case YAML_ALIAS_EVENT:
          if (Result<> r = alias(e); !r) return fail(r.error());
          break;
        case YAML_DOCUMENT_END_EVENT: {
          // What follows the first document is not read; only where
          // something more begins is told. The mark counts characters, and
          // the look at what follows goes by UTF-8 lines.
          if (!utf8_) return std::move(tree_);
          const std::size_t end = byteOffset(e.end_mark.index);
          if (long breaks = linesBeforeMore(tree_.input.substr(end));
              breaks >= 0)
            tree_.laterDocumentLine =
                static_cast<std::uint32_t>(e.end_mark.line + 1 + breaks);
          return std::move(tree_);
        }
        case YAML_STREAM_END_EVENT:
          return std::move(tree_);
        default:
          break;
      }
    }
  }

 private:
  struct Open {
    std::uint32_t node;
    std::uint32_t children;
    bool flow;  // in brackets or braces
  };

  Result<std::uint32_t> add(const Node& n, const yaml_mark_t& at) {
    if (tree_.nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
      return fail(lineError(at, "document too large"));
    if (!stack_.empty()) ++stack_.back().children;
    tree_.nodes.push_back(n);
    return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
  }

  Result<std::uint16_t> tag(const yaml_char_t* t, const yaml_mark_t& at) {
    if (!t) return 0;
    std::string s(reinterpret_cast<const char*>(t));
    auto [it, fresh] = tagIndex_.try_emplace(s, static_cast<std::uint16_t>(tree_.tags.size()));
    if (fresh) {
      if (tree_.tags.size() > std::numeric_limits<std::uint16_t>::max()) {
        tagIndex_.erase(it);
        return fail(lineError(at, "too many distinct tags"));
      }
      tree_.tags.push_back(std::move(s));
    }
    return it->second;
  }

  void anchor(const yaml_char_t* name, std::uint32_t node) {
    // A later anchor of the same name replaces the earlier one.
    if (name) anchors_[reinterpret_cast<const char*>(name)] = node;
  }

  Result<> scalar(const yaml_event_t& e) {
    Node n;
    n.kind = NodeKind::Scalar;
    n.style = styleOf(e.data.scalar.style);
    n.line = static_cast<std::uint32_t>(e.start_mark.line + 1);
    Result<std::uint16_t> t = tag(e.data.scalar.tag, e.start_mark);
    if (!t) return fail(t.error());
    n.tag = *t;
    std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    std::string_view in = tree_.input;
    std::size_t at = byteOffset(e.start_mark.index);
    if (n.style == ScalarStyle::SingleQuoted || n.style == ScalarStyle::DoubleQuoted) ++at;
    if (value.empty()) {
      n.a = 0;
    } else if (utf8_ && at < in.size() && in.size() - at >= value.size() &&
               std::memcmp(in.data() + at, value.data(), value.size()) == 0) {
      n.a = static_cast<std::uint32_t>(at);
    } else {
      std::size_t off = in.size() + tree_.arena.size();
      if (off + value.size() >= std::numeric_limits<std::uint32_t>::max())
        return fail(lineError(e.start_mark, "document too large"));
      n.a = static_cast<std::uint32_t>(off);
      tree_.arena.append(value);
    }
    n.b = static_cast<std::uint32_t>(value.size());
    Result<std::uint32_t> i = add(n, e.start_mark);
    if (!i) return fail(i.error());
    anchor(e.data.scalar.anchor, *i);
    return {};
  }

  Result<> open(const yaml_event_t& e) {
    bool map = e.type == YAML_MAPPING_START_EVENT;
    bool flow = map ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                    : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
    // Block and flow nesting are limited each on its own.
    if ((flow ? flowDepth_ : stack_.size() - flowDepth_) >= kMaxDepth)
      return fail(lineError(
          e.start_mark, "exceeded max depth of " + std::to_string(kMaxDepth)));
    Node n;
    n.kind = map ? NodeKind::Mapping : NodeKind::Sequence;
    n.line = static_cast<std::uint32_t>(e.start_mark.line + 1);
    Result<std::uint16_t> t =
        tag(map ? e.data.mapping_start.tag : e.data.sequence_start.tag, e.start_mark);
    if (!t) return fail(t.error());
    n.tag = *t;
    Result<std::uint32_t> i = add(n, e.start_mark);
    if (!i) return fail(i.error());
    anchor(map ? e.data.mapping_start.anchor : e.data.sequence_start.anchor, *i);
    stack_.push_back({*i, 0, flow});
    flowDepth_ += flow;
    return {};
  }

  void close() {
    Open o = stack_.back();
    stack_.pop_back();
    flowDepth_ -= o.flow;
    Node& n = tree_.nodes[o.node];
    n.a = static_cast<std::uint32_t>(tree_.nodes.size());
    n.b = o.children;
  }

  Result<> alias(const yaml_event_t& e) {
    std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return fail("yaml: unknown anchor '" + name + "' referenced");
    Node n;
    n.kind = NodeKind::Alias;
    n.line = static_cast<std::uint32_t>(e.start_mark.line + 1);
    // A collection whose end has not come yet is still open: the alias stands
    // inside the value it names.
    const Node& target = tree_.nodes[it->second];
    bool inside = target.kind != NodeKind::Scalar && target.kind != NodeKind::Alias && target.a == 0;
    n.a = inside ? Node::kSelf : it->second;
    n.b = static_cast<std::uint32_t>(tree_.names.size());
    tree_.names.push_back(std::move(name));
    Result<std::uint32_t> i = add(n, e.start_mark);
    if (!i) return fail(i.error());
    return {};
  }

  // libyaml counts positions in characters; the views need bytes. Scalars
  // come in document order, so one walk over the input converts them all.
  std::size_t byteOffset(std::size_t charIndex) {
    if (charIndex < chars_) chars_ = 0, bytes_ = bomSize_;
    std::string_view in = tree_.input;
    while (chars_ < charIndex && bytes_ < in.size()) {
      // Eight bytes at once when they end at the start of a character and
      // hold no more characters than are left to pass: their count is the
      // number of bytes that do not continue a character.
      if (in.size() - bytes_ > 8) {
        std::uint64_t w;
        std::memcpy(&w, in.data() + bytes_ + 1, 8);
        // One bit per continuation byte, at the bottom of its byte; the
        // multiplication sums the eight bytes into the top one.
        std::uint64_t cont = (w & ~(w << 1) & 0x8080808080808080ULL) >> 7;
        auto n = static_cast<std::size_t>(
            8 - ((cont * 0x0101010101010101ULL) >> 56));
        if (!isUtf8Continuation(static_cast<unsigned char>(in[bytes_ + 8])) &&
            charIndex - chars_ >= n) {
          bytes_ += 8;
          chars_ += n;
          continue;
        }
      }
      ++bytes_;
      while (bytes_ < in.size() && isUtf8Continuation(static_cast<unsigned char>(in[bytes_]))) ++bytes_;
      ++chars_;
    }
    return bytes_;
  }

  Tree tree_;
  parseContext* context_;    // told what the parser was reading at a failure
  bool utf8_ = true;         // views are taken only from UTF-8 input
  std::size_t bomSize_ = 0;  // a UTF-8 byte-order mark is not counted
  std::size_t chars_ = 0, bytes_ = 0;
  std::vector<Open> stack_;
  // Of stack_, the collections in brackets or braces.
  std::size_t flowDepth_ = 0;
  std::unordered_map<std::string, std::uint16_t> tagIndex_;
  std::unordered_map<std::string, std::uint32_t> anchors_;
};

}  // namespace

Result<Tree> parseDocument(std::string_view text, parseContext* context) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return fail("yaml: document too large");
  return Builder(text, context).build();
}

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
//
// libyaml's scanning is most of the cost. On a long text it runs on a
// thread of its own (Source), which places the texts and hands the events
// over in chunks; the tree is built from them on the caller's thread at the
// same time. Both see the events in the same order and stop where the
// first failure is, so the tree and every failure are what one thread
// would give.

#include "yamldb/parse.h"

#include <yaml.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    for (std::size_t at = find(marker, from); at != npos;
         at = find(marker, at + 1)) {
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

  // Where marker first stands at or after from, as text_.find says. A
  // marker of UTF-8 is one byte three times; its byte is common in a deck
  // (every identifier holds dashes), so sixteen places are tried at once.
  std::size_t find(std::string_view marker, std::size_t from) const {
#if defined(__SSE2__)
    if (marker.size() == 3) {
      const char* p = text_.data();
      const __m128i c = _mm_set1_epi8(marker[0]);
      auto at = [&](std::size_t i) {
        return _mm_cmpeq_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), c);
      };
      for (; from + 18 <= text_.size(); from += 16) {
        const __m128i three =
            _mm_and_si128(_mm_and_si128(at(from), at(from + 1)), at(from + 2));
        if (const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(three)))
          return from + static_cast<std::size_t>(std::countr_zero(m));
      }
    }
#endif
    return text_.find(marker, from);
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
  ParseContext context() const {
    ParseContext c;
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
    if (parser_.error == YAML_READER_ERROR ||
        parser_.error == YAML_MEMORY_ERROR)
      return "yaml: " + what;
    return "yaml: line " + std::to_string(parser_.problem_mark.line + 1) +
           ": " + what;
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
    rest =
        nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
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
  // An event of no type owns nothing; the parser fills in the rest. (Not
  // cleared whole: that is a noticeable share of the time per event.)
  Event() { e.type = YAML_NO_EVENT; }
  ~Event() { yaml_event_delete(&e); }
  yaml_event_t e;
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

// line: a mark's line, counted from 0.
std::string lineError(std::size_t line, const std::string& what) {
  return "yaml: line " + std::to_string(line + 1) + ": " + what;
}

// One event as the tree needs it, with its text already placed: a view
// into the input, or a copy in the arena. Tags and anchor names are copied
// into the strings of the chunk that holds the event.
struct Packed {
  enum Type : std::uint8_t {
    DocumentStart,
    DocumentEnd,
    StreamEnd,
    Scalar,
    SequenceStart,
    MappingStart,
    CollectionEnd,
    Alias,
    Other
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::size_t line = 0;  // the start's line from 0; a document end's end
  // Scalar: as Node::a and Node::b. Document end: the byte offset of its end.
  std::uint32_t a = 0, b = 0;
  std::uint32_t tagAt = kNone, tagSize = 0;        // kNone: no tag
  std::uint32_t anchorAt = kNone, anchorSize = 0;  // and the alias's name
  Type type = Other;
  ScalarStyle style = ScalarStyle::Plain;
  bool flow = false;        // a collection in brackets or braces
  bool badVersion = false;  // a "%YAML" directive other than 1.1
  bool tooLarge = false;    // the text would not fit the 32-bit offsets
};

// A run of events in document order. The last chunk of a document ends with
// its end, or is followed by the parser's failure or an exception.
struct Chunk {
  static constexpr std::size_t kEvents = 1 << 14;
  static constexpr std::size_t kStrings = 1 << 16;  // about; one may be longer
  std::vector<Packed> events;
  std::string strings;
  bool last = false;
  std::optional<std::string> error;  // the parser's failure, after events
  ParseContext context;              // what it was reading then
  std::exception_ptr thrown;         // raised after events

  std::string_view string(std::uint32_t at, std::uint32_t size) const {
    return std::string_view(strings).substr(at, size);
  }
};

// libyaml and what follows it event by event: the byte offsets of the
// marks (libyaml counts characters) and the texts placed. Fills chunks.
class Source {
 public:
  explicit Source(std::string_view text) : text_(text), parser_(text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
      utf8_ = false;
    if (text.starts_with("\xEF\xBB\xBF")) bomSize_ = bytes_ = 3;
  }

  // Refills c with the next events: up to the chunk's size, the end of the
  // document, or a failure (c.last then).
  void fill(Chunk& c) {
    c.events.clear();
    c.strings.clear();
    c.last = false;
    c.error.reset();
    c.thrown = nullptr;
    try {
      // A short text has few events.
      c.events.reserve(std::min(Chunk::kEvents, text_.size() / 4 + 16));
      while (c.events.size() < Chunk::kEvents &&
             c.strings.size() < Chunk::kStrings) {
        Event ev;
        if (Result<> r = parser_.next(ev.e); !r) {
          c.error = std::move(r.error().text);
          c.context = parser_.context();
          c.last = true;
          return;
        }
        Packed p = pack(ev.e, c.strings);
        c.events.push_back(p);
        if (p.type == Packed::DocumentEnd || p.type == Packed::StreamEnd) {
          c.last = true;
          return;
        }
      }
    } catch (...) {
      c.thrown = std::current_exception();
      c.last = true;
    }
  }

  // The copies of texts not found verbatim in the input; once the last
  // chunk has been filled.
  std::string arena;

 private:
  static void keep(const yaml_char_t* s, std::string& strings,
                   std::uint32_t& at, std::uint32_t& size) {
    if (!s) return;
    std::string_view v(reinterpret_cast<const char*>(s));
    at = static_cast<std::uint32_t>(strings.size());
    size = static_cast<std::uint32_t>(v.size());
    strings.append(v);
  }

  Packed pack(const yaml_event_t& e, std::string& strings) {
    Packed p;
    p.line = e.start_mark.line;
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        p.type = Packed::DocumentStart;
        if (const yaml_version_directive_t* v =
                e.data.document_start.version_directive;
            v && (v->major != 1 || v->minor != 1))
          p.badVersion = true;
        break;
      case YAML_DOCUMENT_END_EVENT:
        p.type = Packed::DocumentEnd;
        p.line = e.end_mark.line;
        // The look at what follows goes by UTF-8 lines.
        if (utf8_)
          p.a = static_cast<std::uint32_t>(byteOffset(e.end_mark.index));
        break;
      case YAML_STREAM_END_EVENT:
        p.type = Packed::StreamEnd;
        break;
      case YAML_SCALAR_EVENT:
        p.type = Packed::Scalar;
        p.style = styleOf(e.data.scalar.style);
        keep(e.data.scalar.tag, strings, p.tagAt, p.tagSize);
        keep(e.data.scalar.anchor, strings, p.anchorAt, p.anchorSize);
        place(e, p);
        break;
      case YAML_SEQUENCE_START_EVENT:
        p.type = Packed::SequenceStart;
        p.flow = e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
        keep(e.data.sequence_start.tag, strings, p.tagAt, p.tagSize);
        keep(e.data.sequence_start.anchor, strings, p.anchorAt, p.anchorSize);
        break;
      case YAML_MAPPING_START_EVENT:
        p.type = Packed::MappingStart;
        p.flow = e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        keep(e.data.mapping_start.tag, strings, p.tagAt, p.tagSize);
        keep(e.data.mapping_start.anchor, strings, p.anchorAt, p.anchorSize);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        p.type = Packed::CollectionEnd;
        break;
      case YAML_ALIAS_EVENT:
        p.type = Packed::Alias;
        keep(e.data.alias.anchor, strings, p.anchorAt, p.anchorSize);
        break;
      default:
        break;
    }
    return p;
  }

  // The scalar's text: a view where the input holds it verbatim at the
  // event's position, else a copy in the arena.
  void place(const yaml_event_t& e, Packed& p) {
    std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value),
                           e.data.scalar.length);
    std::string_view in = text_;
    std::size_t at = byteOffset(e.start_mark.index);
    if (p.style == ScalarStyle::SingleQuoted ||
        p.style == ScalarStyle::DoubleQuoted)
      ++at;
    if (value.empty()) {
      p.a = 0;
    } else if (utf8_ && at < in.size() && in.size() - at >= value.size() &&
               std::memcmp(in.data() + at, value.data(), value.size()) == 0) {
      p.a = static_cast<std::uint32_t>(at);
    } else {
      std::size_t off = in.size() + arena.size();
      if (off + value.size() >= std::numeric_limits<std::uint32_t>::max()) {
        p.tooLarge = true;
        return;
      }
      p.a = static_cast<std::uint32_t>(off);
      arena.append(value);
    }
    p.b = static_cast<std::uint32_t>(value.size());
  }

  // libyaml counts positions in characters; the views need bytes. Events
  // come in document order, so one walk over the input converts them all.
  // Runs of ASCII, one character a byte, are passed eight bytes at a time.
  std::size_t byteOffset(std::size_t charIndex) {
    if (charIndex < chars_) chars_ = 0, bytes_ = bomSize_;
    std::string_view in = text_;
    while (chars_ < charIndex && bytes_ < in.size()) {
      const std::size_t left = std::min(charIndex - chars_, in.size() - bytes_);
      std::size_t run = 0;  // ASCII bytes from bytes_ on, at most left
      for (;;) {
        if (left - run < 8) {
          while (run < left &&
                 static_cast<unsigned char>(in[bytes_ + run]) < 0x80)
            ++run;
          break;
        }
        std::uint64_t w;
        std::memcpy(&w, in.data() + bytes_ + run, 8);
        w &= 0x8080808080808080ULL;
        if (w != 0) {  // the lowest byte with its top bit set comes first
          run += static_cast<std::size_t>(std::countr_zero(w)) / 8;
          break;
        }
        run += 8;
      }
      bytes_ += run;
      chars_ += run;
      if (chars_ == charIndex || bytes_ >= in.size()) break;
      // One character of several bytes.
      ++bytes_;
      while (bytes_ < in.size() &&
             isUtf8Continuation(static_cast<unsigned char>(in[bytes_])))
        ++bytes_;
      ++chars_;
    }
    return bytes_;
  }

  std::string_view text_;
  Parser parser_;
  bool utf8_ = true;         // views are taken only from UTF-8 input
  std::size_t bomSize_ = 0;  // a UTF-8 byte-order mark is not counted
  std::size_t chars_ = 0, bytes_ = 0;
};

// The chunks of events of one text, in order. For a long text libyaml runs
// on a thread of its own, at most a few chunks ahead of the tree; for a
// short one, where a thread would cost more than it saves, on the caller's.
class Stream {
 public:
  Stream(std::string_view text, bool thread) : source_(text) {
    if (!thread) return;
    for (Chunk& c : chunks_) free_.push_back(&c);
    try {
      thread_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      free_.clear();  // then on this thread
    }
  }
  ~Stream() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    freed_.notify_one();
    thread_.join();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next chunk; the one returned before is done with. Not called again
  // after a last chunk.
  const Chunk& next() {
    if (!thread_.joinable()) {
      source_.fill(chunks_[0]);
      return chunks_[0];
    }
    std::unique_lock<std::mutex> l(m_);
    if (current_) free_.push_back(current_);
    freed_.notify_one();
    filled_.wait(l, [this] { return !full_.empty(); });
    current_ = full_.front();
    full_.pop_front();
    return *current_;
  }

  // The arena, once the last chunk has come.
  std::string takeArena() { return std::move(source_.arena); }

 private:
  void produce() {
    for (;;) {
      Chunk* c;
      {
        std::unique_lock<std::mutex> l(m_);
        freed_.wait(l, [this] { return stop_ || !free_.empty(); });
        if (stop_) return;
        c = free_.back();
        free_.pop_back();
      }
      source_.fill(*c);
      const bool last = c->last;
      {
        std::lock_guard<std::mutex> l(m_);
        full_.push_back(c);
      }
      filled_.notify_one();
      if (last) return;
    }
  }

  Source source_;
  Chunk chunks_[3];
  std::thread thread_;
  std::mutex m_;
  std::condition_variable freed_, filled_;
  std::vector<Chunk*> free_;  // for the thread to fill
  std::deque<Chunk*> full_;   // for the tree, in order
  Chunk* current_ = nullptr;  // the tree's
  bool stop_ = false;
};

class Builder {
 public:
  Builder(std::string_view text, ParseContext* context) : context_(context) {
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
  }

  Result<Tree> build(bool thread) {
    Stream events(tree_.input, thread);
    for (;;) {
      const Chunk& c = events.next();
      for (const Packed& e : c.events) {
        switch (e.type) {
          case Packed::DocumentStart:
            if (e.badVersion)
              return fail(lineError(Parser(tree_.input).versionMark().line,
                                    "found incompatible YAML document"));
            break;
          case Packed::Scalar:
            if (Result<> r = scalar(c, e); !r) return fail(r.error());
            break;
          case Packed::SequenceStart:
          case Packed::MappingStart:
            if (Result<> r = open(c, e); !r) return fail(r.error());
            break;
          case Packed::CollectionEnd:
            close();
            break;
          case Packed::Alias:
            if (Result<> r = alias(c, e); !r) return fail(r.error());
            break;
          case Packed::DocumentEnd:
            // What follows the first document is not read; only where
            // something more begins is told.
            if (tree_.input.starts_with("\xFF\xFE") ||
                tree_.input.starts_with("\xFE\xFF"))
              return finish(events);
            if (long breaks = linesBeforeMore(tree_.input.substr(e.a));
                breaks >= 0)
              tree_.laterDocumentLine =
                  static_cast<std::uint32_t>(e.line + 1 + breaks);
            return finish(events);
          case Packed::StreamEnd:
            return finish(events);
          default:
            break;
        }
      }
      if (c.thrown) std::rethrow_exception(c.thrown);
      if (c.error) {
        if (context_) *context_ = c.context;
        return fail(*c.error);
      }
      if (c.last) return finish(events);
    }
  }

 private:
  struct Open {
    std::uint32_t node;
    std::uint32_t children;
    bool flow;  // in brackets or braces
  };

  Tree finish(Stream& events) {
    tree_.arena = events.takeArena();
    return std::move(tree_);
  }

  Result<std::uint32_t> add(const Node& n, std::size_t line) {
    if (tree_.nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
      return fail(lineError(line, "document too large"));
    if (!stack_.empty()) ++stack_.back().children;
    tree_.nodes.push_back(n);
    return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
  }

  Result<std::uint16_t> tag(const Chunk& c, const Packed& e) {
    if (e.tagAt == Packed::kNone) return 0;
    std::string s(c.string(e.tagAt, e.tagSize));
    auto [it, fresh] =
        tagIndex_.try_emplace(s, static_cast<std::uint16_t>(tree_.tags.size()));
    if (fresh) {
      if (tree_.tags.size() > std::numeric_limits<std::uint16_t>::max()) {
        tagIndex_.erase(it);
        return fail(lineError(e.line, "too many distinct tags"));
      }
      tree_.tags.push_back(std::move(s));
    }
    return it->second;
  }

  void anchor(const Chunk& c, const Packed& e, std::uint32_t node) {
    // A later anchor of the same name replaces the earlier one.
    if (e.anchorAt != Packed::kNone)
      anchors_[std::string(c.string(e.anchorAt, e.anchorSize))] = node;
  }

  Result<> scalar(const Chunk& c, const Packed& e) {
    Node n;
    n.kind = NodeKind::Scalar;
    n.style = e.style;
    n.line = static_cast<std::uint32_t>(e.line + 1);
    Result<std::uint16_t> t = tag(c, e);
    if (!t) return fail(t.error());
    n.tag = *t;
    if (e.tooLarge) return fail(lineError(e.line, "document too large"));
    n.a = e.a;
    n.b = e.b;
    Result<std::uint32_t> i = add(n, e.line);
    if (!i) return fail(i.error());
    anchor(c, e, *i);
    if (e.anchorAt != Packed::kNone)
      tree_.anchoredScalars.emplace_back(
          *i, std::string(c.string(e.anchorAt, e.anchorSize)));
    return {};
  }

  Result<> open(const Chunk& c, const Packed& e) {
    bool map = e.type == Packed::MappingStart;
    // Block and flow nesting are limited each on its own.
    if ((e.flow ? flowDepth_ : stack_.size() - flowDepth_) >= kMaxDepth)
      return fail(lineError(
          e.line, "exceeded max depth of " + std::to_string(kMaxDepth)));
    Node n;
    n.kind = map ? NodeKind::Mapping : NodeKind::Sequence;
    n.line = static_cast<std::uint32_t>(e.line + 1);
    Result<std::uint16_t> t = tag(c, e);
    if (!t) return fail(t.error());
    n.tag = *t;
    Result<std::uint32_t> i = add(n, e.line);
    if (!i) return fail(i.error());
    anchor(c, e, *i);
    stack_.push_back({*i, 0, e.flow});
    flowDepth_ += e.flow;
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

  Result<> alias(const Chunk& c, const Packed& e) {
    std::string name(c.string(e.anchorAt, e.anchorSize));
    auto it = anchors_.find(name);
    if (it == anchors_.end())
      return fail("yaml: unknown anchor '" + name + "' referenced");
    Node n;
    n.kind = NodeKind::Alias;
    n.line = static_cast<std::uint32_t>(e.line + 1);
    // A collection whose end has not come yet is still open: the alias stands
    // inside the value it names.
    const Node& target = tree_.nodes[it->second];
    bool inside = target.kind != NodeKind::Scalar &&
                  target.kind != NodeKind::Alias && target.a == 0;
    n.a = inside ? Node::kSelf : it->second;
    n.b = static_cast<std::uint32_t>(tree_.names.size());
    tree_.names.push_back(std::move(name));
    Result<std::uint32_t> i = add(n, e.line);
    if (!i) return fail(i.error());
    return {};
  }

  Tree tree_;
  ParseContext* context_;  // told what the parser was reading at a failure
  std::vector<Open> stack_;
  // Of stack_, the collections in brackets or braces.
  std::size_t flowDepth_ = 0;
  std::unordered_map<std::string, std::uint16_t> tagIndex_;
  std::unordered_map<std::string, std::uint32_t> anchors_;
};

// Texts from this size on are parsed with libyaml on a thread of its own.
constexpr std::size_t kThreadFrom = std::size_t{1} << 18;

}  // namespace

Result<Tree> parseDocument(std::string_view text, ParseContext* context,
                           ParseThread thread) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return fail("yaml: document too large");
  const bool own = thread == ParseThread::Always ||
                   (thread == ParseThread::Auto && text.size() >= kThreadFrom);
  return Builder(text, context).build(own);
}

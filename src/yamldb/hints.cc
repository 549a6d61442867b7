// The parser says where it gave up, not why; the usual reasons show in the
// line it names (or, for an open quote, in the line the quoted text began
// on). Each test looks at that line's own bytes, so a hint appears only
// where its mistake is there to see.

#include "yamldb/hints.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "printable.h"
#include "utf8.h"
#include "yamldb/parse.h"
#include "yamldb/records.h"

namespace {

// Line n (from 1) of text, without its line break; empty past the end.
std::string_view lineOf(std::string_view text, std::uint32_t n) {
  if (n == 0) return {};
  std::size_t start = 0;
  for (std::uint32_t i = 1; i < n; ++i) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::string_view line = text.substr(start);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The N of "yaml: line N: ...", or 0.
std::uint32_t failureLine(std::string_view failure) {
  constexpr std::string_view head = "yaml: line ";
  if (!failure.starts_with(head)) return 0;
  std::uint32_t n = 0;
  std::from_chars(failure.data() + head.size(), failure.data() + failure.size(),
                  n);
  return n;
}

// A tab in the line's indentation, the room after a list's "-" included
// ("-<tab>item" is indented with a tab as much as "<tab>- item" is).
bool indentedWithTab(std::string_view line) {
  std::size_t lead = 0;
  for (;;) {
    lead = std::min(line.find_first_not_of(" \t", lead), line.size());
    if (lead + 1 < line.size() && line[lead] == '-' &&
        (line[lead + 1] == ' ' || line[lead + 1] == '\t'))
      ++lead;
    else
      break;
  }
  return line.substr(0, lead).find('\t') != std::string_view::npos;
}

// The value of a list item "- VALUE" (after indentation), trimmed; empty
// when the line is no such item.
std::string_view itemValue(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return {};
  line.remove_prefix(at);
  if (!line.starts_with("- ")) return {};
  while (line.starts_with("- ")) {
    line.remove_prefix(2);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

// A line "KEY: VALUE" (after its indentation and any "- "): the key and
// the value, trimmed; false when the line is no such thing.
bool keyAndValue(std::string_view line, std::string_view& key,
                 std::string_view& value) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos) return false;
  line.remove_prefix(at);
  while (line.starts_with("- ")) {
    line.remove_prefix(2);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  }
  if (line.starts_with('"') || line.starts_with('\'')) return false;
  std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return false;
  key = line.substr(0, colon);
  value = line.substr(colon + 2);
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  return !value.empty();
}

// value in quotes that make it one text: single ones, or double ones with
// escapes when it holds a single quote.
std::string quotedText(std::string_view value) {
  if (value.find('\'') == std::string_view::npos)
    return "'" + std::string(value) + "'";
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Whether the quoted value holds its own quote mark in the middle: a quote
// followed by more than white space or a comment, as in 'it's fine'.
bool quoteInside(std::string_view value) {
  if (value.size() < 2 || (value[0] != '\'' && value[0] != '"')) return false;
  const char q = value[0];
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '\\' && q == '"') {
      ++i;
      continue;
    }
    if (value[i] != q) continue;
    if (q == '\'' && i + 1 < value.size() && value[i + 1] == '\'') {
      ++i;
      continue;
    }
    std::string_view rest = value.substr(i + 1);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    return !rest.empty() && rest[0] != '#';
  }
  return false;
}

// Whether value begins with a character YAML does not let a plain text
// begin with, and the parser's failure is the one that character causes:
// "@home", "`code`", "%d", "*bold* text", "&co", "- a dash".
bool startsReserved(std::string_view value, std::string_view failure) {
  if (value.empty()) return false;
  switch (value[0]) {
    case '@':
    case '`':
    case '%':
      return failure.ends_with("found character that cannot start any token");
    case '*':
    case '&':
      return failure.ends_with(
          "did not find expected alphabetic or numeric character");
    case '|':
    case '>':
      return failure.ends_with("did not find expected comment or line break");
    case '?':
      return value.starts_with("? ") &&
             failure.ends_with("mapping keys are not allowed in this context");
    case '-':
      return value.starts_with("- ") &&
             failure.ends_with(
                 "block sequence entries are not allowed in this context");
  }
  return false;
}

// The quote mark that opens the first quoted text of line: one at the
// start of a value (after ": ", "- ", "[", "{" or ","), or 0.
char openingQuote(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\'' && line[i] != '"') continue;
    std::string_view before = line.substr(0, i);
    while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
    if (before.empty() || before.ends_with(':') || before.ends_with('-') ||
        before.ends_with('[') || before.ends_with('{') || before.ends_with(','))
      return line[i];
  }
  return 0;
}

// Whether line opens more of open than it closes, outside quoted texts and
// comments.
bool leftOpen(std::string_view line, char open, char close) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == '\\' && quote == '"')
        ++i;
      else if (c == quote)
        quote = 0;
    } else if ((c == '\'' || c == '"') &&
               (i == 0 || std::string_view(" [{,:").find(line[i - 1]) !=
                              std::string_view::npos)) {
      quote = c;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ')) {
      break;
    } else if (c == open) {
      ++depth;
    } else if (c == close) {
      --depth;
    }
  }
  return depth > 0;
}

// The parser names no line for bytes it cannot read as text: a deck saved
// in another encoding than UTF-8 (é as the one byte E9), or a control
// character. The first such place, and what to do.
std::optional<ReadHint> encodingHint(std::string_view text,
                                     std::string_view failure) {
  const bool control = failure == "yaml: control characters are not allowed";
  if (!control && !failure.starts_with("yaml: invalid") &&
      !failure.starts_with("yaml: incomplete"))
    return std::nullopt;
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n') ++line;
    if (control) {
      // NUL bytes come from a file that is no text, or from one saved as
      // UTF-16, which has one in every ASCII character.
      if (b == 0)
        return ReadHint{line,
                        "this line holds a NUL byte: a deck is text, saved "
                        "in the UTF-8 encoding"};
      if ((b < 0x20 && b != '\n' && b != '\r' && b != '\t') || b == 0x7F)
        return ReadHint{line, "this line holds the control character " +
                                  printable(std::string(1, text[i])) +
                                  ", which a deck cannot hold: remove it"};
      ++i;
      continue;
    }
    const std::size_t len = decodeUtf8(text, i).len;
    if (len == 0)
      return ReadHint{line,
                      "this line holds bytes that are not UTF-8: save the "
                      "deck in the UTF-8 encoding"};
    i += len;
  }
  return std::nullopt;
}

// The lines of a deck as the layout hints see them: each line's indentation
// and whether it is a key ("KEY:" and maybe a value), a list item ("- ..."),
// or something else. Comments, empty lines and the lines inside block texts
// and quoted texts that span lines are passed over.
struct Shape {
  enum Kind : std::uint8_t { Key, Item, Other };
  std::uint32_t line = 0;
  int indent = 0;
  Kind kind = Other;
  bool opens = false;     // a key without a value on its line
  std::string_view key;   // of a key
  std::string_view rest;  // after the indentation
  // The role of the line, shared by the lines that should stand at the same
  // indentation (items: as far from their key): its section and the group
  // of fields of its key ("questions field"), the map it is an identifier of
  // ("id questions"), or "-" for a list item.
  std::string role;
  // The last key before the line that opened, and its indentation.
  std::string_view parentKey;
  int parentIndent = 0;
};

// The keys of the deck's records.
bool knownKey(std::string_view k) {
  for (std::string_view f :
       {"knowledge", "questions", "answers", "users", "cadence", "q", "clues",
        "tags", "a", "ts", "author", "pass", "assignments", "history"})
    if (k == f) return true;
  return false;
}

// The keys of a section that stand side by side in its records, and so at
// one indentation: the fields of a question or an answer, of a user, of a
// user's tags, of a history entry, or the top level's.
std::string_view fieldGroup(std::string_view section, std::string_view key) {
  if (key == "knowledge" || key == "users" || key == "cadence") return "top";
  if (key == "questions" || key == "answers") return "knowledge";
  if (section != "users") return "field";
  if (key == "assignments") return "assignments";
  if (key == "a" || key == "ts" || key == "pass") return "entry";
  return "user";
}

// Where a quoted text starting at value[from - 1] (its quote q) ends on its
// line: the index past its closing quote, or npos when it goes on.
std::size_t quoteEnd(std::string_view value, char q, std::size_t from) {
  for (std::size_t i = from; i < value.size(); ++i) {
    if (q == '"' && value[i] == '\\') {
      ++i;
    } else if (value[i] == q) {
      if (q == '\'' && i + 1 < value.size() && value[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The value after a key's colon or an item's dash at rest[at], trimmed.
std::string_view valueAfter(std::string_view rest, std::size_t at) {
  std::string_view v = rest.substr(std::min(at, rest.size()));
  v.remove_prefix(std::min(v.find_first_not_of(' '), v.size()));
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

// A line's own shape: key, item or other, with the key and the value.
Shape::Kind kindOf(std::string_view rest, std::string_view& key,
                   std::string_view& value) {
  if (rest == "-" || rest.starts_with("- ")) {
    value = valueAfter(rest, 1);
    return Shape::Item;
  }
  if (rest.empty() ||
      std::string_view("[{\"'").find(rest[0]) != std::string_view::npos)
    return Shape::Other;
  std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos && rest.ends_with(':'))
    colon = rest.size() - 1;
  const std::size_t hash = rest.find(" #");
  if (colon == std::string_view::npos || colon == 0 ||
      (hash != std::string_view::npos && hash < colon))
    return Shape::Other;
  key = rest.substr(0, colon);
  value = valueAfter(rest, colon + 1);
  return Shape::Key;
}

// What the layout hints learn from the lines of a deck.
struct Layout {
  // The lines from first to last, by shape.
  std::vector<Shape> shapes;
  // For each role, how many lines of it stand at each indentation (for
  // items: at each distance from their key), over the lines counted.
  std::map<std::string, std::map<int, int>> indents;
  // The first line up to last whose quoted text goes on to a line that
  // looks like a key or an item: a closing quote left out. 0 when none.
  std::uint32_t unclosed = 0;
  char unclosedQuote = 0;
};

// The layout of text: the shapes of its lines first to last, and the
// indentation of the lines within a few thousand lines of them.
Layout layoutOf(std::string_view text, std::uint32_t first,
                std::uint32_t last) {
  constexpr std::uint32_t kAround = 5000;
  Layout out;
  std::vector<std::pair<int, std::string_view>> path;  // keys held, by indent
  std::string_view section, parentKey;
  int parentIndent = 0;
  int blockAbove = -1;  // in a block text below a line so indented
  char openQuote = 0;   // in a quoted text that spans lines
  std::uint32_t quoteLine = 0;
  int quoteIndent = 0;
  std::uint32_t n = 0;
  for (std::size_t at = 0; at < text.size() && n < last + kAround;) {
    std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++n;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos) continue;
    if (openQuote) {
      // A quoted text going on into what looks like the next key or item
      // most likely lacks its closing quote.
      std::string_view k, v;
      if (out.unclosed == 0 && quoteLine <= last &&
          static_cast<int>(lead) <= quoteIndent &&
          kindOf(line.substr(lead), k, v) != Shape::Other) {
        out.unclosed = quoteLine;
        out.unclosedQuote = openQuote;
      }
      if (quoteEnd(line, openQuote, 0) != std::string_view::npos) openQuote = 0;
      continue;
    }
    if (line[lead] == '#') continue;
    const int indent = static_cast<int>(lead);
    if (blockAbove >= 0) {
      if (indent > blockAbove) continue;
      blockAbove = -1;
    }
    Shape s;
    s.line = n;
    s.indent = indent;
    s.rest = line.substr(lead);
    std::string_view value;
    s.kind = kindOf(s.rest, s.key, value);
    s.opens = s.kind == Shape::Key && (value.empty() || value[0] == '#');
    // A block text, or a quoted one left open, takes the lines after it.
    if (!value.empty() && (value[0] == '|' || value[0] == '>')) {
      blockAbove = indent;
    } else if (!value.empty() && (value[0] == '\'' || value[0] == '"') &&
               quoteEnd(value, value[0], 1) == std::string_view::npos) {
      openQuote = value[0];
      quoteLine = n;
      quoteIndent = indent;
    }
    s.parentKey = parentKey;
    s.parentIndent = parentIndent;
    const bool counted = n + kAround >= first;
    if (s.kind == Shape::Key) {
      while (!path.empty() && path.back().first >= indent) path.pop_back();
      if (path.empty()) section = s.key;
      if (path.size() == 1 && section == "knowledge") section = s.key;
      if (counted) {
        std::string_view map;
        for (const auto& [i, k] : path)
          if (k == "questions" || k == "answers" || k == "users" ||
              k == "history")
            map = k;
        s.role = knownKey(s.key) ? std::string(section) + " " +
                                       std::string(fieldGroup(section, s.key))
                                 : "id " + std::string(map);
      }
      path.emplace_back(indent, s.key);
      if (s.opens) {
        parentKey = s.key;
        parentIndent = indent;
      }
    } else if (s.kind == Shape::Item && counted && !parentKey.empty()) {
      // A deck's lists are indented alike, whatever they hold.
      s.role = "-";
    }
    if (counted && !s.role.empty())
      ++out.indents[s.role]
                   [s.kind == Shape::Item ? indent - s.parentIndent : indent];
    if (n >= first && n <= last) out.shapes.push_back(std::move(s));
  }
  return out;
}

std::string spaces(int n) {
  return std::to_string(n) + (n == 1 ? " space" : " spaces");
}

// A line neither key nor item where keys or items stand: the colon or the
// dash left out, or the space after it.
std::string shapelessHint(const Shape& s, bool afterItem) {
  const std::string rest = printable(s.rest);
  if (s.rest.size() > 1 && s.rest[0] == '-' && s.rest[1] != '-')
    return "this list item has no space after its dash: write - " +
           printable(s.rest.substr(1));
  const std::string_view word = s.rest.substr(0, s.rest.find(' '));
  const std::size_t colon = word.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      knownKey(word.substr(0, colon)))
    return "the key " + printable(word.substr(0, colon)) +
           " has no space after its colon: write " +
           printable(word.substr(0, colon)) + ": " +
           printable(s.rest.substr(colon + 1));
  if (knownKey(word) && word.size() < s.rest.size())
    return "the key " + printable(word) + " has no colon after it: write " +
           printable(word) + ": " + printable(valueAfter(s.rest, word.size()));
  if (afterItem || s.parentKey == "clues" || s.parentKey == "tags" ||
      s.parentKey == "assignments" || s.parentKey == "cadence")
    return "this line is not an item of " + printable(s.parentKey) +
           ": start it with a dash, as in - " + rest;
  return "this line is neither a key (KEY: VALUE) nor a list item (- ITEM) "
         "where keys stand: add the colon after its key";
}

// A key or item indented otherwise than the lines of its role around it.
std::optional<std::string> indentHint(const Shape& s, const Layout& l) {
  auto counts = l.indents.find(s.role);
  if (counts == l.indents.end()) return std::nullopt;
  const int mine = s.kind == Shape::Item ? s.indent - s.parentIndent : s.indent;
  int usual = mine, most = 0;
  for (const auto& [indent, count] : counts->second)
    if (count > most) {
      usual = indent;
      most = count;
    }
  auto here = counts->second.find(mine);
  if (usual == mine || most < 2 ||
      (here != counts->second.end() && here->second * 2 > most))
    return std::nullopt;
  if (s.kind == Shape::Item) {
    const std::string key = printable(s.parentKey);
    return "this item of " + key + " is indented by " + spaces(s.indent) +
           ", and the items of " + key + " elsewhere stand " +
           (usual == 0 ? std::string("at the indentation of their key")
                       : spaces(usual) + " further in than their key") +
           ": indent it by " + spaces(s.parentIndent + usual);
  }
  const std::string what = s.role.starts_with("id ")
                               ? "the identifiers of " + s.role.substr(3)
                               : printable(s.key) + ":";
  return "this line is indented by " + spaces(s.indent) + ", and " + what +
         " by " + std::to_string(usual) +
         " in the rest of the deck: indent it by " + spaces(usual);
}

// A character that shows as nothing or as a space, but is neither to YAML:
// its length at line[i], or 0.
std::size_t invisibleAt(std::string_view line, std::size_t i,
                        std::string& name) {
  struct Invisible {
    std::string_view bytes, name;
  };
  static const Invisible kInvisible[] = {
      {"\xC2\xA0", "U+00A0, a no-break space"},
      {"\xE2\x80\x8B", "U+200B, a zero-width space"},
      {"\xE2\x80\x8C", "U+200C, a zero-width non-joiner"},
      {"\xE2\x80\x8D", "U+200D, a zero-width joiner"},
      {"\xE2\x81\xA0", "U+2060, a word joiner"},
      {"\xEF\xBB\xBF", "U+FEFF, a byte order mark"},
      {"\xE2\x80\x87", "U+2007, a figure space"},
      {"\xE2\x80\xAF", "U+202F, a narrow no-break space"},
      {"\xE3\x80\x80", "U+3000, an ideographic space"},
  };
  for (const Invisible& c : kInvisible)
    if (line.substr(i).starts_with(c.bytes)) {
      name = c.name;
      return c.bytes.size();
    }
  return 0;
}

// The first line from first to last whose indentation holds such a
// character, with what it is.
std::optional<ReadHint> invisibleHint(std::string_view text,
                                      std::uint32_t first, std::uint32_t last) {
  // The text from line first on: lineOf would count from the top for each.
  std::string_view rest = text;
  for (std::uint32_t n = 1; n < first && !rest.empty(); ++n)
    rest.remove_prefix(std::min(rest.find('\n'), rest.size() - 1) + 1);
  for (std::uint32_t n = first; n <= last && !rest.empty(); ++n) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
    std::string name;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ' || line[i] == '-') {
        ++i;
        continue;
      }
      const std::size_t len = invisibleAt(line, i, name);
      if (len == 0) break;
      return ReadHint{n, "the indentation of this line holds " + name +
                             ", which YAML takes for text, not for room: "
                             "replace it with plain spaces"};
    }
  }
  return std::nullopt;
}

// A text that starts with a list or mapping closed before the text goes on:
// "q: [draft] What is ...".
std::optional<ReadHint> flowStartHint(std::string_view text, std::uint32_t n) {
  std::string_view key, value;
  if (!keyAndValue(lineOf(text, n), key, value)) return std::nullopt;
  if (value[0] != '[' && value[0] != '{') return std::nullopt;
  const char close = value[0] == '[' ? ']' : '}';
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == value[0]) ++depth;
    if (value[i] == close && --depth == 0) {
      std::string_view after = valueAfter(value, i + 1);
      if (after.empty() || after[0] == '#' || after[0] == ',')
        return std::nullopt;
      const std::string name = printable(key);
      return ReadHint{n, "the text of " + name + " starts with " +
                             std::string(1, value[0]) +
                             ", which YAML reads as the start of a " +
                             (close == ']' ? "list" : "mapping") +
                             ": put the text in quotes, as in " + name + ": " +
                             printable(quotedText(value))};
    }
  }
  return std::nullopt;
}

// Hints on the layout of the lines before line n, where the parser gave
// up: a quote never closed though later ones are, a character in the
// indentation that only looks like a space, a line that is neither key
// nor item among keys, and a key or item indented otherwise than those of
// its kind. The first slip at or before n is the one to mend.
std::optional<ReadHint> layoutHint(std::string_view text, std::uint32_t n) {
  constexpr std::uint32_t kBack = 20;
  const std::uint32_t first = n > kBack ? n - kBack : 1;
  if (std::optional<ReadHint> h = invisibleHint(text, first, n)) return h;
  Layout l = layoutOf(text, first, n);
  if (l.unclosed != 0) {
    const std::string mark(1, l.unclosedQuote);
    return ReadHint{l.unclosed,
                    "the " + mark +
                        " opened on this line is never closed: end the text "
                        "with " +
                        mark +
                        (l.unclosedQuote == '\'' ? " (a ' inside it is "
                                                   "written '')"
                                                 : "")};
  }
  for (std::size_t i = 0; i < l.shapes.size(); ++i) {
    const Shape& s = l.shapes[i];
    if (s.kind == Shape::Other) {
      const Shape* prev = i > 0 ? &l.shapes[i - 1] : nullptr;
      const Shape* next = i + 1 < l.shapes.size() ? &l.shapes[i + 1] : nullptr;
      // A key of its indentation before it in the same mapping, past the
      // lines further in (the items of a list, say).
      bool sibling = false;
      for (std::size_t j = i; j-- > 0;)
        if (l.shapes[j].indent <= s.indent) {
          sibling =
              l.shapes[j].indent == s.indent && l.shapes[j].kind == Shape::Key;
          break;
        }
      // Beside keys or items of its indentation, or the first line under a
      // key that opens (where a block text follows "q |-", say).
      if ((prev && prev->kind != Shape::Other && prev->indent == s.indent) ||
          (next && next->kind != Shape::Other && next->indent == s.indent) ||
          (prev && prev->kind == Shape::Key && prev->opens &&
           prev->indent < s.indent) ||
          sibling)
        return ReadHint{s.line,
                        shapelessHint(s, prev && prev->kind == Shape::Item)};
      continue;
    }
    if (std::optional<std::string> h = indentHint(s, l))
      return ReadHint{s.line, *h};
  }
  return std::nullopt;
}

// A key's text without the characters that only look like spaces.
std::string visibleKey(std::string_view key) {
  std::string plain, name;
  for (std::size_t i = 0; i < key.size();)
    if (const std::size_t len = invisibleAt(key, i, name))
      i += len;
    else
      plain += key[i++];
  return plain;
}

// Whether two keys stand side by side in records of the deck: both fields
// of one group, or both identifiers (no field's name).
bool sameKind(std::string_view a, std::string_view b) {
  const std::string x = visibleKey(a), y = visibleKey(b);
  if (knownKey(x) != knownKey(y)) return false;
  return !knownKey(x) || fieldGroup("", x) == fieldGroup("", y);
}

// A key at line n that the parser found at no indentation open there, when
// the slip is lines before, beyond where the layout hints look: the first
// key of its mapping indented otherwise, which set that mapping's
// indentation, or a key of it dedented, which closed the mapping early. Of
// such a key and the one at line n (both of one kind), the one indented
// from its mapping's parent by the deck's usual step is taken as right.
std::optional<ReadHint> blockHint(std::string_view text, std::uint32_t n) {
  struct Level {
    int indent;
    std::uint32_t line;
    std::string_view key;
    int parent;  // the indentation of the mapping it stands in; -1 for none
  };
  std::vector<Level> open;  // the indentations open, outermost first
  // For each indentation, the key that last closed a mapping of it, and
  // that mapping's parent.
  std::map<int, Level> closedBy;
  std::map<int, int> steps;  // how far in each nested mapping starts
  int blockAbove = -1;
  char openQuote = 0;
  std::uint32_t at = 0;
  for (std::size_t pos = 0; pos < text.size() && at < n;) {
    std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++at;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos) continue;
    if (openQuote) {
      if (quoteEnd(line, openQuote, 0) != std::string_view::npos) openQuote = 0;
      continue;
    }
    const int indent = static_cast<int>(lead);
    if (line[lead] == '#' || (blockAbove >= 0 && indent > blockAbove)) continue;
    blockAbove = -1;
    std::string_view key, value;
    const Shape::Kind kind = kindOf(line.substr(lead), key, value);
    if (kind == Shape::Other) continue;
    if (!value.empty() && (value[0] == '|' || value[0] == '>'))
      blockAbove = indent;
    else if (!value.empty() && (value[0] == '\'' || value[0] == '"') &&
             quoteEnd(value, value[0], 1) == std::string_view::npos)
      openQuote = value[0];
    if (kind != Shape::Key) key = {};
    const Level* wider = nullptr;  // the mapping it closes, outermost
    std::vector<Level> closed;
    while (!open.empty() && open.back().indent > indent) {
      closed.push_back(open.back());
      open.pop_back();
    }
    if (!closed.empty()) wider = &closed.back();
    if (at < n) {
      if (kind == Shape::Key)
        for (const Level& l : closed)
          closedBy[l.indent] = {indent, at, key, l.parent};
      if (open.empty() || open.back().indent < indent) {
        const int parent = open.empty() ? -1 : open.back().indent;
        if (parent >= 0) ++steps[indent - parent];
        open.push_back({indent, at, key, parent});
      }
      continue;
    }
    // Line n itself.
    if (kind != Shape::Key || (!open.empty() && open.back().indent == indent))
      return std::nullopt;
    int step = 0, most = 0;
    for (const auto& [d, count] : steps)
      if (count > most) {
        step = d;
        most = count;
      }
    // Whether a key at indent in a mapping whose parent is at parent stands
    // where the deck's layout puts it.
    auto regular = [&](int indent, int parent) {
      return indent == (parent < 0 ? 0 : parent + step);
    };
    // The key the reading stopped on and another of its mapping: the one
    // indented as usual is taken as right, and the other is the slip.
    const Level here{indent, n, key, -1};
    const Level* other = nullptr;
    const Level* wrong = nullptr;
    if (wider && sameKind(wider->key, key)) {
      other = wider;
      if (regular(wider->indent, wider->parent) &&
          !regular(indent, wider->parent))
        wrong = &here;
      else if (!regular(wider->indent, wider->parent) &&
               regular(indent, wider->parent))
        wrong = wider;
    } else if (!open.empty() && sameKind(open.back().key, key)) {
      other = &open.back();
      if (regular(other->indent, other->parent) &&
          !regular(indent, other->parent))
        wrong = &here;
      else if (!regular(other->indent, other->parent) &&
               regular(indent, other->parent))
        wrong = other;
    } else if (auto c = closedBy.find(indent);
               c != closedBy.end() && sameKind(c->second.key, key) &&
               regular(indent, c->second.parent)) {
      other = &c->second;
      wrong = other;
    }
    if (!wrong) return std::nullopt;
    const Level& right = wrong == &here ? *other : here;
    if (std::optional<ReadHint> h =
            invisibleHint(text, wrong->line, wrong->line))
      return h;
    return ReadHint{
        wrong->line,
        "this line is indented by " + spaces(wrong->indent) + ", and " +
            printable(visibleKey(right.key)) + ":, of the same mapping, by " +
            std::to_string(right.indent) +
            (right.line > wrong->line ? " further down" : " further up") +
            ": indent it by " + spaces(right.indent)};
  }
  return std::nullopt;
}

// The hints that line n, where the parser gave up, shows by itself.
std::vector<ReadHint> lineHints(std::string_view text, std::string_view failure,
                                std::uint32_t n);

}  // namespace

std::vector<ReadHint> syntaxHints(std::string_view text,
                                  std::string_view failure,
                                  const ParseContext& context) {
  std::vector<ReadHint> hints;
  // Lines and bytes below are those of UTF-8 text.
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return hints;
  if (std::optional<ReadHint> h = encodingHint(text, failure)) {
    hints.push_back(*h);
    return hints;
  }
  // An alias to no anchor is told without a line: a text that starts
  // with *, as in q: *C atomic number?
  constexpr std::string_view unknownAnchor = "yaml: unknown anchor '";
  if (failure.starts_with(unknownAnchor) && failure.ends_with("' referenced")) {
    const std::string_view name = failure.substr(
        unknownAnchor.size(),
        failure.size() - unknownAnchor.size() - std::strlen("' referenced"));
    std::uint32_t at = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      std::size_t nl = text.find('\n', pos);
      const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      ++at;
      std::string_view key, value = itemValue(line);
      const bool item = !value.empty();
      if (!item && !keyAndValue(line, key, value)) continue;
      if (!value.starts_with("*") || !value.substr(1).starts_with(name) ||
          (value.size() > name.size() + 1 && value[name.size() + 1] != ' '))
        continue;
      const std::string field =
          item ? "this item" : "the text of " + printable(key);
      hints.push_back({at, field +
                               " starts with *, which YAML reads as a "
                               "reference to an anchor &" +
                               printable(name) +
                               " that the deck does not have: put it in "
                               "quotes, as in " +
                               (item ? "- " : printable(key) + ": ") +
                               printable(quotedText(value))});
      return hints;
    }
    return hints;
  }
  const std::uint32_t n = failureLine(failure);
  if (n == 0) return hints;

  // A list or mapping in brackets or braces that is never closed: the
  // parser gives up lines later, where something else begins. Looked for
  // before a tab, which is legal inside brackets.
  for (auto [what, open, close] :
       {std::tuple{"while parsing a flow sequence", '[', ']'},
        std::tuple{"while parsing a flow mapping", '{', '}'}}) {
    if (context.what != what || context.line == 0 ||
        !failure.ends_with(std::string("did not find expected ',' or '") +
                           close + "'"))
      continue;
    // Closed on its own line, the list or mapping is not what is wrong (a
    // ": " inside it, say, stops the parser too).
    if (!leftOpen(lineOf(text, context.line), open, close)) continue;
    hints.push_back({context.line, std::string("the ") + open +
                                       " opened on this line is never "
                                       "closed: end the " +
                                       (open == '[' ? "list" : "mapping") +
                                       " with " + close});
    return hints;
  }

  for (std::uint32_t at : {n, n - 1}) {
    if (at > 0 && indentedWithTab(lineOf(text, at))) {
      hints.push_back({at,
                       "this line is indented with a tab: YAML indents with "
                       "spaces only"});
      return hints;
    }
  }

  if (context.what == "while scanning a quoted scalar" && context.line > 0) {
    const char q = openingQuote(lineOf(text, context.line));
    std::string mark = q ? std::string(1, q) : std::string("quote");
    hints.push_back({context.line,
                     "the " + mark +
                         " opened on this line is never closed: end the " +
                         "text with " + mark +
                         (q == '\'' ? " (a ' inside it is written '')" : "")});
    return hints;
  }

  hints = lineHints(text, failure, n);
  if (hints.empty())
    if (std::optional<ReadHint> h = flowStartHint(text, n)) hints.push_back(*h);
  if (hints.empty())
    if (std::optional<ReadHint> h = layoutHint(text, n)) hints.push_back(*h);
  if (hints.empty() && failure.ends_with("did not find expected key"))
    if (std::optional<ReadHint> h = blockHint(text, n)) hints.push_back(*h);
  // Where the layout went wrong without a common slip to show, the line the
  // parser stopped on is still the likeliest place, and what to look at
  // there is known.
  if (hints.empty())
    for (std::string_view layout :
         {"did not find expected key", "could not find expected ':'",
          "mapping values are not allowed in this context",
          "did not find expected '-' indicator",
          "block sequence entries are not allowed in this context"})
      if (failure.ends_with(layout)) {
        hints.push_back(
            {n,
             "the reading stopped on this line, and the slip is most likely "
             "on it or on the line before: look there for a key indented "
             "otherwise than the keys beside it, a colon and a space after "
             "each key, and a dash and a space before each list item"});
        break;
      }
  return hints;
}

namespace {

std::vector<ReadHint> lineHints(std::string_view text, std::string_view failure,
                                std::uint32_t n) {
  std::vector<ReadHint> hints;
  std::string_view key, value;
  if (!keyAndValue(lineOf(text, n), key, value)) {
    std::string_view item = itemValue(lineOf(text, n));
    if (startsReserved(item, failure))
      hints.push_back({n, "this item starts with " +
                              printable(item.substr(0, 1)) +
                              ", which YAML keeps for itself there: put it "
                              "in quotes, as in - " +
                              printable(quotedText(item))});
    else if (quoteInside(item))
      hints.push_back(
          {n, item[0] == '\''
                  ? "the ' inside the text of this item ends it early: write "
                    "it twice, as in - 'it''s', or put the text in double "
                    "quotes"
                  : "the \" inside the text of this item ends it early: "
                    "write it as \\\", or put the text in single quotes"});
    return hints;
  }
  const std::string name = printable(key);
  if (failure.ends_with("mapping values are not allowed in this context") &&
      value[0] != '[' && value[0] != '{' &&
      (value.find(": ") != std::string_view::npos || value.ends_with(':'))) {
    hints.push_back({n, "the text of " + name + " holds \": \", which YAML " +
                            "reads as the start of another key: put it in " +
                            "quotes, as in " + name + ": " +
                            printable(quotedText(value))});
  } else if (startsReserved(value, failure)) {
    hints.push_back({n, "the text of " + name + " starts with " +
                            printable(value.substr(0, 1)) +
                            ", which YAML keeps for itself there: put it in "
                            "quotes, as in " +
                            name + ": " + printable(quotedText(value))});
  } else if (quoteInside(value)) {
    hints.push_back(
        {n, value[0] == '\''
                ? "the ' inside the text of " + name +
                      " ends it early: write it twice, as in 'it''s', or "
                      "put the text in double quotes"
                : "the \" inside the text of " + name +
                      " ends it early: write it as \\\", or put the text in "
                      "single quotes"});
  }
  return hints;
}

}  // namespace

std::string invisibleInKey(std::string_view key) {
  std::string name, plain;
  for (std::size_t i = 0; i < key.size();) {
    std::string found;
    if (const std::size_t len = invisibleAt(key, i, found)) {
      if (name.empty()) name = found;
      i += len;
    } else {
      plain += key[i++];
    }
  }
  if (name.empty()) return {};
  const std::size_t a = plain.find_first_not_of(' ');
  plain = a == std::string::npos
              ? std::string()
              : plain.substr(a, plain.find_last_not_of(' ') - a + 1);
  return "it holds " + name +
         ", which shows as a space or as nothing but is text to YAML: "
         "retype the key as " +
         quoted(plain);
}

std::string wrongKindHint(const WrongValue& w) {
  const std::string got = w.got;
  const std::string f = w.placeKnown ? w.field : "this value";
  if (w.dedentedField) {
    const std::string record = w.expected == ValueKind::Question ? "question"
                               : w.expected == ValueKind::Answer ? "answer"
                                                                 : "user";
    return f + ": stands where the identifiers of " + record +
           "s stand, and is read as " + (record == "answer" ? "an " : "a ") +
           record + " named " + f + ": it is most likely a field of the " +
           record + " above; indent it as far as that " + record +
           "'s other fields";
  }
  switch (w.expected) {
    case ValueKind::Text:
    case ValueKind::Step: {
      if (w.key) return "a key must be a text, not " + got;
      if (w.item && f == "cadence")
        return "each cadence step must be a text such as 1d12h, not " + got;
      const std::string why =
          (w.item ? "each item of " + f : f) + " must be a text, not " + got;
      if (w.meant.empty()) return why;
      // Quoting the whole makes it the text that was meant.
      std::string quoted = "'";
      for (char ch : w.meant) quoted += ch == '\'' ? "''" : std::string(1, ch);
      return why + ": a text holding \": \" needs quotes, as in " + w.lead +
             printable(quoted + "'");
    }
    case ValueKind::Texts:
      return f + " must be a list of texts, as in " +
             (w.placeKnown ? f + ": " : std::string()) + "[" +
             (f == "clues" ? "first clue, second clue" : "spanish") + "]";
    case ValueKind::Tags:
      return "a user's tags must be a mapping with the one key " +
             keyList(ValueKind::Tags) +
             ", as in tags: {assignments: [spanish]}";
    case ValueKind::Number:
      return "ts must be a whole number of nanoseconds since 1970, without "
             "quotes, as in ts: 1680700000000000000";
    case ValueKind::Flag:
      return "pass must be true or false, without quotes";
    case ValueKind::Steps:
      return "cadence must be a list of steps, as in cadence: [1d, 3d, 1w]";
    case ValueKind::Attempts:
      return "the history of each question must be a list of entries, each "
             "with " +
             keyList(ValueKind::Attempt);
    case ValueKind::Questions:
      return "questions must be a mapping from question identifiers to "
             "questions";
    case ValueKind::Answers:
      return "answers must be a mapping from answer identifiers to answers";
    case ValueKind::Users:
      return "users must be a mapping from user identifiers to users";
    case ValueKind::Histories:
      return "a user's history must be a mapping from question identifiers "
             "to lists of entries";
    case ValueKind::Question:
      return "each question must be a mapping of " +
             keyList(ValueKind::Question);
    case ValueKind::Answer:
      return "each answer must be a mapping of " + keyList(ValueKind::Answer);
    case ValueKind::User:
      return "each user must be a mapping of " + keyList(ValueKind::User);
    case ValueKind::Attempt:
      return "each history entry must be a mapping of " +
             keyList(ValueKind::Attempt);
    case ValueKind::Knowledge:
      return "knowledge must be a mapping of " + keyList(ValueKind::Knowledge);
    case ValueKind::Document:
      break;
  }
  return "the deck must be a mapping of " + keyList(ValueKind::Document);
}

std::string refusedStepHint(std::string_view step, bool tooLong) {
  return "cadence step \"" + printable(step) + "\" is refused: " +
         (tooLong ? "a step can last at most about 292 years (15250w)"
                  : "a step is a count and a unit w, d, h, m or s, as in "
                    "1d12h");
}

ConflictMarker conflictMarkerOf(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < 7) return ConflictMarker::none;
  const char c = line[0];
  if (c != '<' && c != '|' && c != '=' && c != '>') return ConflictMarker::none;
  if (line.find_first_not_of(c) < 7) return ConflictMarker::none;
  if (line.size() > 7 && (c == '=' || line[7] != ' '))
    return ConflictMarker::none;
  switch (c) {
    case '<':
      return ConflictMarker::ours;
    case '|':
      return ConflictMarker::base;
    case '=':
      return ConflictMarker::between;
    default:
      return ConflictMarker::theirs;
  }
}

namespace {

// The label after a marker line's seven characters, without the space
// before it and a carriage return after it.
std::string_view markerLabel(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line.size() > 8 ? line.substr(8) : std::string_view();
}

bool isMarkerStart(char c) {
  return c == '<' || c == '|' || c == '=' || c == '>';
}

// Whether the line starting at text[at] is a conflict's marker line.
bool markerLineAt(std::string_view text, std::size_t at) {
  std::string_view line = text.substr(at, 80);
  return conflictMarkerOf(line.substr(0, line.find('\n'))) !=
         ConflictMarker::none;
}

}  // namespace

std::vector<ConflictRegion> conflictRegions(std::string_view text) {
  std::vector<ConflictRegion> out;
  bool open = false;
  std::uint32_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    ++n;
    // Only a line starting with one of the marker characters can be one.
    if (isMarkerStart(text[at])) {
      const std::string_view line = text.substr(at, end - at);
      // recall --merge labels its sides ours and theirs; git names a
      // commit or a branch.
      const std::string_view label = markerLabel(line);
      switch (conflictMarkerOf(line)) {
        case ConflictMarker::none:
          break;
        case ConflictMarker::ours:
          out.push_back({n, 0, false});  // the one before never ended
          out.back().git = !label.empty() && label != "ours";
          open = true;
          break;
        case ConflictMarker::base:
        case ConflictMarker::between:
          if (!open) out.push_back({n, n, true});
          break;
        case ConflictMarker::theirs:
          if (open)
            out.back().last = n;
          else
            out.push_back({n, n, true});
          out.back().git |= !label.empty() && label != "theirs";
          open = false;
          break;
      }
    }
    at = end + 1;
  }
  return out;
}

std::size_t firstConflictMarker(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n > 0 && isMarkerStart(p[0]) && markerLineAt(text, 0)) return 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // A line feed whose next byte may start a marker line.
  const __m128i lf = _mm_set1_epi8('\n');
  for (; n - i >= 17; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i w =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i starts =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('<')),
                                  _mm_cmpeq_epi8(w, _mm_set1_epi8('|'))),
                     _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('=')),
                                  _mm_cmpeq_epi8(w, _mm_set1_epi8('>'))));
    unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v, lf), starts)));
    for (; m != 0; m &= m - 1) {
      const std::size_t at =
          i + static_cast<std::size_t>(std::countr_zero(m)) + 1;
      if (markerLineAt(text, at)) return at;
    }
  }
#endif
  for (; i + 1 < n; ++i)
    if (p[i] == '\n' && isMarkerStart(p[i + 1]) && markerLineAt(text, i + 1))
      return i + 1;
  return std::string_view::npos;
}

const char kSettleConflict[] =
    "keep the lines of one side, ours above the ======= line or theirs "
    "below it, and delete the other side's lines and the marker lines "
    "(<<<<<<<, =======, >>>>>>>)";

std::string settleGitConflict(std::string_view shown) {
  const std::string path = shellWord(shown);
  return "run recall --merge " + path +
         " while git still has the merge unresolved: it merges git's three "
         "versions of the deck, every answer of both sides kept, and says "
         "what is left; keeping one side by hand loses the other side's "
         "answers";
}

ReadHint conflictHint(std::string_view text, std::string_view shown) {
  std::vector<ConflictRegion> regions = conflictRegions(text);
  if (regions.empty()) return {};
  const ConflictRegion& r = regions.front();
  const std::string more =
      regions.size() > 1 ? "; recall --check lists every conflict" : "";
  if (r.git)
    return {r.first, "this line is a marker line git's own line merge left: " +
                         settleGitConflict(shown)};
  return {r.first,
          std::string("this line is a marker line of an unresolved merge "
                      "conflict: ") +
              kSettleConflict + more};
}

std::vector<ReadHint> withConflictHint(std::string_view text,
                                       std::vector<ReadHint> syntax) {
  std::vector<ConflictRegion> regions = conflictRegions(text);
  if (regions.empty()) return syntax;
  std::vector<ReadHint> hints;
  hints.push_back(
      {regions.front().first,
       std::string("this line is a marker line of an unresolved merge "
                   "conflict: ") +
           kSettleConflict +
           (regions.size() > 1 ? "; recall --check lists every conflict"
                               : "")});
  return hints;
}

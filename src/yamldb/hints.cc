// The parser says where it gave up, not why; the usual reasons show in the
// line it names (or, for an open quote, in the line the quoted text began
// on). Each test looks at that line's own bytes, so a hint appears only
// where its mistake is there to see.

#include "yamldb/hints.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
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

std::string wrongKindHint(const WrongValue& w) {
  const std::string got = w.got;
  const std::string f = w.placeKnown ? w.field : "this value";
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

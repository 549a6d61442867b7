#include "storegen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "utf8.h"
#include "yamldb/keyorder.h"

// The generator draws every choice from one seeded generator, so a shape
// always gives the same bytes. Texts come from small pools of words in
// several scripts and are styled by a writer of its own below, which covers
// the styles the pools produce: plain, single- and double-quoted (folded at
// 80 columns), literal blocks and the base64 form. Keys are put in order by
// the program's own sortByKey: the key order has cycles on sets such as the
// answer identifiers ("10" < "1a" < "2" < "10"), and there only that
// procedure says which sequence is written.
//
// The reviewer "ana" has attempted every question. Exactly `due` of her
// questions have a net progress below the number of cadence steps and a last
// attempt long past, so they are due; all others have passed often enough
// to be past the end of the cadence, and are never due. Her answers and
// those of the other users together are exactly `answers`.

namespace {

struct rng {
  std::uint64_t s;
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  int in(int lo, int hi) { return lo + static_cast<int>(below(hi - lo + 1)); }
  double unit() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& a) {
    return a[below(N)];
  }
};

// ---- characters ----------------------------------------------------------

// The code point at s[i], advancing i; U+FFFD for a byte that does not start
// a valid sequence (which then counts one byte).
char32_t decodeAt(std::string_view s, std::size_t& i) {
  utf8Char d = decodeUtf8(s, i);
  if (d.len == 0) {
    ++i;
    return 0xFFFD;
  }
  i += d.len;
  return d.cp;
}

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    if (decodeAt(s, i) == 0xFFFD &&
        !(i - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD"))
      return false;
  }
  return true;
}

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) out += decodeAt(s, i);
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool printable(char32_t c) {
  return c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF);
}

bool lineBreak(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---- texts that would not read back as text when plain --------------------

bool fitsInteger(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    base = 8;
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    base = 2;
  }
  if (base != 10) {
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;  // octal, or decimal when it holds 8 or 9: either way a number
  }
  if (s.empty()) return false;
  unsigned __int128 v = 0;
  for (char c : s) {
    int d;
    if (isDigit(c)) {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base && !(base == 8 && d < 10)) return false;
    v = v * (base == 8 ? 10 : base) + d;
    if (v > (static_cast<unsigned __int128>(1) << 66)) return false;
  }
  return neg ? v <= (static_cast<unsigned __int128>(1) << 63)
             : v <= static_cast<unsigned __int128>(UINT64_MAX);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? within double range.
bool isFloat(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && isDigit(s[i])) ++i, ++digits;
  if (digits == 0) {
    if (i >= n || s[i] != '.') return false;
    ++i;
    std::size_t frac = 0;
    while (i < n && isDigit(s[i])) ++i, ++frac;
    if (frac == 0) return false;
  } else if (i < n && s[i] == '.') {
    ++i;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < n && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  if (i != n) return false;
  std::string copy(s);
  return std::isfinite(std::strtod(copy.c_str(), nullptr));
}

bool isDate(std::string_view s) {
  if (s.size() < 8) return false;
  for (int k = 0; k < 4; ++k)
    if (!isDigit(s[k])) return false;
  if (s[4] != '-') return false;
  std::size_t i = 5;
  auto number = [&](int& v) {
    std::size_t start = i;
    v = 0;
    while (i < s.size() && isDigit(s[i]) && i - start < 2)
      v = v * 10 + (s[i++] - '0');
    return i > start;
  };
  int month, day;
  if (!number(month) || i >= s.size() || s[i++] != '-' || !number(day))
    return false;
  int year = std::atoi(std::string(s.substr(0, 4)).c_str());
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
  if (month == 2 && day == 29 &&
      !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)))
    return false;
  // What follows a date is a time of day; the generator never writes a date
  // followed by anything else, so any continuation counts as a timestamp.
  return i == s.size() || s[i] == 'T' || s[i] == 't' || s[i] == ' ';
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool isBase60(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= n || !isDigit(s[i])) return false;
  while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    std::size_t start = i;
    while (i < n && isDigit(s[i]) && i - start < 2) ++i;
    std::size_t len = i - start;
    if (len == 0 || (len == 2 && s[start] > '5')) return false;
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == n;
}

bool readsAsNonText(std::string_view s) {
  static const std::unordered_set<std::string_view> words = {
      "",     "~",     "null",  "Null",  "NULL",  "y",     "Y",     "yes",
      "Yes",  "YES",   "true",  "True",  "TRUE",  "on",    "On",    "ON",
      "n",    "N",     "no",    "No",    "NO",    "false", "False", "FALSE",
      "off",  "Off",   "OFF",   ".nan",  ".NaN",  ".NAN",  ".inf",  ".Inf",
      ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", "<<"};
  if (words.count(s)) return true;
  char c = s[0];
  if (c == '.') return isFloat(s);
  if (!isDigit(c) && c != '+' && c != '-') return false;
  if (isDate(s) || isBase60(s)) return true;
  std::string bare;
  for (char k : s)
    if (k != '_') bare += k;
  return fitsInteger(bare) || isFloat(bare);
}

bool plainForbidden(std::string_view s, const std::u32string& cps) {
  if (cps.front() == ' ' || cps.back() == ' ') return true;
  for (char32_t c : cps)
    if (lineBreak(c) || !printable(c)) return true;
  if (s.starts_with("---") || s.starts_with("...")) return true;
  if (std::string_view("!\"#%&'*,>@[]`{}|").find(s[0]) !=
      std::string_view::npos)
    return true;
  if ((s[0] == '-' || s[0] == '?') && (s.size() == 1 || s[1] == ' '))
    return true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return true;
    if (s[i] == '#' && i > 0 && s[i - 1] == ' ') return true;
  }
  return false;
}

enum class style { plain, single, dbl };

void appendEscaped(std::string& out, char32_t c, int& col) {
  const char* esc = nullptr;
  switch (c) {
    case 0:
      esc = "\\0";
      break;
    case 7:
      esc = "\\a";
      break;
    case 8:
      esc = "\\b";
      break;
    case 9:
      esc = "\\t";
      break;
    case 10:
      esc = "\\n";
      break;
    case 11:
      esc = "\\v";
      break;
    case 12:
      esc = "\\f";
      break;
    case 13:
      esc = "\\r";
      break;
    case 0x1B:
      esc = "\\e";
      break;
    case '"':
      esc = "\\\"";
      break;
    case '\\':
      esc = "\\\\";
      break;
    case 0x85:
      esc = "\\N";
      break;
    case 0x2028:
      esc = "\\L";
      break;
    case 0x2029:
      esc = "\\P";
      break;
    default:
      break;
  }
  if (esc) {
    out += esc;
    col += 2;
    return;
  }
  if (printable(c)) {
    appendUtf8(out, c);
    ++col;
    return;
  }
  char buf[16];
  if (c <= 0xFF) {
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
  } else if (c <= 0xFFFF) {
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
  }
  out += buf;
  col += static_cast<int>(std::string_view(buf).size());
}

// A flow scalar in style st, folded at spaces past column 80 unless it is a
// simple key.
std::string flow(const std::u32string& cps, style st, int col, int indent,
                 bool fold) {
  std::string out;
  if (st == style::single) out += '\'', ++col;
  if (st == style::dbl) out += '"', ++col;
  const std::size_t n = cps.size();
  for (std::size_t k = 0; k < n; ++k) {
    char32_t c = cps[k];
    if (fold && c == ' ' && col > 80 && k > 0 && cps[k - 1] != ' ' &&
        (st == style::dbl || k + 1 >= n || cps[k + 1] != ' ') &&
        (st == style::plain || (k != 0 && k + 1 != n))) {
      out += '\n';
      out.append(indent, ' ');
      col = indent;
      if (st == style::dbl && k + 1 < n && cps[k + 1] == ' ')
        out += '\\', ++col;
      continue;
    }
    if (st == style::dbl) {
      appendEscaped(out, c, col);
    } else if (st == style::single && c == '\'') {
      out += "''";
      col += 2;
    } else {
      appendUtf8(out, c);
      ++col;
    }
  }
  if (st == style::single) out += '\'';
  if (st == style::dbl) out += '"';
  return out;
}

std::string literal(std::string_view s, int indent) {
  std::string out = "|";
  if (s[0] == ' ' || s[0] == '\n') out += '2';
  std::size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  if (trailing == 0) {
    out += '-';
  } else if (trailing >= 2 || s == "\n") {
    out += '+';
  }
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\n') {
      lines.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (trailing > 0)
    lines.pop_back();  // the final line break ends the last line
  for (std::string_view line : lines) {
    out += '\n';
    if (!line.empty()) {
      out.append(indent, ' ');
      out += line;
    }
  }
  return out;
}

std::string base64(std::string_view s) {
  static const char* abc =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) |
                 (static_cast<unsigned char>(s[i + 1]) << 8) |
                 static_cast<unsigned char>(s[i + 2]);
    out += abc[v >> 18], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63],
        out += abc[v & 63];
  }
  if (i + 1 == s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    out += abc[v >> 18], out += abc[(v >> 12) & 63], out += "==";
  } else if (i + 2 == s.size()) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) |
                 (static_cast<unsigned char>(s[i + 1]) << 8);
    out += abc[v >> 18], out += abc[(v >> 12) & 63], out += abc[(v >> 6) & 63],
        out += '=';
  }
  return out;
}

std::string scalar(std::string_view text, int col, int indent, bool key) {
  if (!validUtf8(text)) {
    std::string enc = base64(text);
    if (enc.size() < 70) return "!!binary " + enc;
    std::string out = "!!binary |";
    for (std::size_t i = 0; i < enc.size(); i += 70) {
      out += '\n';
      out.append(indent, ' ');
      out += enc.substr(i, 70);
    }
    return out;
  }
  if (text.empty()) return "\"\"";
  std::u32string cps = codePoints(text);
  bool unprintable = false, spaceBreak = false;
  for (std::size_t k = 0; k < cps.size(); ++k) {
    if (!printable(cps[k])) unprintable = true;
    if (cps[k] == ' ' && k + 1 < cps.size() && lineBreak(cps[k + 1]))
      spaceBreak = true;
  }
  if (text.find('\n') != std::string_view::npos) {
    if (unprintable || spaceBreak || cps.back() == ' ')
      return flow(cps, style::dbl, col, indent, !key);
    return literal(text, indent);
  }
  if (readsAsNonText(text)) return flow(cps, style::dbl, col, indent, !key);
  if (!plainForbidden(text, cps))
    return flow(cps, style::plain, col, indent, !key);
  bool breakSpace = false;
  for (std::size_t k = 0; k < cps.size(); ++k)
    if (lineBreak(cps[k]) && ((k > 0 && cps[k - 1] == ' ') ||
                              (k + 1 < cps.size() && cps[k + 1] == ' ')))
      breakSpace = true;
  if (unprintable || breakSpace)
    return flow(cps, style::dbl, col, indent, !key);
  return flow(cps, style::single, col, indent, !key);
}

std::string keyText(std::string_view id) {
  if (id.size() > 128 || id.find('\n') != std::string_view::npos) {
    std::fprintf(stderr,
                 "gen: key needs the explicit form, which the generator does "
                 "not write\n");
    std::abort();
  }
  return scalar(id, 0, 0, true);
}

// ---- pools -----------------------------------------------------------------

const std::array<const char*, 48> kEnglish = {
    "the",    "river",    "capital", "longest", "small",  "city",
    "prime",  "number",   "which",   "country", "planet", "system",
    "famous", "painter",  "war",     "year",    "first",  "element",
    "table",  "about",    "how",     "many",    "ocean",  "mountain",
    "verb",   "tense",    "past",    "form",    "word",   "means",
    "second", "language", "bone",    "human",   "body",   "largest",
    "desert", "north",    "south",   "between", "two",    "after",
    "before", "century",  "known",   "name",    "give",   "reason"};
const std::array<const char*, 24> kSpanish = {
    "buenos días", "la casa", "el perro",  "mañana", "corazón",   "canción",
    "niño",        "árbol",   "pequeño",   "señor",  "año nuevo", "jamón",
    "por favor",   "gracias", "¿qué tal?", "adiós",  "azúcar",    "camión",
    "lápiz",       "ratón",   "café",      "limón",  "avión",     "pingüino"};
const std::array<const char*, 16> kGerman = {
    "die Straße", "der Bär", "schön",    "Größe",  "müde",    "fünf",
    "Käse",       "über",    "Brötchen", "heißen", "Mädchen", "Fußball",
    "Grüße",      "Äpfel",   "Öl",       "süß"};
const std::array<const char*, 12> kJapanese = {
    "猫",     "犬",       "水",   "ありがとう", "こんにちは", "さようなら",
    "日本語", "カタカナ", "東京", "山",         "学校",       "電車"};
const std::array<const char*, 10> kRussian = {
    "слово", "книга", "дом",    "спасибо", "вода",
    "город", "друг",  "солнце", "мир",     "время"};
const std::array<const char*, 16> kTopics = {
    "spanish", "german", "math",  "geo",  "hist",   "chem",  "phys",  "bio",
    "music",   "art",    "verbs", "caps", "rivers", "poems", "japan", "words"};
const std::array<const char*, 28> kTags = {
    "spanish", "german",    "japanese", "russian",  "math",   "geography",
    "history", "chemistry", "physics",  "biology",  "music",  "art",
    "verbs",   "nouns",     "grammar",  "capitals", "rivers", "primes",
    "poems",   "geografía", "日本語",   "ch-1",     "ch-2",   "year-1",
    "c++",     "#hard",     "2024",     "exam"};
const std::array<const char*, 8> kRhyme = {"Roses are red,",
                                           "violets are blue,",
                                           "sugar is sweet,",
                                           "and so are you.",
                                           "Twinkle, twinkle, little star,",
                                           "how I wonder what you are.",
                                           "Up above the world so high,",
                                           "like a diamond in the sky."};

std::string words(rng& r, int n) {
  std::string s;
  for (int k = 0; k < n; ++k) {
    if (k) s += ' ';
    s += r.pick(kEnglish);
  }
  return s;
}

std::string questionText(rng& r, int i, const std::string& id) {
  int kind = r.in(0, 99);
  std::string w;
  if (kind < 40) {
    w = words(r, r.in(5, 12));
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w + "?";
  }
  if (kind < 55) {
    w = words(r, r.in(18, 40));
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w + ", and why?";
  }
  if (kind < 63) return std::string("Translate: ") + r.pick(kSpanish);
  if (kind < 70) {
    std::string s = "Finish the rhyme:";
    int lines = r.in(2, 4), at = r.in(0, 4);
    for (int k = 0; k < lines; ++k) s += std::string("\n") + kRhyme[at + k];
    if (r.in(0, 3) == 0) s += "\n";  // some end with a line break
    return s;
  }
  if (kind < 74)
    return std::string("¿Cómo se dice «") + r.pick(kSpanish) + "» en inglés?";
  if (kind < 77)
    return std::string("Wie heißt „") + r.pick(kGerman) + "“ auf Englisch?";
  if (kind < 82)
    return std::string("「") + r.pick(kJapanese) + "」はどういう意味ですか？";
  if (kind < 85) return "img:" + id + ".png";
  if (kind < 88)
    return "What does \xF0\x9F\x98\x80 mean in a message " + std::to_string(i) +
           "?";
  if (kind < 90) return "Fill in:\t" + words(r, 3) + " ___";
  if (kind < 94)
    return std::string("Как по-английски «") + r.pick(kRussian) + "»?";
  if (kind < 97) return "- " + words(r, 4) + "?";
  return "What does \"" + std::string(r.pick(kSpanish)) + "\" mean, #" +
         std::to_string(i % 50) + "?";
}

std::string clueText(rng& r) {
  int kind = r.in(0, 9);
  if (kind < 4)
    return "starts with " +
           std::string(1, static_cast<char>('A' + r.below(26)));
  if (kind < 6) return words(r, r.in(20, 35)) + ".";
  if (kind < 7) return "#" + std::to_string(r.in(1, 99)) + " in the list";
  if (kind < 8) return std::string("think of ") + r.pick(kGerman);
  if (kind < 9) return std::to_string(r.in(1, 9999));
  return std::string("rhymes with ") + r.pick(kSpanish);
}

std::string responseText(rng& r) {
  int kind = r.in(0, 99);
  if (kind < 15) return words(r, r.in(1, 3));
  if (kind < 25) return r.pick(kSpanish);
  if (kind < 30) return r.pick(kGerman);
  if (kind < 48) return words(r, r.in(4, 12));
  if (kind < 56) return words(r, r.in(20, 60)) + ".";
  if (kind < 60) {
    std::string s = words(r, r.in(2, 6));
    for (int k = r.in(1, 3); k > 0; --k) s += "\n" + words(r, r.in(2, 8));
    return s;
  }
  if (kind < 67) {
    static const std::array<const char*, 8> nums = {
        "42", "3.14", "1000", "-5", "1e3", "007", "1_000", "12:30"};
    if (r.in(0, 1)) return std::to_string(r.in(0, 99999));
    return r.pick(nums);
  }
  if (kind < 71) {
    static const std::array<const char*, 9> flags = {
        "yes", "no", "y", "n", "true", "~", "null", "on", "2023-04-05"};
    return r.pick(flags);
  }
  if (kind < 75) return "it is: " + words(r, 2);
  if (kind < 77) return "- " + words(r, 2);
  if (kind < 80)
    return "it's " + words(r, 1) + ", item#" + std::to_string(r.in(1, 9));
  if (kind < 82) return words(r, 1) + "\t" + words(r, 1);
  if (kind < 84) return "\xF0\x9F\x98\x80 " + words(r, 2);
  if (kind < 87) return "";
  if (kind < 88 && r.in(0, 2) == 0)
    return std::string("\xFF\xFE") + words(r, 1);
  if (kind < 94) return r.pick(kJapanese);
  return r.pick(kRussian);
}

std::string questionId(rng& r, int i) {
  switch (i % 20) {
    case 14:
    case 15:
      return "ch" + std::to_string(i / 100) + "." + std::to_string(i % 100);
    case 16: {
      static const std::array<const char*, 4> p = {"größe-", "日本語-",
                                                   "слово-", "café-"};
      return p[(i / 20) % 4] + std::to_string(i);
    }
    case 17:
      return std::to_string(100000 + i);
    case 18:
      return "set_" + std::to_string(i % 7) + "_q" + std::to_string(i);
    case 19:
      return "Q" + std::to_string(i);
    default:
      return std::string(r.pick(kTopics)) + "-" + std::to_string(i);
  }
}

void uuid(rng& r, char* out) {
  std::uint8_t b[16];
  std::uint64_t x = r.next(), y = r.next();
  for (int k = 0; k < 8; ++k) b[k] = static_cast<std::uint8_t>(x >> (8 * k));
  for (int k = 0; k < 8; ++k)
    b[8 + k] = static_cast<std::uint8_t>(y >> (8 * k));
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  int o = 0;
  for (int k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) out[o++] = '-';
    out[o++] = hex[b[k] >> 4];
    out[o++] = hex[b[k] & 15];
  }
  out[o] = 0;
}

// ---- the store --------------------------------------------------------------

struct answer {
  char id[37];
  bool pass;
  std::uint16_t user;
  std::uint32_t q;
  std::uint32_t response;
  std::int64_t ts;
};

struct userPlan {
  const char* id;
  double share;  // fraction of the questions attempted; < 0: a new user
};

const userPlan kUsers[] = {{"ana", 1.0},     {"ben", 0.6},     {"chloé", 0.3},
                           {"dmitri", 0.25}, {"eun-ji", 0.15}, {"farid", 0.1},
                           {"guo", 0.05},    {"hana", 0.3},    {"ivan", 0.2},
                           {"zoë", -1}};

const char* const kCadence[] = {"12h0m0s", "1d0s",    "3d0s",
                                "1w0s",    "2w0s",    "4w2d0s",
                                "8w4d0s",  "17w1d0s", "52w1d0s"};
constexpr int kSteps = sizeof kCadence / sizeof kCadence[0];

constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kFrom = 1546300800 * kSecond;   // 2019-01-01
constexpr std::int64_t kStart = 1672531200 * kSecond;  // 2023-01-01
constexpr std::int64_t kUntil = 1717200000 * kSecond;  // 2024-06-01

}  // namespace

std::string genScalar(std::string_view text, int col, int indent) {
  return scalar(text, col, indent, false);
}

std::string reviewScript(const storeShape& shape) {
  static const std::array<const char*, 8> replies = {
      "Madrid",     "buenos días",
      "42",         "I think it is the Danube",
      "die Straße", "猫",
      "no idea",    "the second one, because it is longer"};
  std::string s;
  for (int k = 0; k < shape.due; ++k) {
    s += replies[k % replies.size()];
    s += "\ny\n";
  }
  return s;
}

std::string generateStore(const storeShape& shape, storeFacts& facts,
                          std::string* why) {
  rng r{shape.seed};
  const int nq = shape.questions;
  const int nu = sizeof kUsers / sizeof kUsers[0];
  if (nq < 1 || shape.due < 0 || shape.due > nq) {
    if (why)
      *why = "the due count must lie between 0 and the number of questions";
    return {};
  }

  // Questions, each written once as a whole block.
  std::vector<std::string> qid(nq), qblock(nq);
  for (int i = 0; i < nq; ++i) qid[i] = questionId(r, i);
  for (int i = 0; i < nq; ++i) {
    std::string& b = qblock[i];
    b = "      q: " + scalar(questionText(r, i, qid[i]), 9, 8, false) + "\n";
    int clues = std::array<int, 10>{0, 0, 0, 0, 1, 1, 1, 2, 2, 3}[r.below(10)];
    if (clues == 0) {
      b += "      clues: []\n";
    } else {
      b += "      clues:\n";
      for (int k = 0; k < clues; ++k)
        b += "      - " + scalar(clueText(r), 8, 8, false) + "\n";
    }
    int tags = r.in(1, 3);
    b += "      tags:\n";
    for (int k = 0; k < tags; ++k)
      b += "      - " + scalar(r.pick(kTags), 8, 8, false) + "\n";
  }
  std::vector<std::uint32_t> qorder(nq);
  for (int i = 0; i < nq; ++i) qorder[i] = i;
  sortByKey(qorder, [&](std::uint32_t i) { return std::string_view(qid[i]); });

  // Responses come from a pool, each rendered once after "a: ".
  std::vector<std::string> pool(4096);
  for (std::string& p : pool) p = scalar(responseText(r), 9, 8, false);

  // How many attempts each (user, question) pair gets. The reviewer first:
  // her due questions get 1 to 8 attempts, the others at least kSteps.
  std::vector<std::vector<std::pair<std::uint32_t, int>>> plan(nu);
  std::vector<char> isDue(nq, 0);
  {
    std::vector<std::uint32_t> all(nq);
    for (int i = 0; i < nq; ++i) all[i] = i;
    for (int k = 0; k < shape.due; ++k)
      std::swap(all[k], all[k + r.below(nq - k)]);
    for (int k = 0; k < shape.due; ++k) isDue[all[k]] = 1;
  }
  std::int64_t anaBudget = shape.answers * 2 / 5, need = 0;
  for (int i = 0; i < nq; ++i) {
    int n = isDue[i] ? r.in(1, 8) : kSteps;
    plan[0].push_back({static_cast<std::uint32_t>(i), n});
    need += n;
  }
  anaBudget = std::max(anaBudget, need);
  std::int64_t restPairs = 0;
  for (int u = 1; u < nu; ++u) {
    if (kUsers[u].share < 0) continue;
    for (int i = 0; i < nq; ++i)
      if (r.unit() < kUsers[u].share)
        plan[u].push_back({static_cast<std::uint32_t>(i), 1});
    restPairs += plan[u].size();
  }
  if (anaBudget + restPairs > shape.answers) {
    if (why)
      *why = "too few answers: the shape needs at least " +
             std::to_string(anaBudget + restPairs);
    return {};
  }
  std::vector<std::uint32_t> mastered;
  for (int i = 0; i < nq; ++i)
    if (!isDue[i]) mastered.push_back(i);
  for (std::int64_t k = need; k < anaBudget; ++k) {
    if (mastered.empty()) {
      anaBudget = need;
      break;
    }
    plan[0][mastered[r.below(mastered.size())]].second++;
  }
  std::int64_t rest = shape.answers - anaBudget - restPairs;
  if (restPairs == 0 && rest > 0) {
    if (why) *why = "too many answers for the questions";
    return {};
  }
  std::vector<std::pair<int, std::size_t>> pairs;
  for (int u = 1; u < nu; ++u)
    for (std::size_t k = 0; k < plan[u].size(); ++k) pairs.push_back({u, k});
  for (std::int64_t k = 0; k < rest; ++k) {
    auto [u, at] = pairs[r.below(pairs.size())];
    plan[u][at].second++;
  }

  // The attempts themselves, oldest first within each pair.
  std::vector<answer> answers;
  answers.reserve(shape.answers);
  std::vector<std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>>
      history(nu);
  std::vector<std::int64_t> times;
  for (int u = 0; u < nu; ++u) {
    for (auto [q, n] : plan[u]) {
      times.resize(n);
      std::int64_t start =
          kFrom + static_cast<std::int64_t>(r.below(kStart - kFrom));
      for (std::int64_t& t : times)
        t = start + static_cast<std::int64_t>(r.below(kUntil - start));
      std::sort(times.begin(), times.end());
      // Failures: for the reviewer's mastered questions few enough to keep
      // her net progress at the end of the cadence.
      int maxFails = (u == 0 && !isDue[q]) ? (n - kSteps) / 2 : n;
      int fails = 0;
      std::vector<std::uint32_t> entries;
      for (int k = 0; k < n; ++k) {
        answer a;
        uuid(r, a.id);
        a.user = static_cast<std::uint16_t>(u);
        a.q = q;
        a.response = static_cast<std::uint32_t>(r.below(pool.size()));
        a.ts = times[k];
        a.pass = true;
        if (fails < maxFails && r.unit() < (u == 0 && !isDue[q] ? 0.3 : 0.25)) {
          a.pass = false;
          ++fails;
        }
        entries.push_back(static_cast<std::uint32_t>(answers.size()));
        answers.push_back(a);
      }
      history[u].push_back({q, std::move(entries)});
    }
    sortByKey(history[u],
              [&](const auto& h) { return std::string_view(qid[h.first]); });
  }

  std::vector<std::uint32_t> aorder(answers.size());
  for (std::size_t k = 0; k < aorder.size(); ++k)
    aorder[k] = static_cast<std::uint32_t>(k);
  sortByKey(aorder,
            [&](std::uint32_t k) { return std::string_view(answers[k].id); });
  for (std::size_t k = 1; k < aorder.size(); ++k) {
    if (std::string_view(answers[aorder[k]].id) == answers[aorder[k - 1]].id) {
      if (why) *why = "two answers drew the same identifier";
      return {};
    }
  }

  std::vector<std::string> qkey(nq), qvalue(nq);
  for (int i = 0; i < nq; ++i) {
    qkey[i] = keyText(qid[i]);
    qvalue[i] = scalar(qid[i], 9, 8, false);
  }
  std::vector<std::string> ukey(nu), uvalue(nu);
  for (int u = 0; u < nu; ++u) {
    ukey[u] = keyText(kUsers[u].id);
    uvalue[u] = scalar(kUsers[u].id, 14, 8, false);
  }

  std::string out;
  out.reserve(static_cast<std::size_t>(shape.answers) * 270 + nq * 320 + 4096);
  out += "knowledge:\n  questions:\n";
  for (std::uint32_t i : qorder) {
    out += "    ";
    out += qkey[i];
    out += ":\n";
    out += qblock[i];
  }
  if (answers.empty()) {
    out += "  answers: {}\n";
  } else {
    out += "  answers:\n";
  }
  char num[32];
  for (std::uint32_t k : aorder) {
    const answer& a = answers[k];
    out += "    ";
    out += a.id;
    out += ":\n      q: ";
    out += qvalue[a.q];
    out += "\n      a: ";
    out += pool[a.response];
    out += "\n      ts: ";
    out.append(num, std::snprintf(num, sizeof num, "%lld",
                                  static_cast<long long>(a.ts)));
    out += "\n      author: ";
    out += uvalue[a.user];
    out += '\n';
  }

  std::vector<int> uorder(nu);
  for (int u = 0; u < nu; ++u) uorder[u] = u;
  sortByKey(uorder, [&](int u) { return std::string_view(kUsers[u].id); });
  out += "users:\n";
  for (int u : uorder) {
    out += "  " + ukey[u] + ":\n    tags:\n";
    if (kUsers[u].share < 0) {
      out += "      assignments: []\n";
    } else {
      out += "      assignments:\n";
      int n = 1 + u % 4;
      for (int k = 0; k < n; ++k)
        out += "      - " +
               scalar(kTags[(u * 7 + k * 5) % kTags.size()], 8, 8, false) +
               "\n";
    }
    if (history[u].empty()) {
      out += "    history: {}\n";
      continue;
    }
    out += "    history:\n";
    for (const auto& [q, entries] : history[u]) {
      out += "      ";
      out += qkey[q];
      out += ":\n";
      for (std::uint32_t k : entries) {
        const answer& a = answers[k];
        out += "      - a: ";
        out += a.id;
        out += "\n        ts: ";
        out.append(num, std::snprintf(num, sizeof num, "%lld",
                                      static_cast<long long>(a.ts)));
        out += a.pass ? "\n        pass: true\n" : "\n        pass: false\n";
      }
    }
  }
  out += "cadence:\n";
  for (const char* step : kCadence) out += std::string("- ") + step + "\n";

  facts.reviewer = kUsers[0].id;
  facts.due = shape.due;
  facts.users = nu;
  return out;
}

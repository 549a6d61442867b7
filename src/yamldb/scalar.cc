// Resolving plain scalars (null, bool, numbers, timestamps, merge keys,
// text) by hand, for the reader and for the writer's quoting.

#include "yamldb/scalar.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

// Plain scalars are classified by hand, first by their first character, so
// that the common case (a word of text) costs a switch and a few compares.
// The reader and the writer's quoting test share resolve(): whatever the
// reader would take for something other than text, the writer quotes.

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isOneOf(std::string_view t,
             std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (t == w) return true;
  return false;
}

// Reads 1 or 2 digits at t[i]; false when there is none.
bool shortNumber(std::string_view t, size_t& i, int& v) {
  if (i >= t.size() || !isDigit(t[i])) return false;
  v = t[i++] - '0';
  if (i < t.size() && isDigit(t[i])) v = v * 10 + (t[i++] - '0');
  return true;
}

bool isLeap(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int month, int year) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30,
                                 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// hours:minutes:seconds, each of 1 or 2 digits, then an optional fraction.
bool timeOfDay(std::string_view t, size_t& i) {
  int h, m, s;
  if (!shortNumber(t, i, h) || h > 23) return false;
  if (i >= t.size() || t[i++] != ':') return false;
  if (!shortNumber(t, i, m) || m > 59) return false;
  if (i >= t.size() || t[i++] != ':') return false;
  if (!shortNumber(t, i, s) || s > 59) return false;
  if (i + 1 < t.size() && t[i] == '.' && isDigit(t[i + 1])) {
    i++;
    while (i < t.size() && isDigit(t[i])) i++;
  }
  return true;
}

// YYYY-M-D, alone, or with "T"/"t", a time and a zone, or with one space and
// a time without zone; the date must exist in the calendar.
bool isTimestamp(std::string_view t) {
  if (t.size() < 8) return false;  // "YYYY-M-D"
  for (int k = 0; k < 4; k++)
    if (!isDigit(t[k])) return false;
  if (t[4] != '-') return false;
  int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 +
             (t[3] - '0');
  size_t i = 5;
  int month, day;
  if (!shortNumber(t, i, month) || month < 1 || month > 12) return false;
  if (i >= t.size() || t[i++] != '-') return false;
  if (!shortNumber(t, i, day) || day < 1 || day > daysIn(month, year))
    return false;
  if (i == t.size()) return true;
  char sep = t[i++];
  if (sep == ' ') return timeOfDay(t, i) && i == t.size();
  if (sep != 'T' && sep != 't') return false;
  if (!timeOfDay(t, i) || i >= t.size()) return false;
  if (t[i] == 'Z') return i + 1 == t.size();
  if (t[i] != '+' && t[i] != '-') return false;
  std::string_view z = t.substr(i + 1);
  return z.size() == 5 && isDigit(z[0]) && isDigit(z[1]) && z[2] == ':' &&
         isDigit(z[3]) && isDigit(z[4]);
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// An integer with optional sign: decimal, 0x/0o/0b in either case, or octal
// after a leading "0". Sets the kind to Int or Uint when it fits one of them.
bool readInteger(std::string_view t, Plain& p) {
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  int base = 10;
  if (i + 1 < t.size() && t[i] == '0') {
    char x = t[i + 1];
    if (x == 'x' || x == 'X') {
      base = 16;
      i += 2;
    } else if (x == 'o' || x == 'O') {
      base = 8;
      i += 2;
    } else if (x == 'b' || x == 'B') {
      base = 2;
      i += 2;
    } else {
      base = 8;
      i += 1;
    }
  }
  if (i == t.size()) return false;
  std::uint64_t mag = 0;
  for (; i < t.size(); i++) {
    int d = digitValue(t[i]);
    if (d >= base) return false;
    if (mag > (UINT64_MAX - d) / base) return false;
    mag = mag * base + d;
  }
  constexpr std::uint64_t kMinMag = std::uint64_t{1} << 63;
  if (neg) {
    if (mag > kMinMag) return false;
    p.kind = PlainKind::Int;
    p.i = mag == kMinMag ? INT64_MIN : -static_cast<std::int64_t>(mag);
  } else if (mag < kMinMag) {
    p.kind = PlainKind::Int;
    p.i = static_cast<std::int64_t>(mag);
  } else {
    p.kind = PlainKind::Uint;
    p.u = mag;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloatForm(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) i++;
  size_t whole = i;
  while (i < n && isDigit(t[i])) i++;
  bool hasWhole = i > whole;
  if (i < n && t[i] == '.') {
    i++;
    size_t frac = i;
    while (i < n && isDigit(t[i])) i++;
    if (!hasWhole && i == frac) return false;
  } else if (!hasWhole) {
    return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < n && (t[i] == '+' || t[i] == '-')) i++;
    size_t exp = i;
    while (i < n && isDigit(t[i])) i++;
    if (i == exp) return false;
  }
  return i == n;
}

// The value of a text of float form; overflow gives an infinity and sets
// *overflow.
double floatValue(std::string_view t, bool* overflow) {
  char small[64];
  std::string big;
  const char* s;
  if (t.size() < sizeof small) {
    t.copy(small, t.size());
    small[t.size()] = '\0';
    s = small;
  } else {
    big.assign(t);
    s = big.c_str();
  }
  double v = std::strtod(s, nullptr);
  if (std::isinf(v) && overflow) *overflow = true;
  return v;
}

bool isFloat(std::string_view t, Plain& p, bool* overflow) {
  if (!isFloatForm(t)) return false;
  p.kind = PlainKind::Float;
  p.f = floatValue(t, overflow);
  return true;
}

// Scalars beginning with a digit, "+" or "-".
Plain resolveNumber(std::string_view t, bool* overflow) {
  Plain p;
  if (isTimestamp(t)) {
    p.kind = PlainKind::Timestamp;
    return p;
  }
  std::string stripped;
  if (t.find('_') != std::string_view::npos) {
    stripped.reserve(t.size());
    for (char c : t)
      if (c != '_') stripped.push_back(c);
    t = stripped;
  }
  if (readInteger(t, p) || isFloat(t, p, overflow)) return p;
  return Plain{};
}

Plain resolve(std::string_view t, bool* overflow) {
  Plain p;
  if (t.empty()) {
    p.kind = PlainKind::Null;
    return p;
  }
  auto word = [&](PlainKind k, bool b = false) {
    p.kind = k;
    p.b = b;
    return p;
  };
  switch (t[0]) {
    case '~':
      if (t.size() == 1) return word(PlainKind::Null);
      break;
    case 'n':
    case 'N':
      if (isOneOf(t, {"null", "Null", "NULL"})) return word(PlainKind::Null);
      if (isOneOf(t, {"n", "N", "no", "No", "NO"}))
        return word(PlainKind::Bool, false);
      break;
    case 'y':
    case 'Y':
      if (isOneOf(t, {"y", "Y", "yes", "Yes", "YES"}))
        return word(PlainKind::Bool, true);
      break;
    case 't':
    case 'T':
      if (isOneOf(t, {"true", "True", "TRUE"}))
        return word(PlainKind::Bool, true);
      break;
    case 'f':
    case 'F':
      if (isOneOf(t, {"false", "False", "FALSE"}))
        return word(PlainKind::Bool, false);
      break;
    case 'o':
    case 'O':
      if (isOneOf(t, {"on", "On", "ON"})) return word(PlainKind::Bool, true);
      if (isOneOf(t, {"off", "Off", "OFF"}))
        return word(PlainKind::Bool, false);
      break;
    case '<':
      if (t == "<<") return word(PlainKind::Merge);
      break;
    case '.':
      if (isOneOf(t, {".nan", ".NaN", ".NAN"})) {
        p.f = std::nan("");
        return word(PlainKind::Float);
      }
      if (isOneOf(t, {".inf", ".Inf", ".INF"})) {
        p.f = INFINITY;
        return word(PlainKind::Float);
      }
      if (isFloat(t, p, overflow)) return p;
      break;
    case '+':
    case '-':
      if (t.size() == 5 && t[1] == '.' &&
          isOneOf(t.substr(2), {"inf", "Inf", "INF"})) {
        p.f = t[0] == '-' ? -INFINITY : INFINITY;
        return word(PlainKind::Float);
      }
      return resolveNumber(t, overflow);
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return resolveNumber(t, overflow);
  }
  return p;
}

// [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\.[0-9_]*)?
bool isBase60(std::string_view t) {
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) i++;
  if (i >= n || !isDigit(t[i])) return false;
  while (i < n && (isDigit(t[i]) || t[i] == '_')) i++;
  int groups = 0;
  while (i < n && t[i] == ':') {
    i++;
    if (i >= n || !isDigit(t[i])) return false;
    char first = t[i++];
    if (i < n && isDigit(t[i])) {
      if (first > '5') return false;
      i++;
    }
    groups++;
  }
  if (groups == 0) return false;
  if (i < n && t[i] == '.') {
    i++;
    while (i < n && (isDigit(t[i]) || t[i] == '_')) i++;
  }
  return i == n;
}

}  // namespace

Plain resolvePlain(std::string_view text) { return resolve(text, nullptr); }

namespace {

// For a text that starts with a digit: true when it holds a letter that no
// number, timestamp or base-60 number starting with a digit holds. Those
// hold only the letters of an exponent, a timestamp's "T" and "Z", and the
// prefixes "0x", "0o" and "0b", with hex digits after "0x". Identifiers
// such as UUIDs are texts by this alone.
bool lettersRuleOutNumbers(std::string_view text) {
  // Numbers are read with every "_" removed, so one could stand between the
  // 0 and the letter of a prefix: such texts take the full rules.
  if (text.find('_') != std::string_view::npos) return false;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
      case 'o':
      case 'O':
      case 'b':
      case 'B':
        return false;
      default:
        break;
    }
  }
  for (char c : text) {
    const char l = static_cast<char>(c | 0x20);
    if (l >= 'a' && l <= 'z' && l != 'e' && l != 't' && l != 'z') return true;
  }
  return false;
}

}  // namespace

bool readsAsNonText(std::string_view text) {
  // Most texts are ruled out by their first byte: every null, bool, number,
  // timestamp and merge key, and every base-60 number, starts with one of
  // these (or is empty).
  static constexpr auto kMayStart = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("~nNyYtTfFoO<.+-0123456789"))
      t[c] = true;
    return t;
  }();
  if (!text.empty() && !kMayStart[static_cast<unsigned char>(text[0])])
    return false;
  if (!text.empty() && text[0] >= '0' && text[0] <= '9' &&
      lettersRuleOutNumbers(text))
    return false;
  bool overflow = false;
  Plain p = resolve(text, &overflow);
  if (p.kind == PlainKind::Text) return isBase60(text);
  // A number too large for a double is read as one but would not survive
  // the trip; written plain, it reads back as the same text anyway.
  return !(p.kind == PlainKind::Float && overflow);
}

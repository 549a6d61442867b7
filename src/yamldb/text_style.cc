// Text styles of the written document. textStyle looks at a text once,
// eight bytes at a time while they are ordinary ASCII, else a byte at a time
// (ASCII through a small table, other characters decoded and checked as
// UTF-8), and picks the first style that reads back unchanged;
// the append functions then write it, tracking the column in characters so
// long plain and quoted texts fold at the first break point past column 80.
#include "yamldb/text_style.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8.h"
#include "yamldb/base64.h"
#include "yamldb/scalar.h"

namespace {

constexpr int kWidth = 80;
constexpr std::size_t kSimpleKeyMax = 128;
constexpr std::size_t kBase64Line = 70;

// Bytes that need no second look while choosing a style: printable ASCII
// but for ':' and '#'. Spaces matter only beside a few other characters,
// which look at their neighbours themselves.
constexpr std::array<bool, 256> makeOrdinary() {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x7F; ++b) t[b] = b != ':' && b != '#';
  return t;
}
constexpr std::array<bool, 256> kOrdinary = makeOrdinary();

// Eight bytes at p read as a little-endian word: a mask whose lowest set
// bit, if any, is the high bit of the first byte that kOrdinary refuses
// (the bits above it may be set falsely, those below never are).
std::uint64_t unordinary(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = kOnes * 0x80;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  const std::uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;
  return (w & kHigh) | control | zeroByte(w ^ (kOnes * 0x7F)) |
         zeroByte(w ^ (kOnes * ':')) | zeroByte(w ^ (kOnes * '#'));
}

#if defined(__SSE2__)
// The same for sixteen bytes at p: bit k is set when byte k is refused.
unsigned unordinary16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed: bytes past 0x7F are negative, below the space like controls.
  const __m128i printable = _mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F));
  const __m128i refused =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8('#')));
  return static_cast<unsigned>(
             _mm_movemask_epi8(_mm_andnot_si128(refused, printable))) ^
         0xFFFF;
}
#endif

// First characters that forbid the plain style.
constexpr bool isIndicator(unsigned char b) {
  switch (b) {
    case '!':
    case '"':
    case '#':
    case '%':
    case '&':
    case '\'':
    case '*':
    case ',':
    case '>':
    case '@':
    case '[':
    case ']':
    case '`':
    case '{':
    case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

// The character at t[i] of a text known to be valid UTF-8.
char32_t decode(std::string_view t, std::size_t i, std::size_t& len) {
  Utf8Char d = decodeValidUtf8(t, i);
  len = d.len;
  return d.cp;
}

bool isPrintable(char32_t c) {
  return c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF);
}

bool isBreak(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// U+2028 and U+2029: printable, so written as they are, but they end a line.
bool isSeparator(char32_t c) { return c == 0x2028 || c == 0x2029; }

// The number of line break characters (line feed, U+2028, U+2029: the ones
// a literal block can hold) at the end of t; e receives where they begin.
int trailingBreaks(std::string_view t, std::size_t& e) {
  int n = 0;
  e = t.size();
  for (;;) {
    if (e >= 1 && t[e - 1] == '\n') {
      e -= 1;
    } else if (e >= 3 && t[e - 3] == '\xE2' && t[e - 2] == '\x80' &&
               (t[e - 1] == '\xA8' || t[e - 1] == '\xA9')) {
      e -= 3;
    } else {
      return n;
    }
    ++n;
  }
}

void appendIndent(DocBuffer& out, int n) {
  out.append(static_cast<std::size_t>(n), ' ');
}

void appendHex(DocBuffer& out, char kind, char32_t c, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '\\';
  out += kind;
  for (int s = (digits - 1) * 4; s >= 0; s -= 4) out += kHex[(c >> s) & 0xF];
}

// Appends the escape of c to out and returns its length, or returns 0 when
// c is written as it is in a double-quoted text.
int appendEscape(DocBuffer& out, char32_t c) {
  const char* e = nullptr;
  switch (c) {
    case 0x00:
      e = "\\0";
      break;
    case 0x07:
      e = "\\a";
      break;
    case 0x08:
      e = "\\b";
      break;
    case 0x09:
      e = "\\t";
      break;
    case 0x0A:
      e = "\\n";
      break;
    case 0x0B:
      e = "\\v";
      break;
    case 0x0C:
      e = "\\f";
      break;
    case 0x0D:
      e = "\\r";
      break;
    case 0x1B:
      e = "\\e";
      break;
    case '"':
      e = "\\\"";
      break;
    case '\\':
      e = "\\\\";
      break;
    case 0x85:
      e = "\\N";
      break;
    case 0x2028:
      e = "\\L";
      break;
    case 0x2029:
      e = "\\P";
      break;
    default:
      if (isPrintable(c)) return 0;
      if (c <= 0xFF) {
        appendHex(out, 'x', c, 2);
        return 4;
      }
      if (c <= 0xFFFF) {
        appendHex(out, 'u', c, 4);
        return 6;
      }
      appendHex(out, 'U', c, 8);
      return 10;
  }
  out += e;
  return 2;
}

// Where the run of bytes other than spaces from t[i] ends, and the number of
// characters in it (the text is valid UTF-8: continuation bytes take no
// column), eight bytes at a time.
std::size_t wordEnd(std::string_view t, std::size_t i, int& chars) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = kOnes * 0x80;
  const std::size_t n = t.size();
  std::size_t j = i;
  int c = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n - j >= 8; j += 8) {
      std::uint64_t w;
      std::memcpy(&w, t.data() + j, 8);
      const std::uint64_t x = w ^ (kOnes * ' ');
      const std::uint64_t space = (x - kOnes) & ~x & kHigh;
      const std::uint64_t continuation = w & ~(w << 1) & kHigh;
      if (space) {
        // The lowest bit found is exact.
        const unsigned k = static_cast<unsigned>(std::countr_zero(space)) / 8;
        const std::uint64_t before = (std::uint64_t{1} << (8 * k)) - 1;
        chars = c + static_cast<int>(k) - std::popcount(continuation & before);
        return j + k;
      }
      c += 8 - std::popcount(continuation);
    }
  }
  for (; j < n && t[j] != ' '; ++j)
    c += !isUtf8Continuation(static_cast<unsigned char>(t[j]));
  chars = c;
  return j;
}

// Whether a text folds at a space that stands at column col: the first
// space past the line width after a character other than a space, and
// before one too unless spaces after a fold are escaped (double quotes).
bool foldsAt(int col, bool prevSpace, bool nextSpace, bool escapesSpaces) {
  return col > kWidth && !prevSpace && (escapesSpaces || !nextSpace);
}

// Ends the line at a fold; the text goes on at column cont.
void fold(DocBuffer& out, int cont, int& col) {
  out += '\n';
  appendIndent(out, cont);
  col = cont;
}

// Writes a plain text from column col, folded where foldsAt says;
// continuation lines start at cont.
void appendFoldedPlain(DocBuffer& out, std::string_view t, int col, int cont) {
  const std::size_t n = t.size();
  bool prevSpace = false;
  for (std::size_t i = 0; i < n;) {
    if (t[i] == ' ') {
      const bool nextSpace = i + 1 < n && t[i + 1] == ' ';
      if (foldsAt(col, prevSpace, nextSpace, false)) {
        fold(out, cont, col);
      } else {
        out += ' ';
        ++col;
      }
      prevSpace = true;
      ++i;
      continue;
    }
    prevSpace = false;
    int chars;
    const std::size_t j = wordEnd(t, i, chars);
    out.append(t.data() + i, j - i);
    col += chars;
    i = j;
  }
}

// Writes a plain, single- or double-quoted text from column col, folding
// at break points when folds is set; continuation lines start at cont.
void appendFlow(DocBuffer& out, std::string_view t, TextStyle s, int col,
                int cont, bool folds) {
  const std::size_t n = t.size();
  if (s == TextStyle::Plain) {
    // A plain text that cannot reach past the line width has no break point.
    if (!folds || col + n <= std::size_t{kWidth} + 1)
      out.append(t);
    else
      appendFoldedPlain(out, t, col, cont);
    return;
  }
  const bool dq = s == TextStyle::DoubleQuoted;
  out += dq ? '"' : '\'';
  ++col;
  bool prevSpace = false;
  bool pendingIndent = false;  // after a U+2028 or U+2029 in single quotes
  for (std::size_t i = 0; i < n;) {
    unsigned char b = t[i];
    if (b == ' ') {
      const bool first = i == 0, last = i + 1 == n;
      const bool nextSpace = !last && t[i + 1] == ' ';
      // Never at either end, where the space would be lost in the fold.
      if (folds && !first && !last && foldsAt(col, prevSpace, nextSpace, dq)) {
        fold(out, cont, col);
        if (dq && nextSpace) {
          out += '\\';
          ++col;
        }
      } else {
        out += ' ';
        ++col;
      }
      prevSpace = true;
      ++i;
      continue;
    }
    prevSpace = false;
    // A run of characters written as they are, each one column wide, is
    // copied whole: in a plain text any but a space (the text is valid
    // UTF-8; continuation bytes take no column), in quotes ASCII but for
    // the quote and, in double quotes, the backslash.
    auto asIs = [dq](unsigned char x) {
      return x > ' ' && x < 0x7F && x != (dq ? '"' : '\'') &&
             !(dq && x == '\\');
    };
    if (!pendingIndent && asIs(b)) {
      std::size_t j = i + 1;
      int chars = 1;
      for (; j < n && asIs(static_cast<unsigned char>(t[j])); ++j)
        chars += !isUtf8Continuation(static_cast<unsigned char>(t[j]));
      out.append(t.data() + i, j - i);
      col += chars;
      i = j;
      continue;
    }
    std::size_t len;
    char32_t c = decode(t, i, len);
    if (dq) {
      int e = appendEscape(out, c);
      if (e == 0) {
        out.append(t.substr(i, len));
        e = 1;
      }
      col += e;
    } else if (isSeparator(c)) {
      // It ends the line; what follows starts after the indentation.
      out.append(t.substr(i, len));
      pendingIndent = true;
    } else {
      if (pendingIndent) {
        appendIndent(out, cont);
        col = cont;
        pendingIndent = false;
      }
      if (c == '\'') {
        out += "''";
        col += 2;
      } else {
        out.append(t.substr(i, len));
        ++col;
      }
    }
    i += len;
  }
  if (pendingIndent) appendIndent(out, cont);
  out += dq ? '"' : '\'';
}

void appendLiteral(DocBuffer& out, std::string_view t, int cont) {
  out += '|';
  std::size_t len;
  if (!t.empty() && (t[0] == ' ' || isBreak(decode(t, 0, len)))) out += '2';
  std::size_t bodyEnd;
  int trail = trailingBreaks(t, bodyEnd);
  if (trail == 0) {
    out += '-';
  } else if (trail >= 2 || bodyEnd == 0) {
    out += '+';
  }
  out += '\n';
  bool lineStart = true;
  for (std::size_t i = 0; i < t.size();) {
    char32_t c = decode(t, i, len);
    if (c == '\n') {
      out += '\n';
      lineStart = true;
    } else if (isSeparator(c)) {
      out.append(t.substr(i, len));
      lineStart = true;
    } else {
      if (lineStart) appendIndent(out, cont);
      lineStart = false;
      // Copy the rest of the line at once.
      std::size_t j = i + len;
      while (j < t.size() && t[j] != '\n' && t[j] != '\xE2') ++j;
      out.append(t.substr(i, j - i));
      len = j - i;
    }
    i += len;
  }
  if (!lineStart) out += '\n';
}

void appendBinary(DocBuffer& out, std::string_view t, int cont) {
  out += "!!binary ";
  std::string enc;
  appendBase64(enc, t);
  if (enc.size() < kBase64Line) {
    out += enc;
    out += '\n';
    return;
  }
  out += "|\n";
  for (std::size_t i = 0; i < enc.size(); i += kBase64Line) {
    appendIndent(out, cont);
    out += std::string_view(enc).substr(i, kBase64Line);
    out += '\n';
  }
}

}  // namespace

TextStyle textStyle(std::string_view t) {
  const std::size_t n = t.size();
  bool lineFeed = false, lineBreak = false, nonPrintable = false;
  bool spaceBeforeBreak = false, spaceAfterBreak = false;
  bool plainBad = false;
  if (n > 0) {
    unsigned char f = t[0];
    plainBad = f == ' ' || t[n - 1] == ' ' || isIndicator(f) ||
               ((f == '-' || f == '?') && (n == 1 || t[1] == ' ')) ||
               (n >= 3 && (t.substr(0, 3) == "---" || t.substr(0, 3) == "..."));
  }
  for (std::size_t i = 0; i < n;) {
#if defined(__SSE2__)
    if (n - i >= 16) {
      if (unsigned m = unordinary16(t.data() + i)) {
        i += static_cast<std::size_t>(std::countr_zero(m));
      } else {
        i += 16;
        continue;
      }
    } else
#endif
        if (std::endian::native == std::endian::little && n - i >= 8) {
      if (std::uint64_t m = unordinary(t.data() + i)) {
        i += static_cast<std::size_t>(std::countr_zero(m)) / 8;
      } else {
        i += 8;
        continue;
      }
    }
    unsigned char b = t[i];
    if (kOrdinary[b]) {
      ++i;
      continue;
    }
    std::size_t len = 1;
    char32_t c = b;
    if (b >= 0x80) {
      Utf8Char d = decodeUtf8(t, i);
      if (d.len == 0) return TextStyle::Base64;
      c = d.cp;
      len = d.len;
    } else if (b == ':') {
      plainBad |= i + 1 == n || t[i + 1] == ' ';
    } else if (b == '#') {
      plainBad |= i > 0 && t[i - 1] == ' ';
    }
    if (isBreak(c)) {
      lineBreak = true;
      lineFeed |= c == '\n';
      spaceBeforeBreak |= i > 0 && t[i - 1] == ' ';
      spaceAfterBreak |= i + len < n && t[i + len] == ' ';
    }
    nonPrintable |= !isPrintable(c);
    i += len;
  }
  const bool endsWithSpace = n > 0 && t[n - 1] == ' ';
  if (lineFeed) {
    return nonPrintable || spaceBeforeBreak || endsWithSpace
               ? TextStyle::DoubleQuoted
               : TextStyle::Literal;
  }
  if (readsAsNonText(t)) return TextStyle::DoubleQuoted;
  if (!plainBad && !lineBreak && !nonPrintable) return TextStyle::Plain;
  if (nonPrintable || spaceBeforeBreak || spaceAfterBreak)
    return TextStyle::DoubleQuoted;
  return TextStyle::SingleQuoted;
}

void appendValue(DocBuffer& out, std::string_view text, TextStyle s, int col,
                 int cont) {
  switch (s) {
    case TextStyle::Base64:
      appendBinary(out, text, cont);
      return;
    case TextStyle::Literal:
      appendLiteral(out, text, cont);
      return;
    default:
      appendFlow(out, text, s, col, cont, true);
      out += '\n';
  }
}

void appendSimpleKey(DocBuffer& out, std::string_view text, TextStyle s) {
  if (s == TextStyle::Base64) {
    std::string enc;
    appendBase64(enc, text);
    out += "!!binary ";
    out += enc;
    return;
  }
  appendFlow(out, text, s, 0, 0, false);
}

bool fitsSimpleKey(std::string_view text, TextStyle s) {
  if (s == TextStyle::Base64) return base64Size(text.size()) < kBase64Line;
  if (text.size() > kSimpleKeyMax) return false;
  // A plain text holds no line break: textStyle saw every character.
  if (s == TextStyle::Plain) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char b = text[i];
    if (b == '\n' || b == '\r') return false;
    if (b == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x85)
      return false;
    if (b == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9))
      return false;
  }
  return true;
}

// UTF-8 decoding and encoding in one place, inline because the readers, the
// writer and the messages call them a character at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8, decoded in one place: every reading of characters from bytes goes
// through these.

// True for the bytes that continue a character, 10xxxxxx.
inline bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One character of a UTF-8 text and the length of its encoding.
struct Utf8Char {
  char32_t cp = 0;
  std::size_t len = 0;  // 0: the bytes there are not valid UTF-8
};

// Decodes the character at s[i], i < s.size(). The length is 0 when the
// bytes there are no valid sequence: a stray or cut-short sequence, an
// overlong form, a surrogate or a value beyond U+10FFFF.
inline Utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len;
  char32_t c, min;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() - i < len) return {};
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char x = static_cast<unsigned char>(s[i + k]);
    if (!isUtf8Continuation(x)) return {};
    c = (c << 6) | (x & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, len};
}

// The character at s[i], advancing i past it; U+FFFD for a byte that does
// not start a valid sequence, which is passed alone.
inline char32_t nextUtf8(std::string_view s, std::size_t& i) {
  Utf8Char d = decodeUtf8(s, i);
  if (d.len == 0) {
    ++i;
    return 0xFFFD;
  }
  i += d.len;
  return d.cp;
}

// The character at s[i] of a text known to be valid UTF-8 there (no checks:
// a faster decodeUtf8).
inline Utf8Char decodeValidUtf8(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
  };
  char32_t b = at(0);
  if (b < 0x80) return {b, 1};
  if (b < 0xE0) return {(b & 0x1F) << 6 | (at(1) & 0x3F), 2};
  if (b < 0xF0)
    return {(b & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F), 3};
  return {(b & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 |
              (at(3) & 0x3F),
          4};
}

// The length of the character at s[i] as its lead byte announces it: the
// lead byte and the continuation bytes that follow it, at most as many as
// it calls for. A byte that leads nothing is a character of its own. For
// valid UTF-8, the length of the sequence.
inline std::size_t utf8Length(std::string_view s, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(s[i]);
  std::size_t want = lead < 0xC0   ? 1
                     : lead < 0xE0 ? 2
                     : lead < 0xF0 ? 3
                     : lead < 0xF8 ? 4
                                   : 1;
  std::size_t n = 1;
  while (n < want && i + n < s.size() &&
         isUtf8Continuation(static_cast<unsigned char>(s[i + n])))
    ++n;
  return n;
}

// Appends the encoding of c, a code point up to U+10FFFF, to out.
inline void appendUtf8(std::string& out, char32_t c) {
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

// True for the white space trimmed off lines and texts: U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
inline bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// text without leading and trailing white space (ASCII and Unicode, decoded
// from UTF-8); a byte that is not valid UTF-8 stops the trimming on its side.
inline std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    Utf8Char d = decodeUtf8(text, 0);
    if (d.len == 0 || !isSpace(d.cp)) break;
    text.remove_prefix(d.len);
  }
  while (!text.empty()) {
    // The last character starts at the nearest byte before the end that is
    // not a continuation byte; it is valid only if it ends exactly there.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           isUtf8Continuation(static_cast<unsigned char>(text[start])))
      --start;
    Utf8Char d = decodeUtf8(text, start);
    if (d.len != text.size() - start || !isSpace(d.cp)) break;
    text.remove_suffix(d.len);
  }
  return text;
}

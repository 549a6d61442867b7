#pragma once

#include <cstddef>
#include <string_view>

// One character of a UTF-8 text and the length of its encoding.
struct utf8Char {
  char32_t cp = 0;
  std::size_t len = 0;  // 0: the bytes there are not valid UTF-8
};

// Decodes the character at s[i], i < s.size(). The length is 0 when the
// bytes there are no valid sequence: a stray or cut-short sequence, an
// overlong form, a surrogate or a value beyond U+10FFFF.
inline utf8Char decodeUtf8(std::string_view s, std::size_t i) {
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
    if ((x & 0xC0) != 0x80) return {};
    c = (c << 6) | (x & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, len};
}

// Base64 encoding and decoding of the document's !!binary texts.

#include "yamldb/base64.h"

#include <cstdint>

namespace {

// Encodes three bytes into four characters and decodes group by group; valueOf must mirror the
// order of this table, or encoded text would not decode back.
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void appendBase64(std::string& out, std::string_view t) {
  std::size_t i = 0;
  for (; i + 3 <= t.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(std::uint8_t(t[i])) << 16) |
                      (std::uint32_t(std::uint8_t(t[i + 1])) << 8) |
                      std::uint8_t(t[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // The one or two bytes left fill the high end of the 24 bits: "f" (0x66) gives 25 and 32, so
  // "Zg", then "==".
  if (std::size_t rest = t.size() - i) {
    std::uint32_t v = std::uint32_t(std::uint8_t(t[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(t[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

bool decodeBase64(std::string_view s, std::string& out) {
  out.clear();
  int q[4];
  int n = 0;
  bool done = false;  // a padded group ended the data
  for (char c : s) {
    if (c == '\n' || c == '\r') continue;
    if (done) return false;
    if (c == '=') {
      // Padding can only be third or fourth, so q[0] and q[1] always hold real values below.
      if (n < 2) return false;
      q[n++] = -1;
    } else {
      int v = valueOf(c);
      // The -1 left by "=" bars data after it within a group, as in "Zg=a".
      if (v < 0 || (n > 0 && q[n - 1] < 0)) return false;
      q[n++] = v;
    }
    if (n < 4) continue;
    out.push_back(static_cast<char>(q[0] << 2 | q[1] >> 4));
    if (q[2] >= 0)
      out.push_back(static_cast<char>((q[1] & 15) << 4 | q[2] >> 2));
    if (q[3] >= 0) out.push_back(static_cast<char>((q[2] & 3) << 6 | q[3]));
    done = q[3] < 0;
    n = 0;
  }
  // One to three characters left over fail, though out keeps the groups already decoded; empty
  // text succeeds.
  return n == 0;
}

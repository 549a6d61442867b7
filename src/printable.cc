// Escaping texts for messages and the terminal: control characters and bytes
// that are not UTF-8 written as escapes.

#include "printable.h"

#include "utf8.h"

namespace {

std::string escaped(std::string_view text, bool keepLineFeeds) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char c = decodeUtf8(text, i);
    // A length of 0 means no complete character starts here. Only one byte is escaped before
    // decoding resumes, so a valid character right after a stray byte still comes out whole.
    if (c.len == 0) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      ++i;
      continue;
    }
    if (c.cp == '\n') {
      out += keepLineFeeds ? "\n" : "\\n";
    } else if (c.cp == '\t') {
      out += "\\t";
    } else if (c.cp == '\r') {
      out += "\\r";
    } else if (c.cp < 0x20 || c.cp == 0x7F) {
      out += "\\x";
      out += hex[c.cp >> 4];
      out += hex[c.cp & 15];
    } else if (c.cp >= 0x80 && c.cp <= 0x9F) {
      out += "\\u00";
      out += hex[c.cp >> 4];
      out += hex[c.cp & 15];
    } else {
      // Backslashes pass through undoubled, so the result cannot be turned back: a line feed and a
      // typed "\n" may look the same.
      out.append(text.substr(i, c.len));
    }
    i += c.len;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escaped(text, false); }

std::string quoted(std::string_view text) {
  return "\"" + printable(text) + "\"";
}

std::string printableLines(std::string_view text) {
  return escaped(text, true);
}

std::string shellWord(std::string_view text) {
  // Empty text must be quoted too, as '', or the shell would see no word at all.
  if (!text.empty() &&
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST"
                             "UVWXYZ0123456789_./+-,:@%=") ==
          std::string_view::npos)
    return std::string(text);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so each ' closes them, adds \' and reopens them:
  // it's becomes 'it'\''s'.
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

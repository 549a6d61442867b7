#include "main/readline.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "interrupt.h"
#include "utf8.h"

namespace {

// Standard input, read with read(2) into a buffer of our own so that lines
// of any length come through and nothing after a line is lost.
struct input {
  std::string buf;
  std::size_t pos = 0;      // start of the unread part of buf
  std::size_t scanned = 0;  // bytes from pos known to hold no line feed
  bool ended = false;       // the latest line found nothing left
  // The latest line was cut short by an interrupt.
  bool interrupted = false;
};

input& stdinBuffer() {
  static input in;
  return in;
}

// The next line with its line feed, or the unfinished last line; nullopt
// when nothing at all is left. A read failure counts as the end of input,
// and so does a read that a remembered interrupt cut short (an unfinished
// line is then dropped). The end is not remembered: a later call tries to
// read again.
std::optional<std::string> nextLine() {
  input& in = stdinBuffer();
  for (;;) {
    std::size_t nl = in.buf.find('\n', in.pos + in.scanned);
    if (nl != std::string::npos) {
      std::string line = in.buf.substr(in.pos, nl + 1 - in.pos);
      in.pos = nl + 1;
      in.scanned = 0;
      if (in.pos == in.buf.size()) {
        in.buf.clear();
        in.pos = 0;
      }
      return line;
    }
    in.scanned = in.buf.size() - in.pos;
    if (in.pos > 0) {  // keep only the unread part before growing
      in.buf.erase(0, in.pos);
      in.pos = 0;
    }
    char chunk[65536];
    ssize_t k = read(0, chunk, sizeof chunk);
    if (k > 0) {
      in.buf.append(chunk, static_cast<std::size_t>(k));
      continue;
    }
    if (k < 0 && errno == EINTR && !interruptPending()) continue;
    if (in.buf.empty() || interruptPending()) return std::nullopt;
    std::string rest = std::move(in.buf);
    in.buf.clear();
    in.pos = in.scanned = 0;
    return rest;
  }
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// text without leading and trailing white space (ASCII and Unicode, decoded
// from UTF-8); a byte that is not valid UTF-8 stops the trimming on its side.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    utf8Char d = decodeUtf8(text, 0);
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
    utf8Char d = decodeUtf8(text, start);
    if (d.len != text.size() - start || !isSpace(d.cp)) break;
    text.remove_suffix(d.len);
  }
  return text;
}

}  // namespace

std::string readline() {
  std::fputc('\t', stdout);
  std::fflush(stdout);
  std::optional<std::string> line;
  if (!interruptPending()) line = nextLine();
  stdinBuffer().ended = !line;
  stdinBuffer().interrupted = !line && interruptPending();
  if (!line) return {};
  return std::string(trimSpace(*line));
}

bool inputEnded() { return stdinBuffer().ended; }

bool inputInterrupted() { return stdinBuffer().interrupted; }

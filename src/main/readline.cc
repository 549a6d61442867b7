// Reading the replies: standard input through a buffer of its own on a pipe,
// and through libedit with line editing at a terminal; both stop at an
// interrupt.

#include "main/readline.h"

#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "interrupt.h"
#include "printable.h"
#include "utf8.h"

namespace {

// Standard input, read with read(2) into a buffer of our own so that lines
// of any length come through and nothing after a line is lost.
struct Input {
  std::string buf;
  std::size_t pos = 0;      // start of the unread part of buf
  std::size_t scanned = 0;  // bytes from pos known to hold no line feed
  bool ended = false;       // the latest line found nothing left
  // The latest line was cut short by an interrupt.
  bool interrupted = false;
};

Input& stdinBuffer() {
  static Input in;
  return in;
}

// Waits until standard input can be read (or its read would fail), unless
// stop() says otherwise. The interrupts and the signals more, whose
// handlers set what stop() looks at, are held back while it looks and let
// in only inside the wait: one that lands just before the wait would not
// cut short a plain read, which would then sit there until the next key.
// False when stop() said so.
template <class Stop>
bool inputReady(std::initializer_list<int> more, Stop stop) {
  sigset_t held, open;
  sigemptyset(&held);
  addInterruptSignals(held);
  for (int sig : more) sigaddset(&held, sig);
  for (;;) {
    sigprocmask(SIG_BLOCK, &held, &open);
    if (stop()) {
      sigprocmask(SIG_SETMASK, &open, nullptr);
      return false;
    }
    pollfd p = {0, POLLIN, 0};
    int n = ppoll(&p, 1, nullptr, &open);
    int err = errno;
    sigprocmask(SIG_SETMASK, &open, nullptr);
    if (n >= 0 || err != EINTR) return true;
  }
}

// The next line with its line feed, or the unfinished last line; nullopt
// when nothing at all is left. A read failure counts as the end of input,
// and so does a read that a remembered interrupt cut short (an unfinished
// line is then dropped). The end is not remembered: a later call tries to
// read again.
std::optional<std::string> nextLine() {
  Input& in = stdinBuffer();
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
    if (!inputReady({}, [] { return interruptPending() != 0; }))
      return std::nullopt;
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

// A line typed at a terminal, as the answer keeps it: without the escape
// sequences its keys send (ESC [ and its parameters and final byte, ESC O
// and a key; an ESC before any other key, as Alt sends that key, is
// dropped alone) and without control characters: C0 but the line feed,
// DEL, and U+0080 to U+009F. Every other character stays whole, and so does
// a byte that is not UTF-8.
std::string typedText(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1B') {
      ++i;
      if (i < line.size() && (line[i] == '[' || line[i] == 'O')) {
        const bool csi = line[i++] == '[';
        while (csi && i < line.size() && line[i] >= 0x20 && line[i] <= 0x3F)
          ++i;
        if (i < line.size() && line[i] >= 0x40 && line[i] <= 0x7E) ++i;
      }
      continue;
    }
    Utf8Char c = decodeUtf8(line, i);
    if (c.len == 0) {
      out += line[i++];
      continue;
    }
    const bool control =
        (c.cp < 0x20 && c.cp != '\n') || (c.cp >= 0x7F && c.cp <= 0x9F);
    if (!control) out.append(line.substr(i, c.len));
    i += c.len;
  }
  return out;
}

// The control keys libedit is handed, each bound to a way of editing that
// inserts nothing: ^A ^B ^D ^E ^F ^H ^K ^L ^N ^P ^T ^U ^W ^Y, Enter (^J,
// ^M) and Backspace (DEL). Any other control key, Ctrl-V (quoted insert)
// and Tab among them, is dropped as it is read.
bool editsTheLine(unsigned char key) {
  static constexpr std::string_view kEditing =
      "\x01\x02\x04\x05\x06\x08\x0A\x0B\x0C\x0D\x0E\x10\x14\x15\x17\x19\x7F";
  return kEditing.find(static_cast<char>(key)) != std::string_view::npos;
}

// Line editing, when standard input and output are both a terminal: the
// line is edited through libedit, with the lines typed earlier in the run as
// its history (in memory only). libedit installs no signal handlers of its
// own (the run's handlers see every interrupt) and leaves the terminal as it
// found it whenever a line is done.
//
// The keys reach libedit through readKey, which reads the terminal's bytes
// itself: it decodes UTF-8 whatever the locale, keeps a byte that is not
// UTF-8 as it came (as U+DC00 plus the byte, encoded back to the byte), and
// turns the escape sequences of the editing keys into the keys libedit binds
// below, dropping every other escape sequence whole, so that none of its
// bytes can reach the answer.
class LineEditor {
 public:
  // nullptr when libedit cannot be set up: lines are then read as from a pipe.
  static std::unique_ptr<LineEditor> open();
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // The next line as edited, with its line feed; nullopt at the end of
  // input (Ctrl-D on an empty line, the terminal gone) or on an interrupt.
  std::optional<std::string> line();

 private:
  LineEditor() = default;
  static int readKey(EditLine* el, wchar_t* key);
  static unsigned char deleteOrEnd(EditLine* el, int);
  static unsigned char complete(EditLine* el, int);
  // The next byte from the terminal: 1, 0 at its end, -1 on a failure or
  // when an interrupt came.
  int nextByte(unsigned char& b);
  int peekByte(unsigned char& b);
  // Reads what one key sends and queues what libedit is to see; as nextByte.
  int readOneKey();
  void escapeSequence();

  EditLine* el_ = nullptr;
  HistoryW* history_ = nullptr;
  std::FILE* quiet_ = nullptr;  // where libedit's messages go
  std::string savedLocale_;     // LC_CTYPE before, put back at the end
  std::deque<wchar_t> keys_;    // decoded, not yet handed to libedit
  unsigned char bytes_[256];    // read from the terminal, not yet decoded
  std::size_t have_ = 0, at_ = 0;
};

LineEditor* current = nullptr;  // the one readKey serves

// What Tab completes while a line is read by readlineCompleting; Tab is
// dropped as any other control key while it is empty.
std::vector<std::string> completions;

// While a line is edited: the program was continued after a stop (Ctrl-Z,
// then fg), or the window changed its size. The shell puts the terminal
// back as it likes it when the program stops, and a new size moves the
// line; either way the editor sets up its terminal again and redraws.
volatile sig_atomic_t continued = 0, resized = 0;
extern "C" void noteContinued(int) { continued = 1; }
extern "C" void noteResized(int) { resized = 1; }

// Catches SIGCONT and SIGWINCH for as long as it lives, without
// SA_RESTART so that the read waiting for a key returns to redraw.
class RedrawSignals {
 public:
  RedrawSignals() {
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    act.sa_handler = noteContinued;
    sigaction(SIGCONT, &act, &oldCont_);
    act.sa_handler = noteResized;
    sigaction(SIGWINCH, &act, &oldWinch_);
  }
  ~RedrawSignals() {
    sigaction(SIGCONT, &oldCont_, nullptr);
    sigaction(SIGWINCH, &oldWinch_, nullptr);
  }
  RedrawSignals(const RedrawSignals&) = delete;
  RedrawSignals& operator=(const RedrawSignals&) = delete;

 private:
  struct sigaction oldCont_ {
  }, oldWinch_{};
};

// The prompt: the tab, drawn as a tab but counted by libedit as the eight
// columns it takes. A literal part (between the \1 marks) is written as it
// is and counts as wide as the character after it, so the tab and a return to
// the line's start count as the first of eight spaces, across which the
// cursor then moves.
const char* prompt(EditLine*) { return "\1\t\r\1        "; }

// readKey's stand-in for a byte that is not UTF-8: this plus the byte.
constexpr wchar_t kRawByte = 0xDC00;

std::unique_ptr<LineEditor> LineEditor::open() {
  std::unique_ptr<LineEditor> ed(new LineEditor);
  // libedit draws by the locale's character set: a UTF-8 one, as the deck's
  // texts are, unless the user's own is UTF-8 already.
  if (const char* was = std::setlocale(LC_CTYPE, nullptr))
    ed->savedLocale_ = was;
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0 &&
      !std::setlocale(LC_CTYPE, "C.UTF-8"))
    std::setlocale(LC_CTYPE, "C.utf8");
  // libedit's own complaints (an unknown TERM, which it then takes for a
  // terminal that can do little) would land in the log.
  ed->quiet_ = std::fopen("/dev/null", "w");
  ed->el_ = el_init("recall", stdin, stdout, ed->quiet_ ? ed->quiet_ : stderr);
  ed->history_ = history_winit();
  if (ed->el_ == nullptr || ed->history_ == nullptr) return nullptr;
  // libedit edits nothing where the terminal edits the line itself (inside
  // Emacs, TERM=emacs): there the line is read as it comes, and readline
  // drops what its keys' escape sequences and control characters left.
  int editing = 0;
  if (el_get(ed->el_, EL_EDITMODE, &editing) != 0 || editing == 0)
    return nullptr;
  HistEventW ev;
  history_w(ed->history_, &ev, H_SETSIZE, 200);
  history_w(ed->history_, &ev, H_SETUNIQUE, 1);
  el_set(ed->el_, EL_SIGNAL, 0);
  el_set(ed->el_, EL_EDITOR, "emacs");
  el_set(ed->el_, EL_PROMPT_ESC, prompt, '\1');
  el_wset(ed->el_, EL_HIST, history_w, ed->history_);
  el_wset(ed->el_, EL_GETCFN, readKey);
  // Wide names are kept as given; libedit's copies of narrow ones are
  // never freed.
  el_wset(ed->el_, EL_ADDFN, L"recall-delete-or-end",
          L"Delete the next character, or end the input on an empty line",
          deleteOrEnd);
  el_wset(ed->el_, EL_ADDFN, L"recall-complete",
          L"Complete the word before the cursor", complete);
  static const char* const bindings[][2] = {
      {"^I", "recall-complete"},        {"^B", "ed-prev-char"},
      {"^F", "ed-next-char"},           {"^P", "ed-prev-history"},
      {"^N", "ed-next-history"},        {"^A", "ed-move-to-beg"},
      {"^E", "ed-move-to-end"},         {"^H", "ed-delete-prev-char"},
      {"^?", "ed-delete-prev-char"},    {"\\e[3~", "ed-delete-next-char"},
      {"^D", "recall-delete-or-end"},   {"^W", "ed-delete-prev-word"},
      {"^U", "vi-kill-line-prev"},      {"\\eb", "ed-prev-word"},
      {"\\ef", "em-next-word"},         {"\\ed", "em-delete-next-word"},
      {"\\e^?", "ed-delete-prev-word"},
  };
  for (const auto& b : bindings)
    el_set(ed->el_, EL_BIND, b[0], b[1], static_cast<const char*>(nullptr));
  return ed;
}

LineEditor::~LineEditor() {
  if (current == this) current = nullptr;
  if (el_ != nullptr) el_end(el_);  // the terminal as it was before
  if (history_ != nullptr) history_wend(history_);
  if (quiet_ != nullptr) std::fclose(quiet_);
  if (!savedLocale_.empty()) std::setlocale(LC_CTYPE, savedLocale_.c_str());
}

int LineEditor::peekByte(unsigned char& b) {
  while (at_ == have_) {
    if (!inputReady({SIGCONT, SIGWINCH}, [] {
          return interruptPending() != 0 || continued || resized;
        })) {
      if (interruptPending()) return -1;
      if (continued) {  // the terminal is as the shell left it
        el_set(el_, EL_PREP_TERM, 0);
        el_set(el_, EL_PREP_TERM, 1);
      }
      continued = 0;
      resized = 0;
      el_resize(el_);
      el_set(el_, EL_REFRESH);
      continue;
    }
    ssize_t k = ::read(0, bytes_, sizeof bytes_);
    if (k > 0) {
      have_ = static_cast<std::size_t>(k);
      at_ = 0;
    } else if (k == 0) {
      return 0;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  b = bytes_[at_];
  return 1;
}

int LineEditor::nextByte(unsigned char& b) {
  int r = peekByte(b);
  if (r == 1) ++at_;
  return r;
}

// An escape sequence, its ESC read: the editing keys become what libedit
// binds; any other sequence is dropped. A sequence cut short by a byte that
// cannot be part of it is dropped up to that byte, which is then read anew.
void LineEditor::escapeSequence() {
  unsigned char b;
  if (peekByte(b) != 1) return;
  if (b != '[' && b != 'O') {
    // ESC and a key, as Alt and that key send it: the word keys edit; with
    // any other key the ESC is dropped and the key read anew (libedit's own
    // meaning of some, such as a command line of its own for Alt-x, would
    // take the line away).
    const wchar_t* word = b == 'b' || b == 'B' ? L"\x1b"
                                                 L"b"
                          : b == 'f' || b == 'F' ? L"\x1b"
                                                   L"f"
                          : b == 'd' || b == 'D' ? L"\x1b"
                                                   L"d"
                          : b == 0x7F || b == 0x08 ? L"\x1b\x7f"
                                                   : nullptr;
    if (word != nullptr) {
      ++at_;
      for (; *word; ++word) keys_.push_back(*word);
    }
    return;
  }
  ++at_;
  const bool csi = b == '[';
  std::string params;
  unsigned char final = 0;
  while (peekByte(b) == 1) {
    if (b < 0x20 || b > 0x7E) return;
    ++at_;
    if (csi && b < 0x40) {
      if (params.size() < 32) params += static_cast<char>(b);
      continue;
    }
    final = b;
    break;
  }
  // "1;5D": Left with Ctrl (modifier 5) or Alt (3) moves by a word.
  std::size_t semi = params.find(';');
  std::string first = params.substr(0, semi);
  std::string modifier =
      semi == std::string::npos ? std::string() : params.substr(semi + 1);
  const bool word = modifier == "3" || modifier == "5";
  auto send = [&](const wchar_t* k) {
    for (; *k; ++k) keys_.push_back(*k);
  };
  switch (final) {
    case 'A':
      send(L"\x10");
      break;  // Up: ^P
    case 'B':
      send(L"\x0e");
      break;  // Down: ^N
    case 'C':
      send(word ? L"\x1b"
                  L"f"
                : L"\x06");
      break;  // Right
    case 'D':
      send(word ? L"\x1b"
                  L"b"
                : L"\x02");
      break;  // Left
    case 'H':
      send(L"\x01");
      break;  // Home: ^A
    case 'F':
      send(L"\x05");
      break;   // End: ^E
    case 'M':  // keypad Enter
      if (!csi) send(L"\r");
      break;
    case '~':
      if (!csi) break;
      if (first == "1" || first == "7")
        send(L"\x01");
      else if (first == "4" || first == "8")
        send(L"\x05");
      else if (first == "3")
        send(L"\x1b[3~");  // Delete
      break;
    default:
      break;
  }
}

int LineEditor::readOneKey() {
  unsigned char b;
  int r = nextByte(b);
  if (r != 1) return r;
  if (b == 0x1B) {
    escapeSequence();
    return 1;
  }
  if (b < 0x80) {
    if ((b < 0x20 || b == 0x7F) && !editsTheLine(b) &&
        !(b == '\t' && !completions.empty()))
      return 1;
    keys_.push_back(static_cast<wchar_t>(b));
    return 1;
  }
  // A character of several bytes: as many as its first byte says, as far as
  // they continue it.
  std::string seq(1, static_cast<char>(b));
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  while (seq.size() < len && peekByte(b) == 1 && isUtf8Continuation(b)) {
    seq += static_cast<char>(b);
    ++at_;
  }
  Utf8Char d = decodeUtf8(seq, 0);
  if (d.len == seq.size()) {
    // A C1 control, which a terminal may act on, inserts nothing either.
    if (d.cp > 0x9F) keys_.push_back(static_cast<wchar_t>(d.cp));
  } else {
    for (char c : seq)
      keys_.push_back(kRawByte + static_cast<unsigned char>(c));
  }
  return 1;
}

int LineEditor::readKey(EditLine*, wchar_t* key) {
  LineEditor* ed = current;
  if (ed == nullptr) return -1;
  while (ed->keys_.empty()) {
    int r = ed->readOneKey();
    if (r != 1) return r;
  }
  *key = ed->keys_.front();
  ed->keys_.pop_front();
  return 1;
}

// Ctrl-D: the end of input on an empty line, as at a terminal without
// editing (and, as there, nothing shown for it); else Delete.
unsigned char LineEditor::deleteOrEnd(EditLine* el, int) {
  const LineInfoW* li = el_wline(el);
  if (li->buffer == li->lastchar) return CC_EOF;
  if (li->cursor == li->lastchar) return CC_ERROR;
  el_cursor(el, 1);
  el_wdeletestr(el, 1);
  return CC_REFRESH;
}

std::string encodeUtf8(const wchar_t* wide, int n);

// Tab: the word before the cursor (from the last space) completed as far as
// the completions that begin with it agree; when that adds nothing and
// several begin with it, they are listed on a line of their own.
unsigned char LineEditor::complete(EditLine* el, int) {
  const LineInfoW* li = el_wline(el);
  const wchar_t* from = li->cursor;
  while (from > li->buffer && from[-1] != L' ') --from;
  const std::string word =
      encodeUtf8(from, static_cast<int>(li->cursor - from));
  std::vector<const std::string*> fits;
  for (const std::string& c : completions)
    if (c.starts_with(word)) fits.push_back(&c);
  if (fits.empty()) return CC_ERROR;
  std::size_t agreed = fits.front()->size();
  for (const std::string* f : fits) {
    std::size_t k = 0;
    while (k < agreed && k < f->size() && (*f)[k] == (*fits.front())[k]) ++k;
    agreed = k;
  }
  // Not into the middle of a character.
  while (
      agreed > word.size() && agreed < fits.front()->size() &&
      isUtf8Continuation(static_cast<unsigned char>((*fits.front())[agreed])))
    --agreed;
  std::string more = fits.front()->substr(word.size(), agreed - word.size());
  if (fits.size() == 1) more += ' ';
  if (more.empty()) {
    std::string list = "\n";
    for (const std::string* f : fits) list += printable(*f) + "  ";
    list += "\n";
    std::fputs(list.c_str(), stdout);
    return CC_REDISPLAY;
  }
  std::wstring wide;
  for (std::size_t i = 0; i < more.size();) {
    Utf8Char d = decodeUtf8(more, i);
    if (d.len == 0) {
      wide +=
          static_cast<wchar_t>(kRawByte + static_cast<unsigned char>(more[i]));
      ++i;
      continue;
    }
    wide += static_cast<wchar_t>(d.cp);
    i += d.len;
  }
  el_winsertstr(el, wide.c_str());
  return CC_REFRESH;
}

// wide, as UTF-8; readKey's stand-ins for invalid bytes as those bytes.
std::string encodeUtf8(const wchar_t* wide, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    auto c = static_cast<char32_t>(wide[i]);
    if (c >= kRawByte + 0x80 && c <= kRawByte + 0xFF) {
      out += static_cast<char>(c - kRawByte);
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

std::optional<std::string> LineEditor::line() {
  if (interruptPending()) return std::nullopt;
  current = this;
  el_resize(el_);  // the window may have changed since the last line
  int n = 0;
  const wchar_t* got;
  {
    RedrawSignals redraw;
    // The terminal in the editor's mode before the prompt is drawn: a key
    // pressed once the prompt shows is then never taken by the terminal's
    // own line mode (where Ctrl-D would arrive as a NUL).
    el_set(el_, EL_PREP_TERM, 1);
    got = el_wgets(el_, &n);
  }
  current = nullptr;
  if (got == nullptr || n <= 0) {
    // Ctrl-C and Ctrl-\ show as they do on a terminal in its own line
    // mode, which echoes them; the editor's mode echoes nothing.
    if (interruptPending() == SIGINT || interruptPending() == SIGQUIT) {
      std::fputs(interruptPending() == SIGINT ? "^C" : "^\\", stdout);
      std::fflush(stdout);
    }
    return std::nullopt;
  }
  std::string text = encodeUtf8(got, n);
  std::string_view kept = text;
  if (kept.ends_with('\n')) kept.remove_suffix(1);
  if (!kept.empty()) {
    HistEventW ev;
    std::wstring entry(got, static_cast<std::size_t>(n));
    if (entry.ends_with(L'\n')) entry.pop_back();
    history_w(history_, &ev, H_ENTER, entry.c_str());
  }
  return text;
}

// The editor while lines come from a terminal; ended with the input, which
// also puts the terminal back as it was.
std::unique_ptr<LineEditor>& editor() {
  static std::unique_ptr<LineEditor> ed;
  return ed;
}

bool atTerminal() {
  static const bool both = isatty(0) == 1 && isatty(1) == 1;
  return both;
}

bool typedAtTerminal() {
  static const bool typed = isatty(0) == 1;
  return typed;
}

}  // namespace

std::string readline() {
  std::optional<std::string> line;
  static bool editorFailed = false;
  if (atTerminal() && !editor() && !editorFailed && !interruptPending()) {
    editor() = LineEditor::open();
    editorFailed = !editor();
  }
  if (editor()) {
    std::fflush(stdout);
    line = editor()->line();
    if (!line) editor().reset();
  } else {
    std::fputc('\t', stdout);
    std::fflush(stdout);
    if (!interruptPending()) line = nextLine();
  }
  stdinBuffer().ended = !line;
  stdinBuffer().interrupted = !line && interruptPending();
  if (!line) return {};
  // A key typed at a terminal puts no control character into an answer,
  // edited or not (where the terminal edits the line itself, TERM=emacs).
  if (typedAtTerminal()) *line = typedText(*line);
  return std::string(trimSpace(*line));
}

std::string readlineCompleting(const std::vector<std::string>& words) {
  completions = words;
  std::string line = readline();
  completions.clear();
  return line;
}

bool inputEnded() { return stdinBuffer().ended; }

bool repliesAtTerminal() { return atTerminal(); }

bool inputInterrupted() { return stdinBuffer().interrupted; }

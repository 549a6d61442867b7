// Unit tests of reading replies: trimming, one line at a time up to the end
// of input, and lines longer than any buffer.

#include "main/readline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// Puts input on a pipe as standard input (written by a thread and closed
// after it) and sends standard output to a temporary file, for as long as
// it lives. On the way out it reads the rest of the input, so the next test
// starts with nothing buffered, and puts both descriptors back.
class Console {
 public:
  explicit Console(std::string input) {
    std::fflush(stdout);
    savedIn_ = dup(0);
    savedOut_ = dup(1);
    int p[2];
    if (pipe(p) != 0) std::abort();
    dup2(p[0], 0);
    close(p[0]);
    writer_ = std::thread([fd = p[1], input = std::move(input)] {
      std::size_t sent = 0;
      while (sent < input.size()) {
        ssize_t k = write(fd, input.data() + sent, input.size() - sent);
        if (k <= 0) break;
        sent += static_cast<std::size_t>(k);
      }
      close(fd);
    });
    out_ = std::tmpfile();
    dup2(fileno(out_), 1);
  }
  ~Console() {
    while (true) {
      readline();
      if (inputEnded()) break;
    }
    std::fflush(stdout);
    dup2(savedIn_, 0);
    dup2(savedOut_, 1);
    close(savedIn_);
    close(savedOut_);
    writer_.join();
    std::fclose(out_);
  }
  Console(const Console&) = delete;

  // What was written to standard output so far.
  std::string output() {
    std::fflush(stdout);
    std::string s;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t k = pread(fileno(out_), buf, sizeof buf, at);
      if (k <= 0) return s;
      s.append(buf, static_cast<std::size_t>(k));
      at += k;
    }
  }

 private:
  int savedIn_, savedOut_;
  std::thread writer_;
  std::FILE* out_;
};

TEST(ReadlineTest, TrimsWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain spaces", "  hello  \n", "hello"},
      {"inner spaces kept", " a b \t c \n", "a b \t c"},
      {"ASCII controls", "\t\v\f\r word \r\n", "word"},
      {"only white", " \t \xC2\xA0 \n", ""},
      {"empty line", "\n", ""},
      {"NEL and no-break space", "\xC2\x85\xC2\xA0word\xC2\xA0\xC2\x85\n",
       "word"},
      {"ogham space mark", "\xE1\x9A\x80word\xE1\x9A\x80\n", "word"},
      {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8Aword\xE2\x80\x85\n",
       "word"},
      {"line and paragraph separators", "\xE2\x80\xA8word\xE2\x80\xA9\n",
       "word"},
      {"narrow and medium spaces", "\xE2\x80\xAFword\xE2\x81\x9F\n", "word"},
      {"ideographic space", "\xE3\x80\x80word\xE3\x80\x80\n", "word"},
      {"inner Unicode space kept",
       "a\xE3\x80\x80"
       "b\n",
       "a\xE3\x80\x80"
       "b"},
      {"zero width space is not white", "\xE2\x80\x8Bword\xE2\x80\x8B\n",
       "\xE2\x80\x8Bword\xE2\x80\x8B"},
      {"byte order mark is not white", "\xEF\xBB\xBFword\n",
       "\xEF\xBB\xBFword"},
      {"invalid byte stops both sides", " \xFF word \xFF \n", "\xFF word \xFF"},
      {"overlong space is not white", "\xC0\xA0word\xC0\xA0\n",
       "\xC0\xA0word\xC0\xA0"},
      {"cut-off sequence at the end", "word \xE2\x80\n", "word \xE2\x80"},
      {"stray continuation before a space", "word\x80\xE2\x80\x80\n",
       "word\x80"},
      {"lone continuation byte after a space", "word \x80\n", "word \x80"},
      {"space after an invalid byte",
       "\xFF\xC2\xA0"
       "a\n",
       "\xFF\xC2\xA0"
       "a"},
      {"non-ASCII text kept",
       " buenos d\xC3\xAD"
       "as \n",
       "buenos d\xC3\xAD"
       "as"},
      {"a trailing space on a command", "/clue \n", "/clue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked once standard output is back, where a failure is reported.
    std::string got;
    bool ended = true;
    {
      Console console(c.in);
      got = readline();
      ended = inputEnded();
    }
    EXPECT_EQ(got, c.out);
    EXPECT_FALSE(ended);
  }
}

TEST(ReadlineTest, ReadsOneLineAtATimeUpToTheEndOfInput) {
  Console console("one\ntwo\r\n\nlast, unfinished ");
  const char* want[] = {"one", "two", "", "last, unfinished"};
  for (const char* w : want) {
    EXPECT_EQ(readline(), w);
    EXPECT_FALSE(inputEnded()) << w;
  }
  EXPECT_EQ(readline(), "");
  EXPECT_TRUE(inputEnded());
  EXPECT_EQ(readline(), "");
  EXPECT_TRUE(inputEnded());
  // One tab prompt per call, nothing else.
  EXPECT_EQ(console.output(), "\t\t\t\t\t\t");
}

TEST(ReadlineTest, EmptyInputIsExhaustedAtOnce) {
  Console console("");
  EXPECT_EQ(readline(), "");
  EXPECT_TRUE(inputEnded());
}

TEST(ReadlineTest, ReadsLinesLongerThanAnyBuffer) {
  std::string longLine(300000, 'x');
  longLine[150000] = ' ';
  Console console("  " + longLine + "  \nnext\n");
  EXPECT_EQ(readline(), longLine);
  EXPECT_EQ(readline(), "next");
  EXPECT_FALSE(inputEnded());
}

}  // namespace

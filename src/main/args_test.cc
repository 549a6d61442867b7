// Unit tests of the command line: which arguments run a command, what goes
// to standard output and error, and the exit status each ends with.

#include "main/args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Everything written to f so far.
std::string contents(std::FILE* f) {
  // The stream was last written to, and C requires a flush or a repositioning before it is read.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  // A full buffer is no limit: the loop appends piece by piece until fread returns 0, at the end
  // of the file or on an error.
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  return s;
}

// What one call of handleArgs left behind. An empty status means the run would go on as a review,
// which differs from exit status 0.
struct Outcome {
  std::optional<int> status;
  std::string out, err;
};

// Runs handleArgs with the arguments after the program's name, on two temporary files so that each
// stream can be checked on its own. The environment is the process's own, so the tests pass just
// such arguments as are answered before a deck is opened.
Outcome handle(std::vector<const char*> args) {
  // handleArgs starts at argv[1], so the name has to be there. The vector is a copy, and the
  // caller's cases stay as they were.
  args.insert(args.begin(), "recall");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome o;
  // The array has no null at its end, unlike that of main; handleArgs goes by argc alone. No
  // review is passed, so a limit would be lost here.
  o.status = handleArgs(static_cast<int>(args.size()), args.data(), out, err);
  o.out = contents(out);
  o.err = contents(err);
  std::fclose(out);
  std::fclose(err);
  return o;
}

}  // namespace

// Silence matters as much as the empty status: a review follows, and nothing may be printed ahead
// of it.
TEST(ArgsTest, NoArgumentsLetTheRunGoOnSilently) {
  Outcome o = handle({});
  EXPECT_FALSE(o.status);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  // Some programs start others with an empty argv.
  EXPECT_FALSE(handleArgs(0, nullptr));
}

TEST(ArgsTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<const char*> args;
    const char* starts;
  };
  // For the usage its first line is enough; the version is compared in full after the loop.
  const Case cases[] = {
      {{"--help"}, "Usage: DB=deck.yaml [USER=name] [W=1] recall\n"},
      {{"-h"}, "Usage: DB=deck.yaml [USER=name] [W=1] recall\n"},
      {{"--version"}, "recall " RECALL_VERSION "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome o = handle(c.args);
    // An empty optional is not equal to 0, so this also fails when the run would have gone on.
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.out.starts_with(c.starts)) << o.out;
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(handle({"--version"}).out, "recall " RECALL_VERSION "\n");
}

TEST(ArgsTest, HelpNamesEveryVariableAndTheReplies) {
  std::string help = handle({"--help"}).out;
  for (const char* word :
       {"DB", "USER", "W", "DB.bak", "/clue", "2>>review.log", "recall(1)",
        "--status", "--due", "--check", "--merge", "%O %A %B", "--version",
        "--limit", "--undo", "XDG_STATE_HOME"}) {
    SCOPED_TRACE(word);
    EXPECT_NE(help.find(word), std::string::npos);
  }
  // Walks the text line by line, each from start up to the newline at nl. At most 79 bytes keeps a
  // line within a terminal of 80 columns, and the text ends in a newline, so its last line is
  // measured too.
  for (std::size_t start = 0, nl;
       (nl = help.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 79u) << help.substr(start, nl - start);
}

// Covers both sides of the choice of argument: after an option known to stand alone the second is
// named, otherwise the first, so "x --help" names "x".
TEST(ArgsTest, OtherArgumentsPointToTheEnvironment) {
  struct Case {
    std::vector<const char*> args;
    const char* named;
    const char* shown = nullptr;  // as the message quotes it, when not named
  };
  // None of the first arguments may be near an option, or the guess would answer instead. The
  // empty one checks that nothing indexes into it and that the message still shows its quotes.
  const Case cases[] = {
      {{"deck.yaml"}, "deck.yaml"},
      {{"--db=deck.yaml"}, "--db=deck.yaml"},
      {{"-v"}, "-v"},
      {{""}, ""},
      {{"--help", "x"}, "x"},
      {{"--version", "--help"}, "--help"},
      {{"--status", "--due"}, "--due"},
      {{"--due", "x"}, "x"},
      {{"--check", "deck.yaml"}, "deck.yaml"},
      {{"x", "--help"}, "x"},
      // Too far from every option for a guess.
      {{"--frobnicate"}, "--frobnicate"},
      {{"--"}, "--"},
      // An argument's control characters never reach the terminal raw.
      {{"\x1B]0;T\x07.yaml"}, "\x1B]0;T\x07.yaml", "\\x1B]0;T\\x07.yaml"},
      {{"--check", "a\nb\xC2\x9B"}, "a\nb\xC2\x9B", "a\\nb\\u009B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Outcome o = handle(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(
        o.err,
        std::string("recall: unexpected argument \"") +
            (c.shown ? c.shown : c.named) +
            "\"; the store is named by the environment variable DB, as in "
            "DB=deck.yaml recall (see recall --help)\n");
  }
}

TEST(ArgsTest, AnOptionNearAKnownOneIsGuessed) {
  struct Case {
    const char* arg;
    const char* meant;
  };
  // Both ways to a guess: "--st" and "--d" are beginnings, while "--limits" and "--Help" are one
  // edit away and "--stauts" is one swap away. "--limits" also shows that the branch for --limit
  // does not take it.
  const Case cases[] = {
      {"--stat", "--status"},     {"--st", "--status"},
      {"--Help", "--help"},       {"-help", "--help"},
      {"--staus", "--status"},    {"--stauts", "--status"},
      {"--chekc", "--check"},     {"--limt", "--limit"},
      {"--limits", "--limit"},    {"--d", "--due"},
      {"--versoin", "--version"}, {"--merg", "--merge"},
      {"--udno", "--undo"},       {"--und", "--undo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Outcome o = handle({c.arg});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("recall: unknown option \"") + c.arg +
                         "\": did you mean " + c.meant +
                         "? (see recall --help)\n");
  }
}

TEST(ArgsTest, LimitTakesAPositiveWholeNumberAndGoesOnToTheReview) {
  struct Good {
    std::vector<const char*> args;
    std::size_t limit;
  };
  // The 23 digits overflow even a size_t of 64 bits, whose largest value has 20, and become the
  // largest value instead of an error.
  const Good good[] = {
      {{"--limit", "20"}, 20},
      {{"--limit=3"}, 3},
      {{"--limit", "007"}, 7},
      {{"--limit", "99999999999999999999999"}, SIZE_MAX},
  };
  for (const Good& c : good) {
    SCOPED_TRACE(c.args.back());
    std::vector<const char*> argv = c.args;
    argv.insert(argv.begin(), "recall");
    ReviewOptions review;
    // Called directly, because handle passes no review for the limit to be stored in. An empty
    // status is the success here.
    EXPECT_FALSE(handleArgs(static_cast<int>(argv.size()), argv.data(), stdout,
                            stderr, RunEnv{}, &review));
    EXPECT_EQ(review.limit, c.limit);
  }

  // err is either the whole message, when it begins with "recall: ", or just the end that follows
  // the common text in takes.
  struct Bad {
    std::vector<const char*> args;
    const char* err;
  };
  const char* takes =
      "recall: --limit takes a positive whole number, the most questions to "
      "ask, as in recall --limit 20; ";
  // The two cases with an argument too many have a valid N, because N is checked first and a bad
  // one would be reported instead.
  const Bad bad[] = {
      {{"--limit"},
       "recall: --limit needs a number, the most questions to ask, as in "
       "recall --limit 20\n"},
      {{"--limit", "0"}, "\"0\" is not one\n"},
      {{"--limit", "-3"}, "\"-3\" is not one\n"},
      {{"--limit", "+3"}, "\"+3\" is not one\n"},
      {{"--limit", "2.5"}, "\"2.5\" is not one\n"},
      {{"--limit", "ten"}, "\"ten\" is not one\n"},
      {{"--limit", ""}, "\"\" is not one\n"},
      {{"--limit="}, "\"\" is not one\n"},
      {{"--limit", "5", "x"},
       "recall: unexpected argument \"x\" after --limit (see recall "
       "--help)\n"},
      {{"--limit=5", "--status"},
       "recall: unexpected argument \"--status\" after --limit (see recall "
       "--help)\n"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.args.back());
    Outcome o = handle(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    const std::string err = c.err;
    EXPECT_EQ(o.err, err.starts_with("recall: ") ? err : takes + err);
  }
}

TEST(ArgsTest, MergeTakesOneTwoOrThreeFiles) {
  // The counts on either side of the accepted ones: no file, and five arguments where four (three
  // files and a path) are the most. With the program's name argc is 2 and 7.
  for (std::vector<const char*> args : {std::vector<const char*>{"--merge"},
                                        {"--merge", "a", "b", "c", "d", "e"}}) {
    SCOPED_TRACE(args.size());
    Outcome o = handle(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "recall: --merge takes one, two or three files, and after "
              "three the deck's path: recall --merge BASE OURS THEIRS [PATH], "
              "recall --merge OURS THEIRS, or recall --merge DECK for a deck "
              "whose merge git left unresolved (see recall --help)\n");
  }
}

// Without a check of the write, a help text lost to a full disk would still exit with 0.
TEST(ArgsTest, HelpThatCannotBeWrittenIsAFailure) {
  // On Linux each write to this device fails with ENOSPC, the "no space left on device" expected
  // below; systems without it skip the test.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  std::FILE* err = std::tmpfile();
  const char* argv[] = {"recall", "--help"};
  // The failure has to show in both the exit status and the message on err, the one stream still
  // working.
  EXPECT_EQ(handleArgs(2, argv, full, err), 2);
  EXPECT_EQ(contents(err),
            "recall: write standard output: no space left on device\n");
  std::fclose(full);
  std::fclose(err);
}

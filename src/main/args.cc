// The command line: the usage and version texts, and the dispatch of --help,
// --version, --status, --due, --check and --merge, each run on its own.

#include "main/args.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "interrupt.h"
#include "main/cards.h"
#include "main/check.h"
#include "main/git.h"
#include "main/merge.h"
#include "main/status.h"
#include "main/undo.h"
#include "printable.h"
#include "result.h"

#ifndef RECALL_VERSION
// The fallback when the build defines no version. Whatever the build gives must be a string
// literal, since the tests join it to its neighbours as "recall " RECALL_VERSION "\n".
#define RECALL_VERSION "unknown"
#endif

namespace {

// Neighbouring literals are joined with nothing between them, so a line split over two literals,
// as at "twice,\n", still prints as one. The tests hold each printed line to 79 characters and
// look for the names of the variables and several options.
constexpr std::string_view usage =
    "Usage: DB=deck.yaml [USER=name] [W=1] recall\n"
    "       DB=deck.yaml [USER=name] [W=1] recall --limit N\n"
    "       DB=deck.yaml [USER=name] recall --status | --due | --undo\n"
    "       DB=deck.yaml recall --check\n"
    "       recall --merge BASE OURS THEIRS [PATH]\n"
    "       recall --merge OURS THEIRS\n"
    "       recall --merge DECK\n"
    "       DB=deck.yaml [USER=name] recall --add [TEXT [--clue CLUE]...\n"
    "                                  [--tag TAG]...] [--again] [--rewrite]\n"
    "       DB=deck.yaml recall --import FILE [--tag TAG]... [--tags-last]\n"
    "                    [--dry-run] [--skip-bad] [--strict] [--again]\n"
    "                    [--rewrite]\n"
    "       DB=deck.yaml recall --export [FILE]\n"
    "       recall --help | -h | --version\n"
    "\n"
    "Asks the questions of the store named by DB that are due for USER, one\n"
    "at a time, and records each answer. Type /clue for a clue; answer the\n"
    "last prompt with n or no (failed), s or skip (skipped) or anything else\n"
    "(passed), in any case. Ctrl-D or Ctrl-C at a prompt ends the review:\n"
    "the question on the screen is not recorded and the answers given are\n"
    "kept (in the log, and with W in the store); a second Ctrl-C changes\n"
    "nothing. At a terminal recall counts the questions, says at the end\n"
    "how the run went and where the answers are (or why it asked nothing),\n"
    "draws a picture question's image with chafa, when installed, and a\n"
    "reply can be edited (arrows, Home, End, Ctrl-W, Ctrl-U; Up and Down for\n"
    "the lines typed before); /clue with no clue left says so. There /undo\n"
    "at the pass prompt asks the question again, unrecorded, and at a first\n"
    "prompt takes back the reply to the question before and asks it again.\n"
    "\n"
    "Environment:\n"
    "  DB    path of the store, a YAML document (required)\n"
    "  USER  whose tags and history decide what is asked\n"
    "  W     when not empty, write the store back at the end, keeping the\n"
    "        previous file as DB.bak (through a link, beside its target); a\n"
    "        run that would leave the file as it was writes nothing. A store\n"
    "        with keys the rewrite would drop, with hard links, or in a\n"
    "        directory recall cannot write to is refused at the start\n"
    "\n"
    "At the end the whole store is written to the log: standard error, or\n"
    "when that is a terminal a file of its own in $XDG_STATE_HOME/recall\n"
    "(~/.local/state/recall), the newest 20 of each deck kept; add\n"
    "2>>review.log to keep every run's. Exit status: 0; 1 when --check\n"
    "finds something, --merge has conflicts or --undo finds no reply to\n"
    "take back; 2 after a failure; after Ctrl-C (or Ctrl-\\, SIGTERM,\n"
    "SIGHUP, a closed output) that of a program the signal ended, unless\n"
    "the write-back failed (2).\n"
    "\n"
    "Options:\n"
    "  --limit N  asks at most N of the questions due, the first in the\n"
    "             walk's order; the rest stay due for the next run\n"
    "  --undo     takes back USER's most recent reply recorded in the deck\n"
    "             and writes the deck back (W not needed); exit 1 when there\n"
    "             is none\n"
    "  --status   how many questions are due now and when the rest come due,\n"
    "             with a 14-day forecast; reads the store, changes nothing\n"
    "  --due      only the number of questions due now, for prompts and bars\n"
    "  --check    reads the deck and lists, as FILE:LINE: message, what is\n"
    "             ignored or likely a slip (a misspelt key, a key given "
    "twice,\n"
    "             a tag nobody is assigned), a merge conflict not yet "
    "settled,\n"
    "             and a hard-linked deck, which W refuses; exit 0 clean,\n"
    "             1 findings, 2 when it cannot be opened. Asks and writes\n"
    "             nothing\n"
    "  --merge    merges two versions of a deck into OURS: answers and\n"
    "             history from both, questions, assignments and cadence from\n"
    "             the side that changed them since BASE (a version control\n"
    "             merge driver: recall --merge %O %A %B %P, PATH naming the\n"
    "             deck in messages), or without BASE for a sync tool's\n"
    "             conflict copy. Exit 0 merged, 1 conflicts: both versions\n"
    "             of each are in OURS between <<<<<<< and >>>>>>> lines and\n"
    "             listed as FILE:LINE: ...; keep one, delete the marker "
    "lines.\n"
    "             2 a failure, OURS untouched. With one file, DECK, in a\n"
    "             git work tree where git left its merge unresolved: merges\n"
    "             git's versions of it into DECK, then git add DECK\n"
    "  --add      adds a question: TEXT, each --clue in order, each --tag;\n"
    "             without TEXT, at a terminal, asks for them. Refuses a text\n"
    "             the deck holds already (--again adds it all the same).\n"
    "             Writes the deck back (W is not needed), making it when it\n"
    "             does not exist; a deck edited by hand (comments, another\n"
    "             order) is rewritten only when asked at a terminal or\n"
    "             given --rewrite. Says when USER will not be asked it\n"
    "  --import   adds the rows of a CSV or TSV FILE (by its .csv or .tsv,\n"
    "             else its first line): a first line naming the columns\n"
    "             question, clue, answer (the last clue) and tags (separated\n"
    "             by spaces), or else the question, then clues, with\n"
    "             --tags-last the tags last. --tag adds a tag to each. Rows\n"
    "             whose text is in the deck are skipped; each row that\n"
    "             cannot be taken is listed as FILE:LINE: message and then\n"
    "             nothing is written (exit 1) unless --skip-bad; --strict\n"
    "             refuses texts that are not UTF-8; --dry-run only says\n"
    "             what it would add\n"
    "  --export   the questions as TSV (question, clues, tags) that --import\n"
    "             reads back, to FILE or standard output\n"
    "  --help     this text;  --version  the version\n"
    "See recall(1).\n";

// The long options, for the guess at what a mistyped one meant.
constexpr std::string_view kLongOptions[] = {
    "--status", "--due",    "--check",  "--merge", "--limit",   "--undo",
    "--add",    "--import", "--export", "--help",  "--version",
};

// The edits (a letter added, removed, changed, or two side by side
// swapped) that make a into b.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the number of edits that make the first i letters of a into the first j letters of
  // b. The extra row and column stand for the empty beginning, so an empty a or b needs no case of
  // its own.
  std::vector<std::vector<std::size_t>> d(
      a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // From i letters to none takes i removals, and from none to j letters takes j additions; the
  // loops below build on these borders.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of removing a letter of a, adding a letter of b, or going on diagonally,
      // which costs 1 when the two letters differ and 0 when they are equal (the bool counts as a
      // number).
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Two neighbours swapped count as one edit, not two changes: "--udno" is 1 away from
      // "--undo", where the steps above alone would give 2. The tests on i and j come first
      // because the line reads two letters back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The long option arg probably stands for: the one it begins (as "--stat"
// does "--status"), else the nearest one or two edits away; empty when
// none is near, or arg is no option.
std::string_view meant(std::string_view arg) {
  // The size is tested first, so an empty arg is not indexed. It also leaves "--", which begins
  // every long option, and short ones such as "-v" without a guess.
  if (arg.size() < 3 || arg[0] != '-') return {};
  std::string_view begun;
  int begins = 0;
  // The beginnings are counted, not just found, so that a beginning shared by several options
  // picks none of them. The names in the table differ in the first letter after the dashes, so
  // "--s" is enough for "--status"; a new name that shares a letter makes such short forms
  // ambiguous.
  for (std::string_view o : kLongOptions)
    if (arg.size() > 2 && o.starts_with(arg)) {
      begun = o;
      ++begins;
    }
  // This goes before the distance, which cannot find short beginnings: "--st" lacks four letters
  // of "--status", more than the two edits allowed below.
  if (begins == 1) return begun;
  std::string_view nearest;
  // One more than the largest distance accepted, so 1 or 2 edits give a guess and 3 give none.
  // With the strict comparison below, the option earlier in the table wins a tie.
  std::size_t best = 3;
  for (std::string_view o : kLongOptions)
    if (std::size_t d = editDistance(arg, o); d < best) {
      best = d;
      nearest = o;
    }
  return nearest;
}

// The N of --limit N: a positive whole number. Fails with a message that
// says what --limit takes.
Result<std::size_t> parseLimit(std::string_view text) {
  // Stays 0 when from_chars fails, overflow included; the order of the two checks below depends on
  // this.
  std::size_t n = 0;
  // For an unsigned type from_chars takes neither sign nor leading space, so "-3" and "+3" stop at
  // their first character. On overflow it still moves end past all the digits.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // True when the number is the entire text: "2.5" stops at the point and fails, "007" passes as
  // 7, and an empty text fails at once.
  const bool whole = !text.empty() && end == text.data() + text.size() &&
                     std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= '0' && c <= '9'; });
  // Must come before the next check, which would refuse an overflowing number for its error code.
  // A number of 23 digits thus means no practical limit, while digits followed by a letter are not
  // whole and are refused.
  if (whole && ec == std::errc::result_out_of_range)
    return std::numeric_limits<std::size_t>::max();  // more than any deck
  if (!whole || ec != std::errc() || n == 0)
    return fail(
        "--limit takes a positive whole number, the most questions "
        "to ask, as in recall --limit 20; " +
        quoted(text) + " is not one");
  return n;
}

// The options of the commands that add and export cards, and which of
// them each command takes.
struct CardOption {
  // With its dashes, as compared with the part of an argument before "=".
  std::string_view name;
  // When true, the value follows "=" or is the next argument; when false, even an empty value
  // after "=" is refused.
  bool takesValue;
  bool add, import, exported;  // taken by --add, --import, --export
};
// No row is marked for --export, so it refuses every one of these options. A new row also needs
// its line at the end of the loop in cardArgs; without it the option would be accepted and then
// dropped.
constexpr CardOption cardOptions[] = {
    {"--clue", true, true, false, false},
    {"--tag", true, true, true, false},
    {"--again", false, true, true, false},
    {"--rewrite", false, true, true, false},
    {"--tags-last", false, false, true, false},
    {"--dry-run", false, false, true, false},
    {"--skip-bad", false, false, true, false},
    {"--strict", false, false, true, false},
};

// The rest of the command line after --add, --import or --export (command),
// into o. Fails with the one-line hint for what is in the way.
Result<> cardArgs(std::string_view command, int argc, const char* const* argv,
                  CardOptions& o) {
  // Starts after the program's name and the command itself.
  for (int i = 2; i < argc; ++i) {
    std::string_view a = argv[i];
    // Tells a missing value from an empty one: "--tag" leaves it unset and goes on to the next
    // argument, while "--tag=" sets it to an empty text.
    std::optional<std::string_view> value;
    if (a.starts_with("--"))
      if (std::size_t eq = a.find('='); eq != std::string_view::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
    const CardOption* opt = nullptr;
    for (const CardOption& c : cardOptions)
      if (c.name == a) opt = &c;
    if (opt == nullptr || a == "--") {
      // After "--" the next argument is the operand whatever it looks like, so a question may
      // begin with dashes: recall --add -- "--x?". It covers that one argument; options after it
      // are read as usual.
      if (a == "--" && i + 1 < argc && !o.operand) {
        o.operand = argv[++i];
        continue;
      }
      // One operand is taken, the question's text or the file. A single dash does not make an
      // option here, so "-5 + 3?" is a text; a second operand falls through to the error.
      if (!a.starts_with("--") && !o.operand) {
        o.operand = argv[i];
        continue;
      }
      // A mistyped option of these commands: the one it probably is.
      std::string_view guess;
      // The same bound as in meant: a guess is at most two edits away. The comparison uses the
      // name without its "=value", but the message quotes the argument as typed.
      std::size_t best = 3;
      for (const CardOption& c : cardOptions)
        if (std::size_t d = editDistance(a, c.name); d < best) {
          best = d;
          guess = c.name;
        }
      return fail("unexpected argument \"" + printable(argv[i]) + "\" after " +
                  std::string(command) +
                  (guess.empty()
                       ? std::string()
                       : "; did you mean " + std::string(guess) + "?") +
                  " (see recall --help)");
    }
    // handleArgs passes one of three commands, so what is neither --add nor --import is --export.
    const bool taken = command == "--add"      ? opt->add
                       : command == "--import" ? opt->import
                                               : opt->exported;
    // Checked before the value, so "--export --tag" hears that --export takes no --tag, not that a
    // text is missing.
    if (!taken)
      return fail(std::string(command) + " takes no " + std::string(a) +
                  " (see recall --help)");
    // The next argument is taken as it stands, even when it looks like an option: in "--clue
    // --tag" the clue is "--tag". Moving i on keeps the loop from reading it again.
    if (opt->takesValue && !value) {
      if (i + 1 >= argc)
        return fail(std::string(a) + " takes a text, as in " + std::string(a) +
                    (a == "--tag" ? " spanish" : " 'starts with B'"));
      value = argv[++i];
    }
    if (!opt->takesValue && value)
      return fail(std::string(a) + " takes no value");
    // Clues and tags collect in the order given, since clues are offered in that order; giving a
    // flag twice changes nothing. The value is set here, because the checks above leave no --clue
    // or --tag without one.
    if (a == "--clue") o.clues.emplace_back(*value);
    if (a == "--tag") o.tags.emplace_back(*value);
    if (a == "--again") o.again = true;
    if (a == "--rewrite") o.rewrite = true;
    if (a == "--tags-last") o.tagsLast = true;
    if (a == "--dry-run") o.dryRun = true;
    if (a == "--skip-bad") o.skipBad = true;
    if (a == "--strict") o.strict = true;
  }
  // Just --import insists on an operand: --add without one asks at a terminal, and --export
  // without one writes to standard output.
  if (command == "--import" && !o.operand)
    return fail(
        "--import takes the file to read, as in recall --import "
        "cards.csv");
  return {};
}

// The exit status of a merge: 0 merged, 1 conflicts, 2 after a failure,
// which is said on err. After an interrupt the process ends by its signal
// instead, once that is said.
int mergeEnded(const Result<bool>& merged, std::FILE* err) {
  // The failure is printed before the next call, which does not return when a signal is pending;
  // in the other order an interrupted merge would end without its message.
  if (!merged) std::fprintf(err, "recall: %s\n", merged.error().text.c_str());
  endByPendingInterrupt();
  if (!merged) return 2;
  // true means merged without conflicts, so success maps to 0.
  return *merged ? 0 : 1;
}

}  // namespace

std::optional<int> handleArgs(int argc, const char* const* argv, std::FILE* out,
                              std::FILE* err, const RunEnv& env,
                              ReviewOptions* review) {
  // Also covers an argc of 0, where argv may be null; nothing has read argv yet.
  if (argc <= 1) return std::nullopt;
  const std::string_view arg = argv[1];
  // These commands have options of their own and so any number of arguments; most of the others
  // below are recognised by an exact argc.
  if (arg == "--add" || arg == "--import" || arg == "--export") {
    CardOptions o;
    // The whole command line is checked before a handler is installed or a deck opened, so a
    // mistyped option late in the line changes nothing.
    if (Result<> parsed = cardArgs(arg, argc, argv, o); !parsed) {
      std::fprintf(err, "recall: %s\n", parsed.error().text.c_str());
      return 2;
    }
    // Returns ahead of catchInterrupts, so during an export a signal keeps the action it had when
    // the program started.
    if (arg == "--export") return Export(o, out, err, env);
    // An interrupt ends the questions at a terminal, or the write-back
    // with the deck left as it is, and then the program, by its signal.
    catchInterrupts();
    // Kept in a variable because the pending interrupt has to be dealt with between the command's
    // end and the return; when one came, the process ends by its signal and this status is not
    // used.
    const int status =
        arg == "--add" ? Add(o, out, err, env) : Import(o, out, err, env);
    endByPendingInterrupt();
    return status;
  }
  // The "=" is part of the test, so "--limits" does not match here and reaches the guess at the
  // end.
  if (arg == "--limit" || arg.starts_with("--limit=")) {
    // --limit N or --limit=N, and nothing after it.
    const bool joined = arg != "--limit";
    // The index of the first argument that does not belong to --limit. In "--limit 5 x" argc is 4
    // and after is 3, so argv[3], "x", is one too many; in "--limit=5 x" it is argv[2].
    const int after = joined ? 2 : 3;
    if (!joined && argc < 3) {
      std::fprintf(err,
                   "recall: --limit needs a number, the most questions to "
                   "ask, as in recall --limit 20\n");
      return 2;
    }
    // "--limit=" has 8 characters, so "--limit=3" leaves "3" and a bare "--limit=" leaves an empty
    // text, which parseLimit refuses.
    Result<std::size_t> limit =
        parseLimit(joined ? arg.substr(8) : std::string_view(argv[2]));
    if (!limit) {
      std::fprintf(err, "recall: %s\n", limit.error().text.c_str());
      return 2;
    }
    if (argc > after) {
      std::fprintf(err,
                   "recall: unexpected argument \"%s\" after --limit (see "
                   "recall --help)\n",
                   printable(argv[after]).c_str());
      return 2;
    }
    // A caller that passes no review still gets N checked, but the number goes nowhere.
    if (review) review->limit = *limit;
    // No exit status: the caller goes on with the review, now limited.
    return std::nullopt;
  }
  // With anything after it the option does not match here, and the end of the function names the
  // extra argument. The same holds for --undo, --check, --help and --version.
  if (argc == 2 && (arg == "--status" || arg == "--due")) {
    Result<> done = arg == "--status" ? Status(out, env) : Due(out, env);
    if (done) return 0;
    std::fprintf(err, "recall: %s\n", done.error().text.c_str());
    return 2;
  }
  if (argc == 2 && arg == "--undo") {
    Result<bool> took = Undo(out, env);
    if (!took) {
      std::fprintf(err, "recall: %s\n", took.error().text.c_str());
      return 2;
    }
    // An interrupt that came once the deck was written ends the program by
    // its signal, as after a review.
    endByPendingInterrupt();
    // true means a reply was taken back; finding none is exit 1, not a failure.
    return *took ? 0 : 1;
  }
  if (argc == 2 && arg == "--check") {
    Result<bool> found = Check(out, env);
    // Runs before the result is looked at, so its note can go to err even when the check failed.
    // It has no part in the exit status.
    if (env.db && !env.db->empty()) NoteUnsetDriver(*env.db, err);
    // The reverse of the merge and the undo: true here means there are findings, which is exit 1.
    if (found) return *found ? 1 : 0;
    std::fprintf(err, "recall: %s\n", found.error().text.c_str());
    return 2;
  }
  if (argc == 3 && arg == "--merge") {
    // One file: the deck whose merge git left unresolved.
    catchInterrupts();
    // A failure to merge and an interrupt both end in mergeEnded, as for the form with more files
    // below.
    Result<bool> merged = MergeUnmerged(argv[2], err);
    return mergeEnded(merged, err);
  }
  if (argc >= 4 && argc <= 6 && arg == "--merge") {
    // Two files, three with the base, and after those the path the
    // version control system merges, for messages.
    std::optional<std::string> base, shownAs;
    // The base comes first and shifts the rest: with argc 4 OURS is argv[2] and THEIRS argv[3];
    // with argc 5 or 6 BASE is argv[2], OURS argv[3] and THEIRS argv[4]. Only argc 6 has a path,
    // in argv[5].
    if (argc >= 5) base = argv[2];
    if (argc == 6) shownAs = argv[5];
    // An interrupt ends the merge as the end of a review: no temporary
    // file is left, and the process ends by the signal.
    catchInterrupts();
    Result<bool> merged = Merge(base, argv[argc >= 5 ? 3 : 2],
                                argv[argc >= 5 ? 4 : 3], shownAs, err);
    return mergeEnded(merged, err);
  }
  // Stays empty unless help or the version was asked for, and that emptiness is what sends all
  // other arguments to the error messages.
  std::string text;
  if (argc == 2 && (arg == "--help" || arg == "-h"))
    text = usage;
  else if (argc == 2 && arg == "--version")
    text = std::string("recall ") + RECALL_VERSION + "\n";
  if (text.empty()) {
    // Name the argument that is in the way: after a known option, the next.
    const bool known = arg == "--help" || arg == "-h" || arg == "--version" ||
                       arg == "--status" || arg == "--due" ||
                       arg == "--check" || arg == "--undo";
    // Reached with no file or with more than four arguments after --merge, as the other counts
    // returned above.
    if (arg == "--merge") {
      std::fprintf(err,
                   "recall: --merge takes one, two or three files, and "
                   "after three the deck's path: recall --merge BASE OURS "
                   "THEIRS [PATH], recall --merge OURS THEIRS, or recall "
                   "--merge DECK for a deck whose merge git left unresolved "
                   "(see recall --help)\n");
      return 2;
    }
    // A known option is its own nearest match, so without the test "--help x" would be answered
    // with "did you mean --help?" instead of naming "x".
    if (std::string_view guess = meant(arg); !known && !guess.empty()) {
      std::fprintf(err,
                   "recall: unknown option \"%s\": did you mean %s? (see "
                   "recall --help)\n",
                   printable(arg).c_str(), std::string(guess).c_str());
      return 2;
    }
    // A known option standing alone has returned by now, so when known is true there is an argv[2]
    // to name. Otherwise the first argument is the one in the way, as in "deck.yaml".
    std::fprintf(
        err,
        "recall: unexpected argument \"%s\"; the store is named by the "
        "environment variable DB, as in DB=deck.yaml recall (see recall "
        "--help)\n",
        printable(argv[known ? 2 : 1]).c_str());
    return 2;
  }
  // `recall --help >/dev/full` must not look like success.
  if (Result<> written = writeOut(out, text); !written) {
    std::fprintf(err, "recall: %s\n", written.error().text.c_str());
    return 2;
  }
  return 0;
}

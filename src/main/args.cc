// The command line: the usage and version texts, and the dispatch of --help,
// --version, --status, --due, --check and --merge, each run on its own.

#include "main/args.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "main/check.h"
#include "main/merge.h"
#include "main/status.h"
#include "printable.h"
#include "result.h"

#ifndef RECALL_VERSION
#define RECALL_VERSION "unknown"
#endif

namespace {

constexpr std::string_view usage =
    "Usage: DB=deck.yaml [USER=name] [W=1] recall\n"
    "       DB=deck.yaml [USER=name] recall --status | --due\n"
    "       DB=deck.yaml recall --check\n"
    "       recall --merge BASE OURS THEIRS [PATH]\n"
    "       recall --merge OURS THEIRS\n"
    "       recall --help | -h | --version\n"
    "\n"
    "Asks the questions of the store named by DB that are due for USER, one\n"
    "at a time, and records each answer. Type /clue for a clue; answer the\n"
    "last prompt with n or no (failed), s or skip (skipped) or anything else\n"
    "(passed), in any case. Ctrl-D or Ctrl-C at a prompt ends the review:\n"
    "the question on the screen is not recorded and the answers given are\n"
    "kept (in the log, and with W in the store); a second Ctrl-C changes\n"
    "nothing. At a terminal recall says why a run asks nothing, and when\n"
    "answers are only in the log; a reply can be edited there (arrows,\n"
    "Home, End, Ctrl-W, Ctrl-U; Up and Down for the lines typed before).\n"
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
    "At the end the whole store is written to standard error, the log:\n"
    "add 2>>review.log to keep it. Exit status: 0; 1 when --check finds\n"
    "something or --merge has conflicts; 2 after a failure; after Ctrl-C\n"
    "(or Ctrl-\\, SIGTERM, SIGHUP, a closed output) that of a program the\n"
    "signal ended, unless the write-back failed (2).\n"
    "\n"
    "Options:\n"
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
    "             2 a failure, OURS untouched\n"
    "  --help     this text;  --version  the version\n"
    "See recall(1).\n";

}  // namespace

std::optional<int> handleArgs(int argc, const char* const* argv, std::FILE* out,
                              std::FILE* err, const RunEnv& env) {
  if (argc <= 1) return std::nullopt;
  const std::string_view arg = argv[1];
  if (argc == 2 && (arg == "--status" || arg == "--due")) {
    Result<> done = arg == "--status" ? Status(out, env) : Due(out, env);
    if (done) return 0;
    std::fprintf(err, "recall: %s\n", done.error().text.c_str());
    return 2;
  }
  if (argc == 2 && arg == "--check") {
    Result<bool> found = Check(out, env);
    if (found) return *found ? 1 : 0;
    std::fprintf(err, "recall: %s\n", found.error().text.c_str());
    return 2;
  }
  if (argc >= 4 && argc <= 6 && arg == "--merge") {
    // Two files, three with the base, and after those the path the
    // version control system merges, for messages.
    std::optional<std::string> base, shownAs;
    if (argc >= 5) base = argv[2];
    if (argc == 6) shownAs = argv[5];
    Result<bool> merged = Merge(base, argv[argc >= 5 ? 3 : 2],
                                argv[argc >= 5 ? 4 : 3], shownAs, err);
    if (merged) return *merged ? 0 : 1;
    std::fprintf(err, "recall: %s\n", merged.error().text.c_str());
    return 2;
  }
  std::string text;
  if (argc == 2 && (arg == "--help" || arg == "-h"))
    text = usage;
  else if (argc == 2 && arg == "--version")
    text = std::string("recall ") + RECALL_VERSION + "\n";
  if (text.empty()) {
    // Name the argument that is in the way: after a known option, the next.
    const bool known = arg == "--help" || arg == "-h" || arg == "--version" ||
                       arg == "--status" || arg == "--due" || arg == "--check";
    if (arg == "--merge") {
      std::fprintf(err,
                   "recall: --merge takes two or three files, and after "
                   "three the deck's path: recall --merge BASE OURS THEIRS "
                   "[PATH], or recall --merge OURS THEIRS (see recall "
                   "--help)\n");
      return 2;
    }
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

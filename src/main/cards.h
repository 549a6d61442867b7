// recall --add, --import and --export: questions into a deck without
// writing YAML, and out of it as a table. Adding writes the deck back
// through the same opening and the same locked, merging write-back as a
// review (W is not needed: adding is a write by itself), and makes the deck
// when there is none yet.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "main/env.h"
#include "result.h"

// The options after --add, --import or --export.
struct CardOptions {
  // The question's text (--add), the file to read (--import) or to write
  // (--export); none when not given.
  std::optional<std::string> operand;
  std::vector<std::string> clues;  // --clue, in order
  std::vector<std::string> tags;   // --tag, in order
  bool again = false;     // add a question whose text the deck holds already
  bool rewrite = false;   // write a deck not in recall's own form
  bool tagsLast = false;  // a file without a header has its tags last
  bool dryRun = false;    // say what would be added, write nothing
  bool skipBad = false;   // add the rows that can be taken, refuse the rest
  bool strict = false;    // refuse texts that are not valid UTF-8
};

// recall --add: adds one question (operand, clues, tags) to the deck named
// by "DB", or, without operand, asks for it at a terminal. Writes what it
// did to out; a question whose text the deck holds already is refused
// (unless again), as is a deck not in the written form unless rewrite or
// the person at the terminal agrees. Returns the exit status: 0 added, 2
// refused or failed (after "recall: " and the reason on err).
int Add(const CardOptions& o, std::FILE* out, std::FILE* err,
        const RunEnv& env);

// recall --import FILE: adds the questions of a CSV or TSV file. Every row
// that cannot be taken is reported on err as "FILE:LINE: message"; then
// nothing is written, unless skipBad. Returns 0 when done (dry run
// included), 1 when rows were refused and nothing was written, 2 on a
// failure.
int Import(const CardOptions& o, std::FILE* out, std::FILE* err,
           const RunEnv& env);

// recall --export [FILE]: the deck's questions as TSV, a header line and
// then each question's text, clues and tags, to FILE (through a temporary
// file and a rename) or to out. Returns 0, or 2 after a failure.
int Export(const CardOptions& o, std::FILE* out, std::FILE* err,
           const RunEnv& env);

// recall --check, which lists what a deck holds that a reading ignores or
// that is most likely a mistake, without reviewing anything.
#pragma once

#include <cstdio>

#include "main/env.h"
#include "result.h"

// recall --check: reads the deck named by "DB" and writes to out one line
// per finding, "FILE:LINE: message", as compilers print them: first those
// that explain others (keys unknown or given twice, what a write-back
// refuses), then the rest, each part in the order of the lines. Many
// findings of one kind that a misspelt key explains (a misspelt "users:"
// leaves every question asked of no user) are one line at that key. Findings
// are what a reading ignores or lets a later value override (keys no
// record has, keys and identifiers given twice, at both places), a `ts` that
// is not a whole number, a text YAML read short (cut at a " #" that looks
// like part of it, or led by an anchor no alias uses), a question without
// text, answers and history that
// name what the deck does not hold, tags assigned that no question carries,
// questions no user is asked, and an empty cadence. A deck that cannot be
// read for the marker lines of a merge's conflicts gets a line for each
// conflict instead, at its first marker line. Asks nothing, dumps
// nothing and writes nothing back, whatever "W" says; nothing at all is
// written for a deck without findings.
//
// Returns whether there were findings. Fails with the opening's failure, or
// "write standard output: reason".
Result<bool> Check(std::FILE* out = stdout,
                   const RunEnv& env = RunEnv::ofProcess());

// recall --undo: takes back the latest reply recorded in the deck, for a
// reply mistyped in a review already over.
#pragma once

#include <cstdio>

#include "main/env.h"
#include "result.h"

// Opens the deck named by "DB" for writing back (whatever "W" says), takes
// back "USER"'s most recent reply recorded in it (its history entry, and
// its answer record when no other entry refers to it), and writes the deck
// back as a review with W does: under the lock, keeping ".bak", merging
// into a deck saved meanwhile. Then writes to out what it took back: the
// question and the reply, escaped when out is a terminal. True when it took
// one back; false, after saying so on out, when USER has no reply recorded
// (the deck is then left as it is).
//
// Fails with the opening's failure (a deck that must not be written back is
// refused as "PATH: not changed: ..."), the write-back's, or "write
// standard output: reason".
Result<bool> Undo(std::FILE* out = stdout,
                  const RunEnv& env = RunEnv::ofProcess());

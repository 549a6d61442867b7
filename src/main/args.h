// The command line, served before a review starts: every option is a run of
// its own, and no arguments at all mean a review.
#pragma once

#include <cstdio>
#include <optional>

#include "main/env.h"
#include "main/review.h"

// The command line. The store, the user and the write-back come from the
// environment; the options are --help (or -h), --version, --status, --due
// and --check, each on its own, --merge with two or three files (and
// after three the path the version control system merges), and --limit N
// (or --limit=N) for a review of at most N questions.
//
// Returns nullopt when the run goes on as a review: there are no
// arguments, or --limit, whose N is then put in review (when given). Otherwise
// the program is done and the result is its exit status: 0 after writing the
// usage, the version or the command's report to out; 1 when --check has
// findings or --merge conflicts; 2 after writing a one-line hint to err for
// any other argument (with a guess at the option meant, when one is near),
// a --limit whose N is no positive whole number, or "recall: " and the
// failure when a command fails (a deck cannot be opened, out cannot be
// written).
std::optional<int> handleArgs(int argc, const char* const* argv,
                              std::FILE* out = stdout, std::FILE* err = stderr,
                              const RunEnv& env = RunEnv::ofProcess(),
                              ReviewOptions* review = nullptr);

// Main, one review run from the opening of the store to its close; main()
// only serves the command line and turns the result into the exit status.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "main/env.h"
#include "result.h"

// How a review goes, from the command line.
struct ReviewOptions {
  // The most questions to ask, the first due in the walk's order; 0 for
  // every one that is due.
  std::size_t limit = 0;
};

// One run: opens the store, walks the questions due for "USER", dumps the
// store to standard error and closes it. Returns the failure that ended it;
// once the store is open it is closed on every way out, so that the answers
// given reach the file (with "W") even when the walk fails, and a failure of
// the close is returned too. When standard input is exhausted, or an
// interrupt came (see interrupt.h), the walk stops and the run ends as a
// normal one: nothing more is recorded. With standard error at a terminal
// the log goes to a file of its own (see log_file.h). At a terminal it also
// counts the questions, and at the end says how the run went and where the
// answers are, or why it asked nothing.
Result<> Main(const RunEnv& env = RunEnv::ofProcess(),
              const ReviewOptions& options = {});

// The line a failed write-back ends with once answers were given and
// logged: where they still are. where names the log: "standard error", or
// the file it went to (shown escaped).
std::string answersInTheLog(std::string_view where);

// Main, one review run from the opening of the store to its close; main()
// only serves the command line and turns the result into the exit status.
#pragma once

#include <string>
#include <string_view>

#include "main/env.h"
#include "result.h"

// One run: opens the store, walks the questions due for "USER", dumps the
// store to standard error and closes it. Returns the failure that ended it;
// once the store is open it is closed on every way out, so that the answers
// given reach the file (with "W") even when the walk fails, and a failure of
// the close is returned too. When standard input is exhausted, or an
// interrupt came (see interrupt.h), the walk stops and the run ends as a
// normal one: nothing more is recorded. At a terminal it also says why a
// run asks nothing, and when the answers are only in the log.
Result<> Main(const RunEnv& env = RunEnv::ofProcess());

// The line a failed write-back ends with once answers were given and
// logged: where they still are. where names the log: "standard error", or
// the file it went to (shown escaped).
std::string answersInTheLog(std::string_view where);

#pragma once

#include <string>

#include "result.h"

// One run: opens the store, walks the questions due for "USER", dumps the
// store to standard error and closes it. Returns the failure that ended it.
// Once the store is open it is closed on every way out, a fatal stop
// included. When standard input is exhausted the walk stops and the run
// ends as a normal one: nothing more is recorded.
Result<> Main();

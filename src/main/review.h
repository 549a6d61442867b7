#pragma once

#include <string>

#include "result.h"

// One run: opens the store, walks the questions due for "USER", dumps the
// store to standard error and closes it. Returns the failure that ended it.
Result<> Main();

// Writes the tab prompt and returns the next line of standard input,
// trimmed; the empty text at the end of input.
std::string readline();

#pragma once

#include <cstdio>

#include "result.h"

// recall --status: opens the store named by "DB" and writes to out where
// "USER" stands: how many questions a review would ask now (and how many of
// those were never tried), how many come due within a day, within a week
// and later, how many are past the end of the cadence, when the next one is
// due, a forecast of the next 14 days as a bar chart, and the attempts of
// the last 30 days. When USER is not a user of the store it says so, naming
// the users, and reports on each of them. Read-only: nothing is dumped and
// nothing is written back, whatever "W" says.
//
// Fails with the opening's failure, or "write standard output: reason".
Result<> Status(std::FILE* out = stdout);

// recall --due: writes to out only the number of questions a review for
// "USER" would ask now, and a line feed. Read-only like Status; fails alike.
Result<> Due(std::FILE* out = stdout);

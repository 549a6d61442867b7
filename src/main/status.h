// recall --status and recall --due, the read-only reports of what a review
// would ask now and what comes due later.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "main/env.h"
#include "result.h"
#include "yamldb/db.h"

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
Result<> Status(std::FILE* out = stdout,
                const RunEnv& env = RunEnv::ofProcess());

// recall --due: writes to out only the number of questions a review for
// "USER" would ask now, and a line feed. Read-only like Status; fails alike.
Result<> Due(std::FILE* out = stdout, const RunEnv& env = RunEnv::ofProcess());

// The line the status starts with when u is not one of db's users (the
// store at path): it says so and names the users, or says that the store
// has none. Empty when u is a user of db.
std::string notAUserNotice(const DB& db, const IDU& u, const std::string& path);

// When u's next question comes due after now, in the status's words: "in 25
// min", "in 3 h 20 min" later today, "tomorrow at 09:05", or the date.
// nullopt when none is to come (every question past the cadence, or none).
std::optional<std::string> nextDueWords(const DB& db, const IDU& u,
                                        std::int64_t now);

#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "yamldb/read.h"
#include "yamldb/records.h"

// recall --merge [BASE] OURS THEIRS: merges two versions of a deck that went
// apart from BASE, as a version control system's merge driver does, or
// without a base, as for a file-sync tool's conflict copy.
//
// Answers come together by identifier (identifiers are random, so the same
// identifier is the same answer), and so do the entries of each user's
// history, in time order. Questions, users' assignments and the cadence are
// taken field by field from the side that changed them since the base;
// changed differently on both sides, or different on the two sides when
// there is no base, they are a conflict. A question removed on one side and
// left as it was on the other is removed; answers, history entries and
// users are kept when either side has them, since dropping one would drop
// the record of a review.
//
// On success the merged deck is written to OURS in the written form and the
// result is true. On conflicts the result is false, OURS is left as it was,
// and err gets a line "FILE:LINE: ..." for each side of each conflict. Fails
// with a reading failure (as when a review opens the file),
// with a list of what the written result would drop from OURS or THEIRS, or
// with the failure of writing OURS.
Result<bool> Merge(const std::optional<std::string>& base,
                   const std::string& ours, const std::string& theirs,
                   std::FILE* err = stderr);

// One version of a deck, read with the lines of its records.
struct mergeSide {
  std::string path;  // as the messages name it: control characters escaped
  contents c;
  storeLines lines;
};

// The merge of ours and theirs from base (nullptr: none). Each conflict
// appends its lines, one for each side, to conflicts; the result is then of
// no use.
contents mergeContents(const mergeSide* base, const mergeSide& ours,
                       const mergeSide& theirs,
                       std::vector<std::string>& conflicts);

// recall --merge, the merge driver for decks: two versions of a deck and
// their common base made into one deck, with the conflicts marked.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "result.h"

// recall --merge [BASE] OURS THEIRS [PATH]: merges two versions of a deck
// that went apart from BASE, as a version control system's merge driver
// does, or without a base, as for a file-sync tool's conflict copy.
//
// The decks are merged as mergeDecks does (yamldb/merge.h).
//
// The merged deck is written to OURS in the written form. On conflicts it
// holds, at each conflicting field (or question, when one side removed it),
// both versions between the marker lines "<<<<<<< ours", "=======" and
// ">>>>>>> theirs", each version whole lines, so that keeping one and
// deleting the marker lines leaves a deck; the result is then false and err
// gets a line "NAME:LINE: ..." for each version, LINE being where it stands
// in the written deck. NAME is shownAs when given (the path the version
// control system merges, rather than its temporary files), else OURS; in
// other messages BASE and THEIRS are then shown as "NAME (base)" and
// "NAME (theirs)". Fails with a reading failure (as when a review opens the
// file), with a list of what the written result would drop from OURS or
// THEIRS, or with the failure of writing OURS; OURS is then as it was.
Result<bool> Merge(const std::optional<std::string>& base,
                   const std::string& ours, const std::string& theirs,
                   const std::optional<std::string>& shownAs = std::nullopt,
                   std::FILE* err = stderr);

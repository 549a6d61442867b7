// Merging decks: two versions of a deck and their common base made into
// one deck, record by record, with the conflicts marked (recall --merge is
// the command around it, in main/merge.h).
#pragma once

#include <string>
#include <vector>

#include "yamldb/records.h"

// One version of a deck, and the name messages give it.
struct MergeSide {
  std::string path;  // as the messages name it: control characters escaped
  Contents c;
};

// What a merge gives.
struct MergedDeck {
  std::string document;  // what goes to OURS
  // For each conflict, "NAME:LINE: ..." for each version it has, in the
  // order of the lines; empty when the merge is clean.
  std::vector<std::string> conflicts;
};
// The merge of ours and theirs from base (nullptr: none).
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
// The merged deck is in the written form. On conflicts it holds, at each
// conflicting field (or question, when one side removed it), both versions
// between the marker lines "<<<<<<< ours", "=======" and ">>>>>>> theirs",
// each version whole lines, so that keeping one and deleting the marker
// lines leaves a deck; each version has a line "NAME:LINE: ..." in
// conflicts, LINE being where it stands in the document, NAME being name.
MergedDeck mergeDecks(const MergeSide* base, const MergeSide& ours,
                      const MergeSide& theirs, const std::string& name);

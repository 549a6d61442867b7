// Merging decks: two versions of a deck and their common base made into
// one deck, record by record, with the conflicts marked (recall --merge is
// the command around it, in main/merge.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yamldb/records.h"
#include "yamldb/write.h"

// One version of a deck, and the name messages give it.
struct MergeSide {
  std::string path;  // as the messages name it: control characters escaped
  Contents c;
  // When c was read from a text in the written form: that text, which c
  // holds, and where each entry stands in it, in the text's order (null
  // otherwise). The merge then takes what it keeps of this side as slices
  // of the text.
  std::string_view text;
  std::shared_ptr<const TextLayout> layout;
  // Gives back the memory of the text's bytes [from, to), which are read
  // from the file again when next looked at; null when the text is not a
  // file's.
  std::function<void(std::size_t, std::size_t)> release;
  // The names of the file read, as otherLinks counts them.
  std::uint64_t links = 1;
};

// The deck at path as a side of a merge, when it is a regular file in the
// written form: mapped into memory rather than read, and its pages given
// back once read; laid out (see MergeSide) when laidOut asks for it. Nothing
// when it is not, or cannot be mapped: openDeck then reads it, or says why it
// cannot.
std::optional<MergeSide> mapWrittenDeck(const std::string& path,
                                        bool laidOut = true);

// What a merge gives.
struct MergedDeck {
  // What goes to OURS, as pieces to be written one after the other: slices
  // of the sides' texts, which must outlive them, and of fresh.
  std::vector<std::string_view> pieces;
  std::shared_ptr<const std::string> fresh;
  // For each conflict, "NAME:LINE: ..." for each version it has, in the
  // order of the lines; empty when the merge is clean.
  std::vector<std::string> conflicts;
  // To be told of each stretch of the pieces once written, so that the
  // memory of the sides' texts it lies in is given back; null when there
  // is nothing to give back.
  std::function<void(std::string_view)> written;

  // The pieces joined.
  std::string document() const;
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
//
// When ours and theirs are laid out (see MergeSide), the merge goes entry
// by entry, in key order, through their texts, and what is the same on a
// side is a slice of its text: the document is never whole in memory, and
// the records are never copied whole. Otherwise it is mergeRecords: the
// same document either way.
MergedDeck mergeDecks(const MergeSide* base, const MergeSide& ours,
                      const MergeSide& theirs, const std::string& name);

// The same merge made of the records alone: every record of both sides
// merged into new contents, rendered whole, then marked.
MergedDeck mergeRecords(const MergeSide* base, const MergeSide& ours,
                        const MergeSide& theirs, const std::string& name);

// The writer: the store's records rendered as the bytes of the document,
// whole, in pieces, in a given order, or spliced into the text read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "yamldb/records.h"

// The whole document holding c, byte for byte; it depends on c alone. Room
// for at least sizeHint bytes (say, the size of the text c was read from) is
// reserved up front, so that the document is not copied as it grows.
std::string render(const contents& c, std::size_t sizeHint = 0);

// Takes the document piece by piece, in order; returns false to stop.
using pieceSink = std::function<bool(std::string_view)>;

namespace writeDetail {
// For tests of the pieces: the same document as render, handed to sink in
// pieces of about a megabyte instead of kept whole. Stops early when sink
// returns false; true when sink took the whole document.
bool renderInPieces(const contents& c, const pieceSink& sink);
}  // namespace writeDetail

// The entries of an identifier-keyed mapping M of c, in some order.
template <class M>
using entryList = std::vector<const typename M::value_type*>;

// An order for the entries of every identifier-keyed mapping of c (say, the
// order of the text c was read from): each list holds every entry of its
// mapping once. The answers, most of the entries, come in the order of their
// mapping itself, which is the order they were put in.
struct entryOrder {
  entryList<idMap<::Question>> questions;
  entryList<idMap<user>> users;
  // The history lists of each user, in the order of users.
  std::vector<entryList<idMap<std::vector<historyEntry>>>> histories;
};

// As renderInPieces, but with the entries of each mapping in order's order
// rather than in key order. In key order it is render(c).
bool renderInOrder(const contents& c, const entryOrder& order,
                   const pieceSink& sink);

// Where the entries stand in a text that is the rendering of its records,
// as offsets into it, found by the fast reader: enough to render the records
// after new answers as slices of that text and a few new pieces.
struct textLayout {
  std::size_t answersKey = 0;         // just past "answers:"
  std::vector<std::size_t> answers;   // each answer's first byte, in the map's order
  std::size_t usersKey = 0;           // just past "users:"
  struct list {
    const idMap<std::vector<historyEntry>>::value_type* entry;
    std::size_t start;  // the first byte of its key's line
    std::size_t size;   // its entries then
  };
  struct userAt {
    const idMap<user>::value_type* entry;
    std::size_t start;       // the first byte of its key's line
    std::size_t historyKey;  // just past its "history:"
    std::vector<list> lists;  // in the text's order
  };
  std::vector<userAt> users;  // in the text's order
  std::size_t cadence = 0;    // the first byte of "cadence:"
};

// The document render(c) gives, as pieces to be written one after the
// other: slices of text and pieces written into fresh. text must be the
// rendering of records that c holds still, as laid out by at, and c may have
// gained since only answers: new answer records, new entries at the end of
// history lists, new lists and new users. Entries whose rendering is in
// text are taken from it; new answers, and lists and users that gained, are
// written anew, by the writer's own functions, in the writer's key order.
std::vector<std::string_view> renderSpliced(const contents& c,
                                            std::string_view text,
                                            const textLayout& at,
                                            std::string& fresh);

// True when every list of order, and c's answers, are in the key order the
// writer puts their mapping in: then renderInOrder(c, order, ...) gives
// render(c).
bool inKeyOrder(const contents& c, const entryOrder& order);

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

// The same document as render, handed to sink in pieces of about a megabyte
// instead of kept whole. Stops early when sink returns false; true when
// sink took the whole document.
bool renderInPieces(const contents& c, const pieceSink& sink);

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

// True when every list of order, and c's answers, are in the key order the
// writer puts their mapping in: then renderInOrder(c, order, ...) gives
// render(c).
bool inKeyOrder(const contents& c, const entryOrder& order);
